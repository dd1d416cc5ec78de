// quote_for_message: a command-line argument as it may appear inside a one-line message.
//
// An argument may hold anything but NUL: newlines that would cut the message in two, escape
// sequences that a terminal would obey, bytes that are not UTF-8. The quoted form keeps
// printable text (valid UTF-8 included) as it is and spells out the rest, in the manner of GNU
// tools' C-style quoting: \n \t \r \a \b \f \v, other control characters (C0 and DEL) in octal as
// \033, a control character of U+0080 .. U+009F and every byte that is not part of valid UTF-8 as
// \xNN, and the quote and backslash as \' and \\. So the result holds no control character at
// all, and a different argument always gives a different result.
#pragma once

#include <string>
#include <string_view>

namespace census {

// `text` escaped as above, between single quotes.
std::string quote_for_message(std::string_view text);

}  // namespace census
