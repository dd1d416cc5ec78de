// CENSUS_CHECK(condition): an invariant of the engine, tested only in the checked build.
//
// In a build configured with -DCENSUS_CHECKED=ON (the `checked` preset) a condition that does not
// hold prints where and what to stderr and aborts, so a test that breaks an invariant fails at
// the fault rather than at a wrong line of output far later. In any other build kChecked is false
// and the macro compiles to nothing: the condition is named but never evaluated, and a check that
// needs a loop sits under `if constexpr (kChecked)`, so the default build's hot loops are as
// without them.
#pragma once

#ifndef CENSUS_CHECKED
#define CENSUS_CHECKED 0
#endif

#if CENSUS_CHECKED
#include <cstdio>
#include <cstdlib>
#endif

namespace census {

inline constexpr bool kChecked = CENSUS_CHECKED != 0;

#if CENSUS_CHECKED
[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}
#define CENSUS_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::census::check_failed(#condition, __FILE__, __LINE__))
#else
#define CENSUS_CHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif

}  // namespace census
