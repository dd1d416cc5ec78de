// The reference census: the literal double loop, kept free of any cleverness on purpose. The flat
// form's only aids to speed change nothing it computes: its bytes are asked for in huge pages,
// and a tally above every threshold skips the list of domains.
#include "census_model.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <map>

namespace census_test {

namespace {

int euclid_gcd(int a, int b) {
    while (b != 0) {
        const int r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void append_report(std::string& text, int i, int j) {
    constexpr int kDigits = 10;  // of an int
    char line[2 * kDigits + 2];
    char* end = std::to_chars(line, line + kDigits, i).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + kDigits, j).ptr;
    *end++ = '\n';
    text.append(line, end);
}

// Bit pattern of the binary32 quotient i/j: positive finite floats order like their patterns.
std::uint32_t quotient_bits(int i, int j) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(i) / static_cast<float>(j));
}

// `size` zero bytes, asked of the kernel in 2 MiB pages. A row's keys spread over the whole key
// space, so with 4 KiB pages nearly every pair misses the TLB as well as the cache: at bound 12000
// huge pages make the flat model 1.5 times as fast. The request is a hint; without it the bytes
// are the same.
std::vector<std::uint8_t> zeroed_in_huge_pages(std::size_t size) {
    constexpr std::size_t kHugePage = std::size_t{1} << 21;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + kHugePage);  // not yet touched, so no page is mapped in yet
    const auto start = (reinterpret_cast<std::uintptr_t>(bytes.data()) + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t skipped = start - reinterpret_cast<std::uintptr_t>(bytes.data());
    if (size > skipped + kHugePage) {
        madvise(reinterpret_cast<void*>(start), (size - skipped) / kHugePage * kHugePage, MADV_HUGEPAGE);
    }
    bytes.resize(size, 0);
    return bytes;
}

}  // namespace

std::string census_model(int bound, int threshold, int last_row) {
    std::map<float, int> A;
    std::string text;
    for (int i = 1; i <= last_row; ++i) {
        for (int j = 1; j <= bound; ++j) {
            const int g = euclid_gcd(i, j);
            const float key = static_cast<float>(i) / static_cast<float>(j);
            if (g == 1) A[key] += 1;
            if (A[key] == threshold && g == 1) append_report(text, i, j);
        }
    }
    return text;
}

std::vector<std::string> census_flat_model(int bound, std::span<const ModelDomain> domains) {
    // Every key lies between 1/bound and bound/1, so its pattern minus that of 1/bound indexes a
    // byte. A tally stops at 255 (a key of the largest bounds can have more pairs than a byte
    // holds); below that it is the exact count, so for a threshold up to 254 it reads the
    // threshold after exactly one pair, as the map's does.
    constexpr int kSaturated = 255;
    const std::uint32_t lowest = quotient_bits(1, bound);
    std::vector<std::uint8_t> A = zeroed_in_huge_pages(quotient_bits(bound, 1) - lowest + 1);
    std::vector<std::string> texts(domains.size());
    int last_row = 0;
    int highest_threshold = 0;
    for (const ModelDomain& d : domains) {
        last_row = std::max(last_row, d.last_row);
        highest_threshold = std::max(highest_threshold, d.threshold);
    }
    for (int i = 1; i <= last_row; ++i) {
        for (int j = 1; j <= bound; ++j) {
            const int g = euclid_gcd(i, j);
            std::uint8_t& tally = A[quotient_bits(i, j) - lowest];
            if (g == 1 && tally < kSaturated) tally = static_cast<std::uint8_t>(tally + 1);
            if (g == 1 && tally <= highest_threshold) {  // a tally above every threshold reports nowhere
                for (std::size_t d = 0; d < domains.size(); ++d) {
                    if (tally == domains[d].threshold && i <= domains[d].last_row) append_report(texts[d], i, j);
                }
            }
        }
    }
    return texts;
}

std::vector<std::uint64_t> histogram_model(int bound, int last_row) {
    std::map<float, int> A;
    for (int i = 1; i <= last_row; ++i) {
        for (int j = 1; j <= bound; ++j) {
            if (euclid_gcd(i, j) == 1) A[static_cast<float>(i) / static_cast<float>(j)] += 1;
        }
    }
    std::vector<std::uint64_t> histogram;
    for (const auto& [key, tally] : A) {
        if (static_cast<std::size_t>(tally) >= histogram.size()) histogram.resize(static_cast<std::size_t>(tally) + 1);
        histogram[static_cast<std::size_t>(tally)] += 1;
    }
    return histogram;
}

std::string value_model(int bound, int last_row, float value) {
    std::string text;
    for (int i = 1; i <= last_row; ++i) {
        for (int j = 1; j <= bound; ++j) {
            if (euclid_gcd(i, j) == 1 && static_cast<float>(i) / static_cast<float>(j) == value) {
                append_report(text, i, j);
            }
        }
    }
    return text;
}

}  // namespace census_test
