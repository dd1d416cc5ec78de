// run_value: the pairs on one value, row by row (ValueLookup), as report lines to the sink.
//
// A row gives at most one line, in ascending rows, so the text is in enumeration order as made.
// It is handed over in pieces of kPieceBytes, and once more at the end.
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "census.hpp"
#include "value_lookup.hpp"

namespace census {

namespace {
// Text handed to the sink at once: big enough that a long list takes few writes.
constexpr std::size_t kPieceBytes = std::size_t{1} << 16;
}  // namespace

CensusResult run_value(const CensusConfig& config, float value, const Sink& sink) {
    if (config.bound < 1 || config.bound > kMaxBound) throw std::invalid_argument("value: bound out of range");
    if (config.last_row < 0 || config.last_row > config.bound) {
        throw std::invalid_argument("value: last row out of range");
    }
    if (!(value > 0) || !std::isfinite(value)) throw std::invalid_argument("value: must be positive and finite");
    const ValueLookup lookup(std::bit_cast<std::uint32_t>(value), config.bound, config.last_row);
    CensusResult result{true, 0, 1};
    std::string text;
    const auto hand_over = [&] {
        if (!text.empty() && !config.count_only) {
            const std::string_view piece(text);
            result.complete = sink(std::span(&piece, 1));
        }
        text.clear();
        return result.complete;
    };
    for (int i = lookup.first_row(); i <= lookup.last_row(); ++i) {
        const int j = lookup.column_of(i);
        if (j == 0) continue;
        ++result.lines;
        if (config.count_only) continue;
        char line[24];
        char* end = std::to_chars(line, line + 11, i).ptr;
        *end++ = ' ';
        end = std::to_chars(end, end + 11, j).ptr;
        *end++ = '\n';
        text.append(line, end);
        if (text.size() >= kPieceBytes && !hand_over()) return result;
    }
    hand_over();
    return result;
}

}  // namespace census
