// CoprimeFilter: gcd(i, j) == 1 for one fixed i, tested by the distinct primes of i.
//
// gcd(i, j) = 1 exactly when no prime p dividing i divides j. For p = 2 that is the low bit of j.
// An odd p has an inverse q modulo 2^32, and multiplying by q permutes Z/2^32 mapping k * p to k;
// so for 0 <= j < 2^32, p divides j exactly when (j * q mod 2^32) <= (2^32 - 1) / p. The test is a
// multiply and a compare per prime, with no branch and no division, and vectorises over a block
// of consecutive j. An i below 2^23 has at most seven distinct odd primes (3 * 5 * ... * 19 is
// 4,849,845; times 23 it passes 2^23).
#pragma once

#include <cstdint>

namespace census {

class CoprimeFilter {
public:
    static constexpr int kMaxOddPrimes = 7;

    CoprimeFilter() = default;
    explicit CoprimeFilter(int i);

    bool coprime(std::uint32_t j) const;

    // keep[l] = all ones if gcd(i, first + l) == 1, else 0, for l < n.
    void mark(std::uint32_t first, int n, std::uint32_t* keep) const;

private:
    std::uint32_t odd_required_ = 0;  // 1 when i is even: j must then be odd
    int odd_primes_ = 0;
    std::uint32_t inverse_[kMaxOddPrimes] = {};
    std::uint32_t multiple_limit_[kMaxOddPrimes] = {};  // (2^32 - 1) / p
};

}  // namespace census
