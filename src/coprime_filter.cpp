// CoprimeFilter: factoring i by trial division and the inverse-multiply divisibility test.
#include "coprime_filter.hpp"

namespace census {

namespace {
// Inverse of odd p modulo 2^32 by Newton's iteration: each step doubles the number of correct
// low bits, and x = p is already right modulo 2^3 (p * p = 1 mod 8), so four steps reach 48 bits.
std::uint32_t inverse_mod_2_32(std::uint32_t p) {
    std::uint32_t x = p;
    for (int step = 0; step < 4; ++step) x *= 2 - p * x;
    return x;
}
}  // namespace

CoprimeFilter::CoprimeFilter(int i) {
    auto n = static_cast<std::uint32_t>(i);
    if (n % 2 == 0) {
        odd_required_ = 1;
        while (n % 2 == 0) n /= 2;
    }
    for (std::uint32_t p = 3; p * p <= n; p += 2) {
        if (n % p != 0) continue;
        inverse_[odd_primes_] = inverse_mod_2_32(p);
        multiple_limit_[odd_primes_] = UINT32_MAX / p;
        ++odd_primes_;
        while (n % p == 0) n /= p;
    }
    if (n > 1) {
        inverse_[odd_primes_] = inverse_mod_2_32(n);
        multiple_limit_[odd_primes_] = UINT32_MAX / n;
        ++odd_primes_;
    }
}

bool CoprimeFilter::coprime(std::uint32_t j) const {
    if ((j & odd_required_) != odd_required_) return false;
    for (int k = 0; k < odd_primes_; ++k) {
        if (j * inverse_[k] <= multiple_limit_[k]) return false;
    }
    return true;
}

void CoprimeFilter::mark(std::uint32_t first, int n, std::uint32_t* keep) const {
    for (int l = 0; l < n; ++l) {
        const std::uint32_t j = first + static_cast<std::uint32_t>(l);
        keep[l] = (j & odd_required_) == odd_required_ ? ~0u : 0u;
    }
    for (int k = 0; k < odd_primes_; ++k) {
        const std::uint32_t q = inverse_[k];
        const std::uint32_t limit = multiple_limit_[k];
        for (int l = 0; l < n; ++l) {
            const std::uint32_t j = first + static_cast<std::uint32_t>(l);
            keep[l] &= j * q > limit ? ~0u : 0u;
        }
    }
}

}  // namespace census
