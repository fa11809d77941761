// Tuple keys of the keyed store (HBAM). A key is a sequence of components,
// each a length byte from 1 to 63 followed by its bytes; a trailing zero byte
// after the last component marks that component as a level. The std::string
// holds exactly these bytes (its size is the key's length, at most 255).
// Key builds keys so that nobody assembles length bytes by hand; the free
// functions split, check and compare keys and components.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumar {

inline constexpr int MaxComponentLength = 63;
inline constexpr int MaxKeyLength = 255;
inline constexpr int MaxValueLength = 255;

// Builds a key component by component. A component that is empty or longer
// than 63 bytes, or a key that would exceed 255 bytes, makes the key invalid
// (valid() false); the store refuses invalid keys as an internal error.
class Key {
  public:
    Key() = default;
    // Starts from the bytes of an existing key (its validity is checked).
    explicit Key(std::string bytes);

    // Appends a one-byte component (byte 0..255).
    Key& add(int byte);
    // Appends a component holding the text (1 to 63 bytes).
    Key& add(std::string_view text);
    Key& add(const char* text) { return add(std::string_view(text)); }
    // Appends a component made of a big-endian 16-bit number (2 bytes).
    Key& addWord(std::uint16_t word);
    // Appends every component of another key (which must not end in a level marker).
    Key& append(const std::string& key);
    // Ends the key with the level marker: the last component names a level.
    Key& level();

    bool valid() const { return valid_; }
    const std::string& bytes() const { return bytes_; }
    operator const std::string&() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::string bytes_;
    bool valid_ = true;
    bool closed_ = false;
};

// One component: its length byte followed by the text. A text that is empty or
// longer than 63 bytes gives an empty string (no component).
std::string MakeComponent(std::string_view text);

// The components of a well-formed key, without their length bytes. levelMarker
// (when given) tells whether the key ends with the level marker.
struct SplitResult {
    bool ok = false;  // false when the key is malformed
    std::vector<std::string> components;
    bool levelMarker = false;
};
SplitResult SplitKey(const std::string& key);

// True when the bytes form a key: 1 or more components of 1..63 bytes, an
// optional final zero byte, at most 255 bytes in all.
bool IsValidKey(const std::string& key);

// Compares two components as unsigned byte strings, a prefix first: <0, 0, >0.
inline int CompareComponents(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n) {
        auto x = static_cast<unsigned char>(a[0]), y = static_cast<unsigned char>(b[0]);
        if (x != y) return x < y ? -1 : 1;
        for (std::size_t i = 1; i < n; ++i) {
            x = static_cast<unsigned char>(a[i]);
            y = static_cast<unsigned char>(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace vellumar
