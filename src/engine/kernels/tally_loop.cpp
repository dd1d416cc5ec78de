// Tally loop: the choice of form, made once, from the instruction sets the CPU reports.
//
// The CPU's report is read through the compiler's own probe (cpuid, and for AVX the operating
// system's consent to save the vector registers), so a form is listed only where it can run. The
// x86 forms and the probe exist only on x86-64; elsewhere the portable form is the one form.
#include "tally_loop.hpp"

#include "census.hpp"

namespace census {

namespace {

#if defined(__x86_64__)
// Slowest first: each form's instruction sets include those of the forms before it.
constexpr TallyLoopForm kForms[] = {
    {"portable", tally_loop_portable},
    {"AVX2", tally_loop_avx2},
};

std::size_t supported_forms() {
    // The probe runs as a constructor; run here too, it also serves a first call from another one.
    __builtin_cpu_init();
    // The AVX2 form uses AVX (the division and conversion of floats) and AVX2 (everything on
    // 32-bit and 8-bit lanes), nothing past them: see tally_loop_avx2.cpp.
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") ? 2 : 1;
}
#else
constexpr TallyLoopForm kForms[] = {{"portable", tally_loop_portable}};

std::size_t supported_forms() { return 1; }
#endif

}  // namespace

std::span<const TallyLoopForm> supported_tally_loops() {
    static const std::size_t count = supported_forms();
    return {kForms, count};
}

const char* tally_loop_name() { return tally_loop().name; }

}  // namespace census
