// quote_for_message: a walk over the bytes that copies each valid UTF-8 sequence of a printable
// character and escapes everything else.
#include "message_quote.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace census {

namespace {

// The length of the valid UTF-8 sequence that starts `text`, or 0 when it is not one: a byte
// that cannot start a sequence, too few continuation bytes, an overlong form, a surrogate, or
// a code point past U+10FFFF (the well-formed sequences of Unicode's table 3-7).
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the range of the second byte, which rules out the bad forms
    std::uint8_t high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates U+D800 .. U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
}

void append_hex(std::string& out, std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

void append_ascii(std::string& out, char c) {
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\v': out += "\\v"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        case '\'': out += "\\'"; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    const auto code = static_cast<std::uint8_t>(c);
    if (code < 0x20 || code == 0x7F) {
        out += '\\';
        out += static_cast<char>('0' + (code >> 6));
        out += static_cast<char>('0' + ((code >> 3) & 7));
        out += static_cast<char>('0' + (code & 7));
        return;
    }
    out += c;
}

}  // namespace

std::string quote_for_message(std::string_view text) {
    std::string out = "'";
    while (!text.empty()) {
        const std::size_t length = utf8_length(text);
        if (length == 1) {
            append_ascii(out, text[0]);
        } else if (length == 0) {
            append_hex(out, static_cast<std::uint8_t>(text[0]));
        } else if (static_cast<std::uint8_t>(text[0]) == 0xC2 && static_cast<std::uint8_t>(text[1]) < 0xA0) {
            // U+0080 .. U+009F, the C1 controls: some terminals take U+009B as the start of a sequence.
            append_hex(out, static_cast<std::uint8_t>(text[0]));
            append_hex(out, static_cast<std::uint8_t>(text[1]));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    out += '\'';
    return out;
}

}  // namespace census
