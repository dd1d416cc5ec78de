// Band: a run of consecutive rows that every tile walks in one visit, with its report bitmap.
//
// Rows are numbered by their offset r from the band's first row. The bitmap has one bit per pair
// (r, j), 0 <= j <= bound, j ascending within a row (with rows interleaved word by word, eight at
// a time: bitmap_layout.hpp), so scanning it row by row gives the band's reports in enumeration
// order without sorting. Tiles of one band run in parallel and may report pairs in the same
// bitmap word (at a tile's first and last j of a row), so where several threads run them such
// words take an atomic OR (`mark_report` always does then). A run on one thread marks with plain
// ORs: no other tile runs meanwhile, and a locked OR drains the store buffer.
//
// The bitmap costs bound / 8 bytes a row whatever the reports, so at large bounds, where a row has
// a few dozen reports among millions of j, a band has none, and its reports are held as pairs
// instead (HeldReports).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap_layout.hpp"
#include "checked.hpp"
#include "column_filters.hpp"
#include "coprime_filter.hpp"
#include "huge_buffer.hpp"

namespace census {

class Band {
public:
    // Who marks the bitmap while the band's tiles run: one thread, or several at once.
    enum class Marking { kOneThread, kThreads };

    // Room for bands of up to max_rows rows, with a bitmap if `with_bitmap`, and the columns' filters
    // in `columns`, shared with the other bands and extended by each band's set-up; without them,
    // column_end() is 0.
    Band(int bound, int max_rows, bool with_bitmap, ColumnFilters* columns, Marking marking = Marking::kThreads);
    Band(int bound, int max_rows) : Band(bound, max_rows, true, nullptr) {}
    // Bytes of bitmap a row takes.
    static std::size_t row_bytes(int bound) {
        return static_cast<std::size_t>(BitmapLayout::words_per_row(bound)) * sizeof(std::uint64_t);
    }

    // Starts the band at rows [first_row, first_row + rows), rows <= max_rows; the bitmap must be clear.
    void reset(int first_row, int rows);

    int first_row() const { return first_row_; }
    int rows() const { return rows_; }
    int words_per_row() const { return words_per_row_; }
    bool has_bitmap() const { return bitmap_.has_value(); }
    const CoprimeFilter& filter(int r) const { return filters_[static_cast<std::size_t>(r)]; }
    // The filter of column j, for j < column_end(): made for the j of quotients i / j of at least
    // tuning::kColumnQuotient in the band's rows, as far as ColumnFilters holds them.
    const CoprimeFilter& column_filter(std::uint32_t j) const { return columns_->of(j); }
    std::uint32_t column_end() const { return column_end_; }

    void mark_report(int r, std::uint32_t j) {
        CENSUS_CHECK(BitmapLayout::word_of(j) < static_cast<std::uint32_t>(words_per_row_));  // in the row's words
        mark_shared(row_words(r)[BitmapLayout::word_of(j)], BitmapLayout::bit_of(j));
    }
    // Whether a word that another tile may mark meanwhile takes an atomic OR.
    bool marks_atomically() const { return marking_ == Marking::kThreads; }
    // ORs `bits` into a word of the bitmap that another tile of the band may mark meanwhile.
    void mark_shared(std::uint64_t& word, std::uint64_t bits) const {
        if (marking_ == Marking::kThreads) {
            std::atomic_ref(word).fetch_or(bits, std::memory_order_relaxed);
        } else {
            word |= bits;
        }
    }
    // Row r's words, w-th by [w]; rows are interleaved (bitmap_layout.hpp).
    class RowWords {
    public:
        explicit RowWords(std::uint64_t* first) : first_(first) {}
        std::uint64_t& operator[](std::uint32_t w) const {
            return first_[std::size_t{w} * BitmapLayout::kInterleavedRows];
        }

    private:
        std::uint64_t* first_;
    };
    RowWords row_words(int r) {
        CENSUS_CHECK(has_bitmap() && 0 <= r && r < rows_);  // a row of the band
        return RowWords(static_cast<std::uint64_t*>(bitmap_->data()) + BitmapLayout::word_index(r, 0, words_per_row_));
    }

private:
    int words_per_row_;
    Marking marking_;
    int first_row_ = 1;
    int rows_ = 0;
    std::optional<HugeBuffer> bitmap_;
    std::vector<CoprimeFilter> filters_;
    ColumnFilters* columns_;  // or none
    std::uint32_t column_end_ = 0;
};

}  // namespace census
