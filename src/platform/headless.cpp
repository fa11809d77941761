#include "platform/headless.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace vellumar {

namespace {

struct NamedKey {
    const char* name;
    KeyEvent key;
};

constexpr NamedKey NamedKeys[] = {
    {"Enter", {13, 0x1C}},
    {"Esc", {27, 0x01}},
    {"Tab", {9, 0x0F}},
    {"ShiftTab", {0, 0x0F}},
    {"Backspace", {8, 0x0E}},
    {"F1", {0, 0x3B}},
    {"F2", {0, 0x3C}},
    {"F3", {0, 0x3D}},
    {"F4", {0, 0x3E}},
    {"F5", {0, 0x3F}},
    {"F6", {0, 0x40}},
    {"F7", {0, 0x41}},
    {"F8", {0, 0x42}},
    {"F9", {0, 0x43}},
    {"F10", {0, 0x44}},
    {"Home", {0, 0x47}},
    {"Up", {0, 0x48}},
    {"PgUp", {0, 0x49}},
    {"Left", {0, 0x4B}},
    {"Right", {0, 0x4D}},
    {"End", {0, 0x4F}},
    {"Down", {0, 0x50}},
    {"PgDn", {0, 0x51}},
    {"Ins", {0, 0x52}},
    {"Del", {0, 0x53}},
    {"Ctrl+Left", {0, 0x73}},
    {"Ctrl+Right", {0, 0x74}},
    {"Ctrl+End", {0, 0x75}},
    {"Ctrl+PgDn", {0, 0x76}},
    {"Ctrl+Home", {0, 0x77}},
    {"Ctrl+PgUp", {0, 0x84}},
    {"Ctrl+Up", {0, 0x90}},
    {"Ctrl+Down", {0, 0x96}},
    {"Ctrl+Del", {0, 0x9D}},
    {"GreyPlus", {'+', key::ScanGreyPlus}},
    {"{", {'{', 0x1A}},
};

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The key of a {Name}; throws std::invalid_argument for a name it does not know.
KeyEvent NamedKeyEvent(std::string_view name) {
    for (const NamedKey& k : NamedKeys)
        if (SameName(name, k.name)) return k.key;
    // Alt+letter gives no character and the scan code of the letter key;
    // Ctrl+letter gives the control character of the letter.
    if (name.size() == 6 && std::isalpha(static_cast<unsigned char>(name[5]))) {
        const auto letter =
            static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(name[5])));
        if (SameName(name.substr(0, 5), "Ctrl+")) return CharacterKey(letter - 'a' + 1);
    }
    if (name.size() == 5 && SameName(name.substr(0, 4), "Alt+"))
        if (auto k = AltLetterKey(name[4])) return *k;
    throw std::invalid_argument("unknown key name {" + std::string(name) + "}");
}

}  // namespace

std::vector<KeyEvent> ParseKeyScript(std::string_view script) {
    std::vector<KeyEvent> keys;
    std::size_t pos = 0;
    while (pos < script.size()) {
        if (script[pos] == '{') {
            // "{{}" is a literal brace: the name runs to the first '}' after
            // at least one character.
            const std::size_t close = script.find('}', pos + 2);
            if (close == std::string_view::npos)
                throw std::invalid_argument("unterminated key name in script");
            const std::string_view name = script.substr(pos + 1, close - pos - 1);
            pos = close + 1;
            if (SameName(name, "Snap"))
                keys.push_back(KeyEvent{0, 0});
            else if (SameName(name, "Wait"))
                keys.push_back(WaitMarker);
            else
                keys.push_back(NamedKeyEvent(name));
            continue;
        }
        const std::size_t start = pos;
        const auto cp = cp437::DecodeUtf8(script, pos);
        const auto byte = cp ? cp437::FromUnicode(*cp) : std::nullopt;
        if (!byte)
            throw std::invalid_argument("script character without a code page 437 form: " +
                                        std::string(script.substr(start, pos - start)));
        // A glyph typed as its Unicode form comes from Alt and the numeric pad: no scan code.
        keys.push_back(*cp < 128 ? CharacterKey(*byte) : KeyEvent{*byte, 0});
    }
    return keys;
}

void HeadlessConsole::pushKeys(std::string_view script) {
    // Parse everything first so a bad script queues nothing.
    for (KeyEvent e : ParseKeyScript(script)) {
        Item item;
        item.key = e;
        item.snap = e == KeyEvent{0, 0};
        item.wait = e == WaitMarker;
        queue_.push_back(item);
    }
}

void HeadlessConsole::pushKey(KeyEvent e) {
    queue_.push_back(Item{e, false, false});
}

void HeadlessConsole::tone(int divisor) {
    tones_.push_back(divisor);
}

KeyEvent HeadlessConsole::readKey() {
    // A snapshot marker keeps the screen as it stands now, while the program
    // waits for the key that follows it.
    while (!queue_.empty() && (queue_.front().snap || queue_.front().wait)) {
        if (queue_.front().snap) snapshots_.push_back(text());
        queue_.pop_front();
    }
    if (queue_.empty()) throw ScriptEnded{};
    const KeyEvent e = queue_.front().key;
    queue_.pop_front();
    return e;
}

bool HeadlessConsole::keyWaiting() {
    // Keys behind a {Wait} marker are typed only once the program reads a key.
    for (const Item& i : queue_) {
        if (i.wait) return false;
        if (!i.snap) return true;
    }
    return false;
}

void HeadlessConsole::flushKeys() {
    // Snapshot markers are no key presses and stay.
    // Only the keys typed so far go: those before the first {Wait} marker.
    auto firstWait = std::find_if(queue_.begin(), queue_.end(), [](const Item& i) { return i.wait; });
    queue_.erase(std::remove_if(queue_.begin(), firstWait, [](const Item& i) { return !i.snap; }),
                 firstWait);
}

std::size_t HeadlessConsole::keysLeft() const {
    return static_cast<std::size_t>(
        std::count_if(queue_.begin(), queue_.end(), [](const Item& i) { return !i.snap && !i.wait; }));
}

}  // namespace vellumar
