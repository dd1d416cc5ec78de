// CoprimeFilter: factoring i by trial division, the wheel, and the inverse-multiply test.
#include "coprime_filter.hpp"

#include <bit>
#include <initializer_list>
#include <numeric>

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
    for (std::uint32_t p : {2u, 3u, 5u}) {
        if (n % p != 0) continue;
        modulus_ *= p;
        while (n % p == 0) n /= p;
    }
    magic_ = ((std::uint64_t{1} << 40) + modulus_ - 1) / modulus_;
    residues_ = 0;
    for (std::uint32_t r = 1; r <= modulus_; ++r) {
        if (std::gcd(r, modulus_) == 1) residue_[residues_++] = r;
        if (r < modulus_) residues_up_to_[r] = static_cast<std::uint8_t>(residues_);
    }
    residue_shift_ = static_cast<std::uint32_t>(std::countr_zero(residues_));
    for (std::uint32_t r = residues_; r < kMaxResidues; ++r) residue_[r] = residue_[r % residues_];

    auto add_prime = [&](std::uint32_t p) {
        inverse_[large_primes_] = inverse_mod_2_32(p);
        multiple_limit_[large_primes_] = UINT32_MAX / p;
        ++large_primes_;
    };
    for (std::uint32_t p = 7; p * p <= n; p += 2) {
        if (n % p != 0) continue;
        add_prime(p);
        while (n % p == 0) n /= p;
    }
    if (n > 1) add_prime(n);
}

void CoprimeFilter::candidates(std::uint32_t first, int n, std::uint32_t* j, std::uint32_t* keep) const {
    // Members are copied to locals: j and keep could alias them as far as the compiler knows,
    // which would stop it from vectorising the loops.
    const std::uint32_t modulus = modulus_;
    const std::uint32_t shift = residue_shift_;
    const std::uint32_t lane_mask = residues_ - 1;
    std::uint32_t residue[kMaxResidues];
    for (int r = 0; r < kMaxResidues; ++r) residue[r] = residue_[r];
    for (int l = 0; l < n; ++l) {
        const std::uint32_t k = first + static_cast<std::uint32_t>(l);
        j[l] = modulus * (k >> shift) + residue[k & lane_mask];
        keep[l] = ~0u;
    }
    for (int p = 0; p < large_primes_; ++p) {
        const std::uint32_t q = inverse_[p];
        const std::uint32_t limit = multiple_limit_[p];
        for (int l = 0; l < n; ++l) keep[l] &= j[l] * q > limit ? ~0u : 0u;
    }
}

}  // namespace census
