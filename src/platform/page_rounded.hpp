// page_rounded: a size in bytes rounded up to whole small pages of the system, the unit in which
// mappings take memory and are given back (the text buffers, a huge buffer's tail).
#pragma once

#include <unistd.h>

#include <cstddef>

#include "ceil_div.hpp"

namespace census {

inline std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return ceil_div(bytes, page) * page;
}

}  // namespace census
