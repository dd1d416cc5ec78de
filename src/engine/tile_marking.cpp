// Tile marking: the reports a tile's walks and closing listed, marked in the band's report bitmap
// or handed over as pairs where the band has none.
//
// Marks are made once a run of rows (or columns, or a closing) is done, not as the walk goes: the
// bitmap is far larger than the cache, and each mark would stall on its miss. Together, with the
// words of those ahead asked for, the misses overlap. A bitmap word that a neighbouring tile may
// mark meanwhile (a row's first and last word in the tile) takes the band's shared mark, an
// atomic OR where several threads run the tiles; a word that only this tile reaches takes a plain
// one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "checked.hpp"
#include "row_interval.hpp"
#include "tile.hpp"

namespace census {

namespace {

// Rows (or closing's reports) ahead whose bitmap words are asked for while the reports before
// them are marked: a row's marks take some tens of nanoseconds, a miss on the bitmap a few
// hundred. Against 8 rows, 32 halved the marking's time in a loop over a cold bitmap; 64 to 256
// did no better.
constexpr int kReportLookahead = 32;

}  // namespace

void Tile::file_reports(Band& band, int r_begin, int r_end, HeldReports& held) {
    late_.clear();
    const auto reports_begin = [&](int r) {
        return r == r_begin ? std::uint32_t{0} : rows_[static_cast<std::size_t>(r - 1)].reports_end;
    };
    for (int r = r_begin; r < r_end; ++r) {
        const RowRange& range = rows_[static_cast<std::size_t>(r)];
        const std::span<const std::uint32_t> js(reports_.get() + reports_begin(r),
                                                range.reports_end - reports_begin(r));
        if (!band.has_bitmap()) {
            for (const std::uint32_t j : js) late_.push_back({band.first_row() + r, static_cast<int>(j)});
            continue;
        }
        // The bitmap is far larger than the cache: the words of a row kReportLookahead rows on are
        // asked for now, so that their misses overlap instead of stalling each row's marks.
        if (const int ahead = r + kReportLookahead; ahead < r_end) {
            const RowRange& next = rows_[static_cast<std::size_t>(ahead)];
            if (next.reports_end != reports_begin(ahead)) {
                const Band::RowWords next_words = band.row_words(ahead);
                __builtin_prefetch(&next_words[BitmapLayout::word_of(reports_[reports_begin(ahead)])], 1);
                __builtin_prefetch(&next_words[BitmapLayout::word_of(next.j_end - 1)], 1);
            }
        }
        if (js.empty()) continue;
        if (row_reports_ != nullptr) row_reports_[r] += static_cast<std::uint32_t>(js.size());
        // Only the words holding the row's first and last j in the tile can be shared with the
        // neighbouring tiles, running meanwhile: their bits are gathered and marked as shared,
        // once each; the words between are the tile's own.
        const Band::RowWords words = band.row_words(r);
        const std::uint32_t first_word = BitmapLayout::word_of(range.j_begin);
        const std::uint32_t last_word = BitmapLayout::word_of(range.j_end - 1);
        std::uint64_t first_bits = 0;
        std::uint64_t last_bits = 0;
        for (const std::uint32_t j : js) {
            CENSUS_CHECK(range.j_begin <= j && j < range.j_end);  // a j of the row's interval
            const std::uint32_t word = BitmapLayout::word_of(j);
            const std::uint64_t bit = BitmapLayout::bit_of(j);
            if (word == first_word) {
                first_bits |= bit;
            } else if (word == last_word) {
                last_bits |= bit;
            } else {
                words[word] |= bit;
            }
        }
        if (first_bits != 0) band.mark_shared(words[first_word], first_bits);
        if (last_bits != 0) band.mark_shared(words[last_word], last_bits);
    }
    // Without a bitmap the reports are handed over now, so that a tile holds at most reports_held
    // of them, however many it finds in the band.
    if (!late_.empty()) held.add(late_, filed_);
}

void Tile::file_column_reports(Band& band, std::size_t c_begin, std::size_t c_end, HeldReports& held) {
    // A column's reports fall in as many rows: each is marked as shared unless its word lies inside
    // its row's interval in the tile (mark_in_band).
    // Sorting the reports into rows first, to OR each word's bits at once, was no faster.
    in_band_.clear();
    late_.clear();
    std::uint32_t begin = 0;
    for (std::size_t c = c_begin; c < c_end; ++c) {
        const Column& column = columns_[c];
        for (std::uint32_t k = begin; k < column.reports_end; ++k) {
            const auto i = static_cast<int>(reports_[k]);
            CENSUS_CHECK(column.i_begin <= reports_[k] && reports_[k] < column.i_end);  // an i of the column's rows
            if (band.has_bitmap()) {
                in_band_.emplace_back(i - band.first_row(), column.j);
            } else {
                late_.push_back({i, static_cast<int>(column.j)});
            }
        }
        begin = column.reports_end;
    }
    mark_in_band(band);
    if (!late_.empty()) held.add(late_, filed_);
}

bool Tile::owns_word(int i, std::uint32_t j) const {
    // Row i's interval in the tile is [first, end), and j is in it. The other tiles of the band,
    // over other keys, give row i only j below first or from end on, so the words past those of
    // first and end - 1 are this tile's alone; first_j_below is exact, and so is the test.
    const auto first = static_cast<std::uint32_t>(first_j_below(i, ends_.hi_inverse, ends_.bound));
    const auto end = static_cast<std::uint32_t>(first_j_below(i, ends_.lo_inverse, ends_.bound));
    CENSUS_CHECK(first <= j && j < end);  // a pair of the tile
    const std::uint32_t w = BitmapLayout::word_of(j);
    return w > BitmapLayout::word_of(first) && w < BitmapLayout::word_of(end - 1);
}

void Tile::mark_in_band(Band& band) {
    // Where every mark is a plain OR, the words need no test.
    const bool test_words = band.marks_atomically();
    // Each mark misses on the band's bitmap; asked for kReportLookahead marks ahead, the misses
    // overlap.
    for (std::size_t k = 0; k < in_band_.size(); ++k) {
        if (k + kReportLookahead < in_band_.size()) {
            const auto [r, j] = in_band_[k + kReportLookahead];
            __builtin_prefetch(&band.row_words(r)[BitmapLayout::word_of(j)], 1);
        }
        const auto [r, j] = in_band_[k];
        std::uint64_t& word = band.row_words(r)[BitmapLayout::word_of(j)];
        const std::uint64_t bit = BitmapLayout::bit_of(j);
        if (test_words && owns_word(band.first_row() + r, j)) {
            word |= bit;
        } else {
            band.mark_shared(word, bit);
        }
        if (row_reports_ != nullptr) ++row_reports_[r];
    }
}

}  // namespace census
