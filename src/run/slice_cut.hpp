// cut_slices: a band's rows cut into slices that hold about the same text, from an estimate of
// each unit's text (a unit is a row, or a block of rows whose held reports come together).
//
// Units are taken in order into a slice while its text stays within `target` bytes (a unit without
// text always joins the slice before); a unit that alone holds more is a slice by itself, with any
// empty units around it. So every slice but such a one holds at most `target` bytes, and a band
// without text (or whose text is only counted) is one slice. Invariant: the slices cover the units
// once, in order, each at least one unit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace census {

struct SliceCut {
    std::vector<int> ends;           // per slice, the unit after its last, ascending; the last is the units
    std::vector<std::size_t> bytes;  // per slice, the estimate of its text
};

// At least one unit.
SliceCut cut_slices(std::span<const std::size_t> unit_bytes, std::size_t target);

}  // namespace census
