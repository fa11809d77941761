// Bounds-checked reading of store blocks for the checker and the dump: a block
// image with its header words and one entry decoded at a time. Kept apart
// from the engine on purpose, so the tools judge the bytes on their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace vellumar::check_decode {

inline constexpr int kAreaSize = 502;

// One block as read from the file; positions of the entry area count from 1.
struct Block {
    std::array<std::uint8_t, BlockSize> bytes{};

    int word(int offset) const { return bytes[offset] | (bytes[offset + 1] << 8); }
    int level() const { return word(0); }
    int prev() const { return word(2); }
    int next() const { return word(4); }
    int firstOwn() const { return word(6); }
    int used() const { return word(8); }
    // Byte at entry-area position pos (1..502); 0 outside the area.
    std::uint8_t at(int pos) const { return pos >= 1 && pos <= kAreaSize ? bytes[9 + pos] : 0; }
};

enum class EntryKind { Value, Mark, Opener, Closer };

struct Entry {
    EntryKind kind = EntryKind::Value;
    std::uint8_t tag = 0;
    bool shortForm = false;  // a ShortValueEntry
    std::string component;
    int valuePos = 0;  // first value byte (value entries)
    int valueLen = 0;
    int end = 0;  // position after the entry
};

// Decodes the entry at pos, which must lie wholly at or before limit (at most
// 502). False, with the reason in why, when it does not.
inline bool DecodeEntry(const Block& b, int pos, int limit, Entry& e, std::string& why) {
    if (pos < 1 || pos > limit) {
        why = "an entry outside the used area at position " + std::to_string(pos);
        return false;
    }
    e = Entry{};
    e.tag = b.at(pos);
    const int type = e.tag >> 6;
    const int low = e.tag & 0x3F;
    int p = pos + 1;
    auto takeComponent = [&](int len) {
        if (p + len - 1 > limit) return false;
        for (int i = 0; i < len; ++i) e.component.push_back(static_cast<char>(b.at(p + i)));
        p += len;
        return true;
    };
    auto takeValue = [&]() {
        if (p > limit) return false;
        e.valueLen = b.at(p);
        e.valuePos = p + 1;
        p += 1 + e.valueLen;
        return p - 1 <= limit;
    };
    bool ok = true;
    switch (type) {
        case 0:
            e.kind = EntryKind::Value;
            ok = takeComponent(low) && takeValue();
            break;
        case 1:
            e.kind = EntryKind::Value;
            e.shortForm = true;
            e.component.push_back(static_cast<char>(low));
            ok = takeValue();
            break;
        case 2:
            e.kind = EntryKind::Mark;
            ok = takeComponent(low);
            break;
        default:
            e.kind = low == 0 ? EntryKind::Closer : EntryKind::Opener;
            ok = takeComponent(low);
            break;
    }
    if (!ok) {
        why = "an entry running past the used area at position " + std::to_string(pos);
        return false;
    }
    e.end = p;
    return true;
}

}  // namespace vellumar::check_decode
