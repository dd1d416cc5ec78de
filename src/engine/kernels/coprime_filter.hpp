// CoprimeFilter: enumerates the j with gcd(i, j) == 1 for one fixed i, in two stages.
//
// Stage one is a wheel over the primes 2, 3 and 5: with M the product of those of them that divide
// i, only j prime to M are candidates. They repeat with period M, phi(M) of them per period, and
// phi(M) is 1, 2, 4 or 8, so the k-th candidate, M * (k / phi) + residue[k % phi], is a shift, a
// multiply and a table lookup, which vectorise. This drops 36% of all pairs before any work is
// done on them, leaving 6.4e9 candidates for 6.08e9 coprime pairs at bound 100000.
//
// Stage two tests a candidate against the primes p >= 7 of i. An odd p has an inverse q modulo
// 2^32, and multiplying by q permutes Z/2^32 mapping k * p to k; so for 0 <= j < 2^32, p divides j
// exactly when (j * q mod 2^32) <= (2^32 - 1) / p: a multiply and a compare, no division. A number
// up to kMaxBound has at most six distinct primes >= 7 (7 * 11 * ... * 23 is 7,436,429; times 29
// it passes kMaxBound).
#pragma once

#include <cstdint>
#include <span>

#include "census.hpp"

namespace census {

class CoprimeFilter {
public:
    // The primes >= 7 a filter of i <= kMaxBound holds at most: seven distinct ones multiply to at
    // least 7 * 11 * 13 * 17 * 19 * 23 * 29 = 215,656,441 > kMaxBound. The AVX2 tally loop has a
    // form for each count up to this one.
    static constexpr int kMaxLargePrimes = 6;
    static_assert(7LL * 11 * 13 * 17 * 19 * 23 * 29 > kMaxBound, "a row or column may have a 7th prime >= 7");
    static constexpr int kMaxResidues = 8;  // phi(30)
    static constexpr int kMaxModulus = 30;  // 2 * 3 * 5

    CoprimeFilter() = default;
    explicit CoprimeFilter(int i);
    // The filters of i = first, first + 1, ..., first + out.size() - 1 (1 <= first, all below 2^23),
    // the same as CoprimeFilter(i) each: the primes >= 7 of the run are found by sieving it with the
    // primes up to the square root of its last i, as a segmented sieve does. That takes some
    // n log log n steps for n rows, where factoring each row by trial division takes up to
    // sqrt(i) / 2 divisions, and a band's set-up makes its 2048 rows' filters on the path to the
    // band after next.
    static void fill_run(int first, std::span<CoprimeFilter> out);

    // Number of candidates in [1, x], for x < 2^24: every x a census asks for is at most kMaxBound.
    static_assert(kMaxBound < (1 << 24), "candidates_up_to's floor is exact only for x < 2^24");
    std::uint32_t candidates_up_to(std::uint32_t x) const {
        // x / M as a multiply and shift: magic = ceil(2^40 / M) overshoots 2^40 / M by less than 1,
        // so x * magic / 2^40 exceeds x / M by less than 2^24 / 2^40, far below the gap 1/M >= 1/30
        // from x / M to the next integer: the floor is exact (and x * magic < 2^64).
        const auto periods = static_cast<std::uint32_t>((std::uint64_t{x} * magic_) >> 40);
        return periods * residues_ + residues_up_to_[x - periods * modulus_];
    }
    // The k-th candidate, counting from 0.
    std::uint32_t candidate(std::uint32_t k) const {
        return modulus_ * (k >> residue_shift_) + residue_[k & (residues_ - 1)];
    }

    // Fills j[l] with candidates first, first + 1, ... and keep[l] with all ones when gcd(i, j[l]) == 1,
    // else 0, for l < n.
    void candidates(std::uint32_t first, int n, std::uint32_t* j, std::uint32_t* keep) const;

    // The parts of the filter, for kernels that evaluate it themselves.
    std::uint32_t modulus() const { return modulus_; }
    std::uint32_t residue_shift() const { return residue_shift_; }  // log2(phi(M))
    // residue(r) for r < phi(M); residue(r) repeats with period phi(M) up to kMaxResidues.
    const std::uint32_t* residues() const { return residue_; }
    int large_primes() const { return large_primes_; }
    std::uint32_t inverse(int p) const { return inverse_[p]; }
    std::uint32_t multiple_limit(int p) const { return multiple_limit_[p]; }

private:
    // Sets the wheel from the primes 2, 3 and 5 of i; returns i with them divided out.
    std::uint32_t set_wheel(std::uint32_t i);
    void add_large_prime(std::uint32_t p);

    std::uint32_t modulus_ = 1;                     // M: the product of the primes 2, 3 and 5 that divide i
    std::uint64_t magic_ = std::uint64_t{1} << 40;  // ceil(2^40 / M)
    std::uint32_t residues_ = 1;                    // phi(M)
    std::uint32_t residue_shift_ = 0;
    std::uint32_t residue_[kMaxResidues] = {1, 1, 1, 1, 1, 1, 1, 1};  // prime to M, ascending in [1, M]
    std::uint8_t residues_up_to_[kMaxModulus] = {};                   // [r]: residues in [1, r], r < M
    int large_primes_ = 0;
    std::uint32_t inverse_[kMaxLargePrimes] = {};
    std::uint32_t multiple_limit_[kMaxLargePrimes] = {};  // (2^32 - 1) / p
};

}  // namespace census
