// Report text: turns rows of a band's report bitmap into the lines "i j\n", in enumeration order.
//
// Digits are formatted with std::to_chars into a reusable buffer, which is handed to the output
// in one piece; the row's own "i " prefix is formatted once per row. Scanning clears the bits it
// reads, so the bitmap is clear again for the next band.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "band.hpp"

namespace census {

// A growable byte buffer whose storage is kept across uses.
class TextBuffer {
public:
    void clear() { used_ = 0; }
    std::string_view view() const { return {bytes_.data(), used_}; }
    // Room for at least `extra` more bytes at `end()`; `commit` then records how many were written.
    char* reserve(std::size_t extra);
    void commit(const char* new_end) { used_ = static_cast<std::size_t>(new_end - bytes_.data()); }

private:
    std::vector<char> bytes_;
    std::size_t used_ = 0;
};

// Appends the report lines of band rows [r_begin, r_end) to `out` and clears those rows' bits.
void format_reports(Band& band, int r_begin, int r_end, TextBuffer& out);

}  // namespace census
