// HugeBuffer and fault_in: a buffer faulted in, by the kernel or by touching its pages (the way
// taken where the kernel cannot populate a range), is resident in full, reads zero and keeps what
// is written to it; touching keeps bytes already written; and a buffer made resident in two steps
// holds exactly the asked part in memory after the first.
//
// Residency is read back from the kernel with mincore, so a strategy that skipped a thread's
// range, or faulted in only the first page of each, shows.
#include "huge_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using census::FaultIn;
using census::HugeBuffer;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Small pages of [p, p + bytes) that are in memory.
std::size_t resident_pages(const void* p, std::size_t bytes) {
    std::vector<unsigned char> in_memory(bytes / page_size());
    if (mincore(const_cast<void*>(p), bytes, in_memory.data()) != 0) return 0;
    std::size_t resident = 0;
    for (const unsigned char page : in_memory) resident += page & 1;
    return resident;
}

// A byte that differs between neighbouring pages and within one.
unsigned char pattern(std::size_t offset) { return static_cast<unsigned char>((offset * 7) ^ (offset >> 12)); }

struct Case {
    const char* name;
    FaultIn how;
    std::size_t bytes;  // a multiple of 2 MiB
    bool small_pages;   // advised off huge pages, as where the system has none: every small page must be faulted
};

class FaultInStrategy : public testing::TestWithParam<Case> {};

TEST_P(FaultInStrategy, BufferIsResidentZeroAndUsable) {
    const Case& c = GetParam();
    const HugeBuffer buffer(c.bytes, "test buffer", 0);
    auto* const bytes = static_cast<unsigned char*>(buffer.data());
    if (c.small_pages) {
        ASSERT_EQ(madvise(bytes, c.bytes, MADV_NOHUGEPAGE), 0);
    }
    ASSERT_EQ(resident_pages(bytes, c.bytes), 0u) << "the buffer was faulted in before the test";

    ASSERT_EQ(census::fault_in(bytes, c.bytes, c.how), 0);
    EXPECT_EQ(resident_pages(bytes, c.bytes), c.bytes / page_size()) << "pages left out";
    std::size_t nonzero = 0;
    for (std::size_t k = 0; k < c.bytes; ++k) nonzero += bytes[k] != 0;
    EXPECT_EQ(nonzero, 0u) << "bytes that do not read zero";
    for (std::size_t k = 0; k < c.bytes; k += 61) bytes[k] = pattern(k);
    std::size_t changed = 0;
    for (std::size_t k = 0; k < c.bytes; k += 61) changed += bytes[k] != pattern(k);
    EXPECT_EQ(changed, 0u) << "bytes that did not keep what was written";
}

// One huge page (one thread); four threads on equal ranges (40 MiB); four threads whose last range
// is shorter (34 MiB in ranges of 10 MiB); on huge pages where the system gives them, and on small.
const Case kCases[] = {
    {"populate_2_mib", FaultIn::kPopulate, 2 * kMiB, false},
    {"touch_2_mib_small_pages", FaultIn::kTouch, 2 * kMiB, true},
    {"populate_40_mib", FaultIn::kPopulate, 40 * kMiB, false},
    {"touch_40_mib", FaultIn::kTouch, 40 * kMiB, false},
    {"populate_34_mib_small_pages", FaultIn::kPopulate, 34 * kMiB, true},
    {"touch_34_mib_small_pages", FaultIn::kTouch, 34 * kMiB, true},
};
INSTANTIATE_TEST_SUITE_P(Strategies, FaultInStrategy, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(FaultIn, TouchingKeepsBytesAlreadyWritten) {
    constexpr std::size_t kBytes = 34 * kMiB;
    const HugeBuffer buffer(kBytes, "test buffer", 0);
    auto* const bytes = static_cast<unsigned char*>(buffer.data());
    ASSERT_EQ(madvise(bytes, kBytes, MADV_NOHUGEPAGE), 0);  // so that most pages are still to fault in
    for (std::size_t k = 0; k < kBytes; k += 3 * page_size()) bytes[k] = 0xA5;  // the byte a touch writes
    ASSERT_EQ(census::fault_in(bytes, kBytes, FaultIn::kTouch), 0);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < kBytes; k += page_size()) wrong += bytes[k] != (k % (3 * page_size()) == 0 ? 0xA5 : 0);
    EXPECT_EQ(wrong, 0u) << "pages whose first byte changed";
}

TEST(HugeBuffer, MakeResidentFaultsInTheAskedPartOnly) {
    // 4 MiB resident at first (an odd 3 MiB rounds up to huge pages), then 20 MiB of the 24.
    constexpr std::size_t kBytes = 24 * kMiB;
    HugeBuffer buffer(kBytes, "test buffer", 3 * kMiB);
    const auto* const bytes = static_cast<const unsigned char*>(buffer.data());
    EXPECT_EQ(resident_pages(bytes, 4 * kMiB), 4 * kMiB / page_size());
    EXPECT_EQ(resident_pages(bytes + 4 * kMiB, kBytes - 4 * kMiB), 0u);
    buffer.make_resident(20 * kMiB);
    EXPECT_EQ(resident_pages(bytes, 20 * kMiB), 20 * kMiB / page_size());
    EXPECT_EQ(resident_pages(bytes + 20 * kMiB, kBytes - 20 * kMiB), 0u);
}

TEST(HugeBuffer, TheTailPastItsLastHugePageTakesOnlyItsOwnPages) {
    // 4 MiB on two huge pages and a tail of 100 KiB: the tail's pages are faulted in, and none of
    // the 2 MiB page it would round up to.
    constexpr std::size_t kTail = 100 * 1024;
    constexpr std::size_t kBytes = 4 * kMiB + kTail;
    HugeBuffer buffer(kBytes, "test buffer");
    auto* const bytes = static_cast<unsigned char*>(buffer.data());
    const std::size_t tail_pages = (kTail + page_size() - 1) / page_size();
    EXPECT_EQ(resident_pages(bytes, 4 * kMiB), 4 * kMiB / page_size());
    EXPECT_EQ(resident_pages(bytes + 4 * kMiB, 2 * kMiB), tail_pages);
    bytes[kBytes - 1] = 0x5A;
    EXPECT_EQ(bytes[kBytes - 1], 0x5A);
    EXPECT_EQ(resident_pages(bytes + 4 * kMiB, 2 * kMiB), tail_pages) << "writing the last byte faulted in more";
}

}  // namespace
