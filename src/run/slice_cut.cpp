// cut_slices: one pass over the units.
#include "slice_cut.hpp"

namespace census {

SliceCut cut_slices(std::span<const std::size_t> unit_bytes, std::size_t target) {
    SliceCut cut;
    std::size_t bytes = 0;
    for (std::size_t u = 0; u < unit_bytes.size(); ++u) {
        // Without u > 0, an oversized first unit would close a slice of no units. With target 10,
        // units 6, 4, 0, 5 give ends 3, 4 and bytes 10, 5.
        if (u > 0 && unit_bytes[u] > 0 && bytes + unit_bytes[u] > target) {
            cut.ends.push_back(static_cast<int>(u));
            cut.bytes.push_back(bytes);
            bytes = 0;
        }
        bytes += unit_bytes[u];
    }
    cut.ends.push_back(static_cast<int>(unit_bytes.size()));
    cut.bytes.push_back(bytes);
    return cut;
}

}  // namespace census
