// Test helpers: a block file in memory over an image's bytes, and a builder
// of store file images entry by entry, so tests can lay out blocks by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vellumar::testing {

// A block file in memory holding the whole blocks of the bytes; a partial
// last block is left out.
inline MemoryBlockFile FileOfImage(const std::string& bytes) {
    MemoryBlockFile file("image");
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t n = 1; n * BlockSize <= bytes.size(); ++n)
        file.writeBlock(static_cast<std::uint32_t>(n), data + (n - 1) * BlockSize);
    return file;
}

// Entry encodings.
inline std::string Val(const std::string& comp, const std::string& value) {
    return std::string(1, static_cast<char>(comp.size())) + comp + static_cast<char>(value.size()) +
           value;
}
inline std::string Short(int comp, const std::string& value) {
    return std::string(1, static_cast<char>(0x40 | comp)) + static_cast<char>(value.size()) + value;
}
inline std::string Mark(const std::string& comp) {
    return std::string(1, static_cast<char>(0x80 | comp.size())) + comp;
}
inline std::string Open(const std::string& comp) {
    return std::string(1, static_cast<char>(0xC0 | comp.size())) + comp;
}
inline const std::string Close = "\xC0";
inline std::string Child(int block) {
    return {static_cast<char>(block & 0xFF), static_cast<char>(block >> 8)};
}
inline std::string Signature() {
    return Val("", "HBAM1205DEC84");
}

// A file image of whole blocks; block n is blocks[n-1].
struct Image {
    std::vector<std::string> blocks;

    // Adds a block: FirstOwn follows the context header, Used ends the own entries.
    Image& add(int level, int prev, int next, const std::string& header, const std::string& own) {
        std::string b(BlockSize, '\0');
        auto put = [&b](int off, int v) {
            b[off] = static_cast<char>(v & 0xFF);
            b[off + 1] = static_cast<char>(v >> 8);
        };
        put(0, level);
        put(2, prev);
        put(4, next);
        put(6, static_cast<int>(header.size()) + 1);
        put(8, static_cast<int>(header.size() + own.size()));
        b.replace(10, header.size() + own.size(), header + own);
        blocks.push_back(b);
        return *this;
    }
    // Header word at byte offset 0, 2, 4, 6 or 8 of block n.
    void setWord(int n, int offset, int value) {
        blocks[n - 1][offset] = static_cast<char>(value & 0xFF);
        blocks[n - 1][offset + 1] = static_cast<char>(value >> 8);
    }
    // Byte at entry-area position pos of block n.
    void setByte(int n, int pos, int value) { blocks[n - 1][9 + pos] = static_cast<char>(value); }
    std::string bytes() const {
        std::string all;
        for (const auto& b : blocks) all += b;
        return all;
    }
};

inline constexpr int kPrev = 2, kNext = 4, kFirstOwn = 6, kUsed = 8;

// The two blocks of a new store file.
inline Image NewFileImage() {
    Image im;
    im.add(1, 0, 2, "", Val("", Child(2)) + Close);
    im.add(0, 0, 0, "", Signature() + Close);
    return im;
}

// Two leaves under an index root. Key space: (Age) = "42", (Name)/ holding
// (0x01) = "x" and (0x02) = "y", and the mark (Zip); block 3 starts inside (Name).
inline Image TwoLeafImage() {
    Image im;
    im.add(1, 0, 3, "", Val("", Child(2)) + Open("Name") + Short(2, Child(3)) + Close + Close);
    im.add(0, 0, 3, "", Signature() + Val("Age", "42") + Open("Name") + Short(1, "x"));
    im.add(0, 2, 0, Open("Name"), Short(2, "y") + Close + Mark("Zip") + Close);
    return im;
}

}  // namespace vellumar::testing
