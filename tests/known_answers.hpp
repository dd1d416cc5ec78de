// Known answers: the texts of whole censuses that the tests and the benchmarks check the engine and
// the program against, each by its line count, byte count and TextDigest (text_digest.hpp), the
// one digest kind both use, with where the figure comes from.
//
// The line counts of the default census and of threshold 1 are the census's own figures: the
// reports it writes, and the distinct binary32 quotients of its coprime pairs. Its byte count and
// its SHA-256 2c5730608f4cc5593eff4a9659024cb09815dd2d7c835ef372b1c7f32fd75d2d are those of the
// known good run, and every digest here is of the text that run and the plain model agree on:
// census_flat_model gives rows 1 .. 3000 and bound 14000 in full, and the default census's rows
// 1 .. R are the start of its whole text, up to the first line of row R + 1.
#pragma once

#include <cstdint>
#include <string_view>

namespace census_test {

struct KnownText {
    const char* name;
    int bound;
    int threshold;
    int last_row;
    std::uint64_t lines;
    std::uint64_t bytes;
    std::uint64_t digest;  // TextDigest::value() of the text
};

inline constexpr KnownText kKnownTexts[] = {
    // The default census, whole: what the program writes when asked for nothing else.
    {"default census", 100000, 10, 100000, 79587017, 908358899, 0xe831b7cbaf88ac49},
    // Its first rows.
    {"rows 1..1000", 100000, 10, 1000, 7, 70, 0xeb18f663b1438e61},
    {"rows 1..3000", 100000, 10, 3000, 865230, 9517534, 0x670f006f1e50164b},
    {"rows 1..10000", 100000, 10, 10000, 24233370, 266568200, 0x861482d7d10140f6},
    {"rows 1..50000", 100000, 10, 50000, 62847999, 723575553, 0xf10d9aec3e2452cf},
    // Threshold 1 over the real bound: one line per distinct key, with its first pair.
    {"threshold 1", 100000, 1, 100000, 150945041, 1524571497, 0x7765a4e206f39412},
    // Threshold 1 over bound 14000, where tiles close.
    {"bound 14000, threshold 1", 14000, 1, 14000, 56715105, 563801394, 0x0d1fede6fde6f796},
};

// The known text of that name; a name not in the table does not compile where the result is
// constexpr.
constexpr const KnownText& known_text(std::string_view name) {
    for (const KnownText& known : kKnownTexts) {
        if (name == known.name) return known;
    }
    throw "no known text of that name";
}

// The default census's first twelve lines: none before row 852, seven in rows 1 .. 1000.
inline constexpr std::string_view kDefaultFirstLines =
    "852 99685\n853 99800\n863 99244\n921 99929\n940 99639\n958 99951\n973 99732\n"
    "1106 70783\n1119 71056\n1125 71999\n1126 99089\n1127 71000\n";

// The shape of the default census's whole text, from the known good run: the rows that report,
// the busiest row, and the last row's lines, the last five of them in order.
struct KnownShape {
    long long rows_reporting;
    int busiest_row;
    long long busiest_row_lines;
    long long last_row_lines;
    const char* last_lines[5];
};
inline constexpr KnownShape kDefaultShape = {
    98869, 4973, 7724, 155, {"100000 9889", "100000 14973", "100000 21303", "100000 28739", "100000 45977"}};

}  // namespace census_test
