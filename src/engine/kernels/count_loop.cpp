// Count loop: its forms, and the choice among them, made once from the instruction sets the CPU
// reports, as the tally loop's (tally_loop.cpp); only x86-64 has a form beyond the portable one.
// The portable form is here: the tally loop's
// scalar walk, a block of candidates filtered and keyed in loops the compiler vectorises for the
// baseline instruction set, then each coprime pair's counter grown by one.
#include "count_loop.hpp"

namespace census {

void count_loop_portable(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end, std::uint32_t* counters) {
    walk_blocks(w, k_begin, k_end, [&](std::uint32_t slot, std::uint32_t /*c*/) { ++counters[slot]; });
}

namespace {

#if defined(__x86_64__)
// Slowest first: each form's instruction sets include those of the forms before it.
constexpr CountLoopForm kForms[] = {
    {"portable", count_loop_portable},
    {"AVX2", count_loop_avx2},
};

std::size_t supported_forms() {
    __builtin_cpu_init();
    // The AVX2 form uses AVX and AVX2 and nothing past them: see count_loop_avx2.cpp.
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") ? 2 : 1;
}
#else
constexpr CountLoopForm kForms[] = {{"portable", count_loop_portable}};

std::size_t supported_forms() { return 1; }
#endif

}  // namespace

std::span<const CountLoopForm> supported_count_loops() {
    static const std::size_t count = supported_forms();
    return {kForms, count};
}

}  // namespace census
