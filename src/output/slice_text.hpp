// Slice text: one slice of a band's rows as its report lines, the unit a format task makes.
//
// A band with a bitmap has its reports there, and those held for it as pairs (found by closing in
// an earlier band's task) are marked in first; the bitmap's scan gives enumeration order and clears
// the slice's rows. A band without a bitmap has all its reports held as pairs, which ascending
// order puts in enumeration order.
#pragma once

#include <cstddef>
#include <span>

#include "band.hpp"
#include "held_reports.hpp"
#include "report_text.hpp"

namespace census {

// Appends to `out` (none when count_only) the lines of band rows [r_begin, r_end), with `held`
// the reports held for that block of rows; returns their number. `held` is left reordered.
std::size_t format_slice(Band& band, int r_begin, int r_end, std::span<HeldReports::Held> held, bool count_only,
                         TextBuffer& out);

}  // namespace census
