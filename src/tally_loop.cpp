// Tally loop: the choice of form, made once, from the instruction sets the CPU reports.
//
// The CPU's report is read through the compiler's own probe (cpuid, and for AVX the operating
// system's consent to save the vector registers), so a form is listed only where it can run.
#include "tally_loop.hpp"

namespace census {

namespace {

// Slowest first: each form's instruction sets include those of the forms before it.
constexpr TallyLoopForm kForms[] = {
    {"portable", tally_loop_portable},
    {"AVX2", tally_loop_avx2},
};

std::size_t supported_forms() {
    // The probe runs as a constructor; run here too, it also serves a first call from another one.
    __builtin_cpu_init();
    // The AVX2 form uses AVX (the division and conversion of floats), AVX2 (everything on
    // 32-bit and 8-bit lanes) and POPCNT, nothing past them: see tally_loop_avx2.cpp.
    const bool avx2 =
        __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return avx2 ? 2 : 1;
}

}  // namespace

std::span<const TallyLoopForm> supported_tally_loops() {
    static const std::size_t count = supported_forms();
    return {kForms, count};
}

}  // namespace census
