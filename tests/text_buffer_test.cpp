// TextBuffer: streamed appends keep every byte at any alignment, where plain and streaming stores
// meet, and the buffer's mappings stay on small pages as it grows.
#include "text_buffer.hpp"

#include <gtest/gtest.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(TextBuffer, StreamedAppendsKeepEveryByteAtAnyAlignment) {
    // Runs that start at every offset of a cache line and end inside one, on one, or lines later:
    // the plain head and tail and the streamed lines between must join without a gap or overlap.
    std::string source(700, '\0');
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<char>('!' + k % 90);
    constexpr std::size_t kRuns[] = {0, 1, 63, 64, 65, 128, 200, 640};
    for (std::size_t start = 0; start <= 64; ++start) {
        census::TextBuffer out;
        std::string want(start, '.');
        out.append_streamed(want.data(), want.data() + want.size());
        for (const std::size_t n : kRuns) {
            out.append_streamed(source.data(), source.data() + n);
            want.append(source, 0, n);
        }
#if defined(__x86_64__)
        _mm_sfence();
#endif
        ASSERT_EQ(out.view(), want) << "first run of " << start << " bytes";
    }
}

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps; empty if none does.
std::string mapping_flags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(' ') != std::string::npos) {
            inside = begin <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST(TextBuffer, BufferStaysOnSmallPagesAsItGrows) {
    // A huge page would hold 2 MiB of memory for a slice of a few kilobytes. The advice must hold
    // for the first mapping and for the mapping after it grows (and possibly moves).
    census::TextBuffer out;
    for (const std::size_t room : {std::size_t{4096}, std::size_t{8} << 20, std::size_t{40} << 20}) {
        SCOPED_TRACE(testing::Message() << room << " bytes of room");
        char* p = out.reserve(room);
        p[room - 1] = 'x';
        out.commit(p + room);
        const std::string flags = mapping_flags(out.view().data());
        ASSERT_NE(flags, "") << "no mapping holds the buffer";
        EXPECT_NE((flags + " ").find(" nh "), std::string::npos) << flags;
        EXPECT_EQ(out.view().back(), 'x');
    }
}

}  // namespace
