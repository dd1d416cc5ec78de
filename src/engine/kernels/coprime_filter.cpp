// CoprimeFilter: factoring i by trial division (or a run of i by a sieve), the wheel, and the
// inverse-multiply test.
#include "coprime_filter.hpp"

#include <bit>
#include <initializer_list>
#include <numeric>
#include <vector>

#include "checked.hpp"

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

std::uint32_t CoprimeFilter::set_wheel(std::uint32_t i) {
    std::uint32_t n = i;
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
    return n;
}

void CoprimeFilter::add_large_prime(std::uint32_t p) {
    CENSUS_CHECK(large_primes_ < kMaxLargePrimes);
    inverse_[large_primes_] = inverse_mod_2_32(p);
    multiple_limit_[large_primes_] = UINT32_MAX / p;
    ++large_primes_;
}

CoprimeFilter::CoprimeFilter(int i) {
    std::uint32_t n = set_wheel(static_cast<std::uint32_t>(i));
    for (std::uint32_t p = 7; p * p <= n; p += 2) {
        if (n % p != 0) continue;
        add_large_prime(p);
        while (n % p == 0) n /= p;
    }
    if (n > 1) add_large_prime(n);
}

void CoprimeFilter::fill_run(int first, std::span<CoprimeFilter> out) {
    if (out.empty()) return;
    const auto base = static_cast<std::uint32_t>(first);
    const auto last = base + static_cast<std::uint32_t>(out.size()) - 1;
    // rest[r]: first + r with the primes found so far divided out. Every prime of i but at most one
    // is at most sqrt(i); once those are divided out, what is left is 1 or that one prime, the
    // largest, and the primes are added in ascending order, as trial division adds them.
    // The wheel of i depends only on gcd(i, 30), and so on i mod 30: it is copied from one made for
    // that residue, and the primes 2, 3 and 5 are divided out of rest directly.
    constexpr auto kWheel = static_cast<std::uint32_t>(kMaxModulus);
    CoprimeFilter wheels[kWheel];
    for (std::uint32_t r = 0; r < kWheel; ++r) wheels[r].set_wheel(r == 0 ? kWheel : r);
    std::vector<std::uint32_t> rest(out.size());
    for (std::size_t r = 0; r < out.size(); ++r) {
        const std::uint32_t i = base + static_cast<std::uint32_t>(r);
        out[r] = wheels[i % kWheel];
        std::uint32_t n = i >> std::countr_zero(i);
        while (n % 3 == 0) n /= 3;
        while (n % 5 == 0) n /= 5;
        rest[r] = n;
    }
    std::uint32_t root = 1;
    while ((root + 1) * (root + 1) <= last) ++root;
    // The sieving primes: the odd numbers from 7 to root with no smaller odd factor.
    std::vector<char> composite(root + 1, 0);
    for (std::uint32_t p = 3; p <= root; p += 2) {
        if (composite[p] != 0) continue;
        for (std::uint32_t m = p * p; m <= root; m += 2 * p) composite[m] = 1;
        if (p < 7) continue;
        for (std::uint32_t m = (base + p - 1) / p * p; m <= last; m += p) {
            const std::size_t r = m - base;
            out[r].add_large_prime(p);
            while (rest[r] % p == 0) rest[r] /= p;
        }
    }
    for (std::size_t r = 0; r < out.size(); ++r) {
        if (rest[r] > 1) out[r].add_large_prime(rest[r]);
    }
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
