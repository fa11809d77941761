/*
 * Fills a table from ASCII code to scan code at compile time; the functions below read it to build
 * key events for typed characters and Alt+letter.
 */
#include "platform/keyboard.h"

#include <array>

namespace vellumar {

namespace {

// Each string follows one row of keys, so scan codes count up from its first: 'e', third from
// 0x10, gets 0x12. Ctrl+letter copies the letter's entry, so the rows must be filled in before
// that loop.
constexpr std::array<std::uint8_t, 128> AsciiScan = [] {
    std::array<std::uint8_t, 128> t{};
    const auto set = [&t](const char* chars, std::uint8_t first) {
        for (int i = 0; chars[i] != 0; ++i) t[static_cast<unsigned char>(chars[i])] = first + i;
    };
    set("1234567890-=", 0x02);
    set("!@#$%^&*()_+", 0x02);
    set("qwertyuiop[]", 0x10);
    set("QWERTYUIOP{}", 0x10);
    set("asdfghjkl;'`", 0x1E);
    set("ASDFGHJKL:\"~", 0x1E);
    set("\\zxcvbnm,./", 0x2B);
    set("|ZXCVBNM<>?", 0x2B);
    t[' '] = 0x39;
    t[8] = 0x0E;
    t[9] = 0x0F;
    t[10] = 0x1C;  // Ctrl+Enter
    t[13] = 0x1C;
    t[27] = 0x01;
    t[127] = 0x0E;  // Ctrl+Backspace
    // The other control characters come from Ctrl and a letter key.
    for (int c = 1; c <= 26; ++c)
        if (c != 8 && c != 9 && c != 10 && c != 13) t[c] = t['a' + c - 1];
    return t;
}();

}  // namespace

KeyEvent CharacterKey(std::uint8_t ch) {
    // The table ends at 127, so higher bytes must not index it.
    return KeyEvent{ch, ch < 128 ? AsciiScan[ch] : std::uint8_t{0}};
}

std::optional<KeyEvent> AltLetterKey(char letter) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'z') return std::nullopt;
    return KeyEvent{0, AsciiScan[static_cast<unsigned char>(letter)]};
}

}  // namespace vellumar
