// Slice text: one slice of a band's rows as its report lines, the unit a format task makes.
//
// A band with a bitmap has its reports there (those held for it, found by closing in an earlier
// band's task, were marked in when the band was cut into slices); the bitmap's scan gives
// enumeration order and clears the slice's rows. A band without a bitmap has all its reports held
// as pairs, in blocks of rows, and a slice is a run of whole blocks: each block's pairs, in
// ascending order (a radix sort of their bits, row within the block above j), are in enumeration
// order.
#pragma once

#include <cstddef>
#include <vector>

#include "band.hpp"
#include "held_reports.hpp"
#include "report_text.hpp"

namespace census {

// Appends to `out` (none when count_only) the lines of band rows [r_begin, r_end) of band `b`,
// which `band` holds; returns their number. Without a bitmap, r_begin is the first row of one of
// held's blocks and r_end another's or the band's end, and the blocks' reports are taken from
// `held`. `scratch` is the caller's room for the sort, reused from call to call.
std::size_t format_slice(Band& band, int b, int r_begin, int r_end, HeldReports& held,
                         std::vector<HeldReports::Held>& scratch, bool count_only, TextBuffer& out);

}  // namespace census
