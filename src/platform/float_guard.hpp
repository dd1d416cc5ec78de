// Float guard: refuses to compile a unit that forms or compares quotient keys under arithmetic
// other than the one the census's proofs assume. Every such unit includes it (the key, the tally
// loop's forms, the closing's walk, the reachable-key bound).
//
// The proofs beside the code assume IEEE 754 binary32 and binary64, each operation rounded once to
// nearest, evaluated in its own type, with infinities: the key of i/j is float(i) / float(j)
// rounded once, and the closing's step bounds start at HUGE_VAL. The flags below change that and
// say so by a macro (g++ 12, clang 14); the first that applies is named. -ffp-contract, which
// fuses a product and a sum into one rounding, defines none, so the engine's and the kernels'
// targets turn it off themselves (CENSUS_STRICT_FLOAT in CMakeLists.txt, which also refuses
// fast-math flags among the build's own).
#pragma once

#include <cfloat>
#include <cstdint>
#include <limits>

#if defined(__FAST_MATH__)
#error \
    "built with -ffast-math (or -Ofast, which implies it): the census's keys are quotients rounded once to nearest, and fast math divides by multiplying by a reciprocal and assumes no infinities; build without it"
#elif defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error \
    "built with -ffinite-math-only: the closing's step bounds start at infinity, which that flag assumes never occurs; build without it"
#elif defined(__RECIPROCAL_MATH__)
#error \
    "built with -freciprocal-math (or -funsafe-math-optimizations): i / j would become i * (1 / j), rounded twice, which changes keys; build without it"
#elif defined(__ASSOCIATIVE_MATH__)
#error \
    "built with -fassociative-math (or -funsafe-math-optimizations): float sums would be regrouped and rounded otherwise; build without it"
#elif defined(__GCC_IEC_559) && __GCC_IEC_559 == 0
#error \
    "built with a flag that gives up IEEE 754 semantics (the compiler reports __GCC_IEC_559 == 0, as for -fno-signed-zeros or -fsingle-precision-constant): the census's arithmetic is proved for IEEE 754; build without it"
#endif

namespace census {

// The key is the correctly rounded quotient only in IEEE binary32 (a 24-bit significand, 4 bytes,
// the width of the counter index); the tile bounds and the closing's tests are exact in binary64.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<float>::digits == 24 &&
                  sizeof(float) == sizeof(std::uint32_t),
              "the quotient key needs IEEE 754 binary32 floats");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "the tile bounds and the closing need IEEE 754 binary64 doubles");
// With wider intermediates (FLT_EVAL_METHOD != 0, as with x87 arithmetic) a quotient is rounded
// twice, first to the wider type, which can differ from rounding once.
static_assert(FLT_EVAL_METHOD == 0, "the census needs float and double arithmetic evaluated in their own types");

}  // namespace census
