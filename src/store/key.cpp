/*
 * Builds length-prefixed keys and takes them apart again, with SplitKey as the one parser behind
 * the constructor, append and IsValidKey. Once a Key has turned invalid no builder call makes it
 * valid again, so a chain of calls needs a single valid() check at its end.
 */
#include "store/key.h"

namespace vellumar {

Key::Key(std::string bytes) : bytes_(std::move(bytes)) {
    SplitResult s = SplitKey(bytes_);
    valid_ = s.ok;
    closed_ = s.levelMarker;
}

Key& Key::add(std::string_view text) {
    // The length byte counts too: at 250 bytes a 4-byte text still fits (255), a 5-byte one does
    // not. A refused text leaves the bytes as they were.
    if (closed_ || text.empty() || text.size() > MaxComponentLength ||
        bytes_.size() + 1 + text.size() > MaxKeyLength) {
        valid_ = false;
        return *this;
    }
    bytes_.push_back(static_cast<char>(text.size()));
    bytes_.append(text);
    return *this;
}

Key& Key::add(int byte) {
    if (byte < 0 || byte > 255) {
        valid_ = false;
        return *this;
    }
    char c = static_cast<char>(byte);
    return add(std::string_view(&c, 1));
}

Key& Key::addWord(std::uint16_t word) {
    // High byte first, so that byte order is number order: 0x00FF sorts before 0x0100.
    char w[2] = {static_cast<char>(word >> 8), static_cast<char>(word & 0xFF)};
    return add(std::string_view(w, 2));
}

Key& Key::append(const std::string& key) {
    SplitResult s = SplitKey(key);
    if (!s.ok || s.levelMarker) {
        valid_ = false;
        return *this;
    }
    // The components are copies, so a key may be appended to itself.
    for (const auto& c : s.components) add(c);
    return *this;
}

Key& Key::level() {
    if (closed_ || bytes_.empty() || bytes_.size() + 1 > MaxKeyLength) {
        valid_ = false;
        return *this;
    }
    bytes_.push_back('\0');
    closed_ = true;
    return *this;
}

std::string MakeComponent(std::string_view text) {
    if (text.empty() || text.size() > MaxComponentLength) return {};
    std::string out(1, static_cast<char>(text.size()));
    out.append(text);
    return out;
}

SplitResult SplitKey(const std::string& key) {
    SplitResult r;
    if (key.empty() || key.size() > MaxKeyLength) return r;
    std::size_t i = 0;
    // i stands on a length byte at each turn: 02 'A' 'B' 00 gives "AB", then i = 3 meets the
    // marker.
    while (i < key.size()) {
        auto len = static_cast<unsigned char>(key[i]);
        if (len == 0) {
            // The level marker: only after a component and only at the very end.
            if (r.components.empty() || i + 1 != key.size()) return r;
            r.levelMarker = true;
            break;
        }
        if (len > MaxComponentLength || i + 1 + len > key.size()) return r;
        r.components.emplace_back(key, i + 1, len);
        i += 1 + len;
    }
    r.ok = !r.components.empty();
    return r;
}

bool IsValidKey(const std::string& key) {
    return SplitKey(key).ok;
}

}  // namespace vellumar
