/*
 * Checks the spans that ReservedMemory hands out by sampling their bytes before and after writing,
 * and by comparing the address ranges of two live spans.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace vellumar {
namespace {

// Spans of several sizes (below one large page, across several) come zeroed,
// aligned and writable end to end, each byte its own.
TEST(ReservedMemory, SpansComeZeroedAlignedAndWholly) {
    struct Case {
        std::size_t bytes;
    };
    const Case cases[] = {{1}, {640 * 11}, {(std::size_t{5} << 20) + 123}, {std::size_t{9} << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ReservedMemory m(c.bytes);
        ASSERT_NE(m.data(), nullptr);
        EXPECT_EQ(m.size(), c.bytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.data()) % 64, 0u);
        auto* b = static_cast<std::uint8_t*>(m.data());
        std::size_t nonzero = 0;
        // A step of 61 samples the span cheaply; the last byte is tested apart because the step
        // may miss it.
        for (std::size_t i = 0; i < c.bytes; i += 61) nonzero += b[i] != 0;
        nonzero += b[c.bytes - 1] != 0;
        EXPECT_EQ(nonzero, 0u);
        // Steps just under 4096 put at least one write in each 4 KiB stretch, at shifting offsets.
        for (std::size_t i = 0; i < c.bytes; i += 4093) b[i] = static_cast<std::uint8_t>(i * 31 + 1);
        b[c.bytes - 1] = 0xA5;
        std::size_t wrong = 0;
        // The last byte now holds 0xA5, so it is skipped here; in the one-byte span that is index
        // 0.
        for (std::size_t i = 0; i < c.bytes; i += 4093)
            wrong += i != c.bytes - 1 && b[i] != static_cast<std::uint8_t>(i * 31 + 1);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(b[c.bytes - 1], 0xA5);
    }
}

TEST(ReservedMemory, TwoSpansDoNotOverlap) {
    ReservedMemory a(std::size_t{3} << 20), b(std::size_t{3} << 20);
    const auto* pa = static_cast<const char*>(a.data());
    const auto* pb = static_cast<const char*>(b.data());
    EXPECT_TRUE(pa + a.size() <= pb || pb + b.size() <= pa);
}

}  // namespace
}  // namespace vellumar
