// CoprimeFilter: enumerates the j with gcd(i, j) == 1 for one fixed i, in two stages.
//
// Stage one is a wheel over the primes 2 and 3: with M the product of those of them that divide
// i (1, 2, 3 or 6), only j prime to M are candidates. The candidates form a periodic sequence with
// phi(M) <= 2 residues per period, so the k-th of them is M * (k / phi) + residue[k % phi], which
// vectorises. This drops a third of all pairs before any work is done on them.
//
// Stage two tests a candidate against the primes p >= 5 of i. An odd p has an inverse q modulo
// 2^32, and multiplying by q permutes Z/2^32 mapping k * p to k; so for 0 <= j < 2^32, p divides j
// exactly when (j * q mod 2^32) <= (2^32 - 1) / p: a multiply and a compare, no division. An i below
// 2^23 has at most six distinct primes >= 5 (5 * 7 * ... * 19 is 1,616,615; times 23 it passes 2^23).
#pragma once

#include <cstdint>

namespace census {

class CoprimeFilter {
public:
    static constexpr int kMaxLargePrimes = 6;

    CoprimeFilter() = default;
    explicit CoprimeFilter(int i);

    // Number of candidates in [1, x].
    std::uint32_t candidates_up_to(std::uint32_t x) const {
        // x / M as a multiply and shift: magic = ceil(2^35 / M) overshoots 2^35 / M by less than 1,
        // so x * magic / 2^35 exceeds x / M by less than 2^32 / 2^35 = 1/8, below the gap 1/M >= 1/6
        // from x / M to the next integer: the floor is exact for every 32-bit x.
        const auto periods = static_cast<std::uint32_t>((std::uint64_t{x} * magic_) >> 35);
        std::uint32_t below = periods * residues_;
        const std::uint32_t rest = x - periods * modulus_;
        for (std::uint32_t r = 0; r < residues_; ++r) below += residue_[r] <= rest ? 1 : 0;
        return below;
    }
    // The k-th candidate, counting from 0.
    std::uint32_t candidate(std::uint32_t k) const {
        return modulus_ * (k >> (residues_ - 1)) + residue_[k & (residues_ - 1)];
    }

    // Fills j[l] with candidates first, first + 1, ... and keep[l] with all ones when gcd(i, j[l]) == 1,
    // else 0, for l < n.
    void candidates(std::uint32_t first, int n, std::uint32_t* j, std::uint32_t* keep) const;

    // The parts of the filter, for kernels that evaluate it themselves.
    std::uint32_t modulus() const { return modulus_; }
    std::uint32_t residue(int r) const { return residue_[r]; }
    std::uint32_t residue_shift() const { return residues_ - 1; }  // log2(phi(M))
    int large_primes() const { return large_primes_; }
    std::uint32_t inverse(int p) const { return inverse_[p]; }
    std::uint32_t multiple_limit(int p) const { return multiple_limit_[p]; }

private:
    std::uint32_t modulus_ = 1;         // M: the product of the primes 2 and 3 that divide i
    std::uint64_t magic_ = std::uint64_t{1} << 35;  // ceil(2^35 / M)
    std::uint32_t residues_ = 1;        // phi(M): 1 or 2
    std::uint32_t residue_[2] = {1, 1}; // the residues modulo M prime to M, in [1, M]
    int large_primes_ = 0;
    std::uint32_t inverse_[kMaxLargePrimes] = {};
    std::uint32_t multiple_limit_[kMaxLargePrimes] = {};  // (2^32 - 1) / p
};

}  // namespace census
