// Tally loop: the choice of form, made once, from the instruction sets the CPU reports, and the
// choice of another for tests and benchmarks.
//
// The CPU's report is read through the compiler's own probe (cpuid, and for AVX and AVX-512 the
// operating system's consent to save the vector and mask registers), so a form is listed only
// where it can run. The x86 forms and the probe exist only on x86-64; elsewhere the portable form
// is the one form.
#include "tally_loop.hpp"

#include "census.hpp"

namespace census {

namespace {

#if defined(__x86_64__)
// Slowest first: each form's instruction sets include those of the forms before it.
constexpr TallyLoopForm kForms[] = {
    {"portable", tally_loop_portable},
    {"AVX2", tally_loop_avx2},
    {"AVX-512", tally_loop_avx512},
};

std::size_t supported_forms() {
    // The probe runs as a constructor; run here too, it also serves a first call from another one.
    __builtin_cpu_init();
    // The AVX2 form uses AVX (the division and conversion of floats), AVX2 (everything on
    // 32-bit and 8-bit lanes) and POPCNT; the AVX-512 form those and AVX-512F, BW and VL
    // (tally_loop_avx2.cpp, tally_loop_avx512.cpp).
    const bool avx2 =
        __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl");
    return avx512 ? 3 : avx2 ? 2 : 1;
}
#else
constexpr TallyLoopForm kForms[] = {{"portable", tally_loop_portable}};

std::size_t supported_forms() { return 1; }
#endif

// The form the census runs. It changes only between runs, and a run's threads start after it.
const TallyLoopForm*& chosen_form() {
    static const TallyLoopForm* form = &supported_tally_loops().back();
    return form;
}

}  // namespace

std::span<const TallyLoopForm> supported_tally_loops() {
    static const std::size_t count = supported_forms();
    return {kForms, count};
}

const TallyLoopForm& tally_loop() { return *chosen_form(); }

bool select_tally_loop(std::string_view name) {
    for (const TallyLoopForm& form : supported_tally_loops()) {
        if (name == form.name) {
            chosen_form() = &form;
            return true;
        }
    }
    return false;
}

const char* tally_loop_name() { return tally_loop().name; }

}  // namespace census
