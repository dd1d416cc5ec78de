// ceil_div: how many pieces of `size` it takes to cover `length` (slices of a band, blocks of held
// reports, pages of a buffer), for length >= 0 and size > 0, with length + size inside the type.
#pragma once

#include <concepts>

namespace census {

template <std::integral T>
constexpr T ceil_div(T length, T size) {
    return (length + size - 1) / size;
}

}  // namespace census
