// The headless console: the same 80 x 25 cell grid kept in memory, keys taken
// from a script, the screen printed as text. Tests and scripted runs use it.
//
// Key scripts: plain characters are typed as they stand (UTF-8 is taken back
// to code page 437); names in braces are keys: {Enter} {Esc} {Tab} {ShiftTab}
// {Backspace} {F1}..{F10} {Home} {End} {PgUp} {PgDn} {Up} {Down} {Left}
// {Right} {Ins} {Del} {Ctrl+Up} {Ctrl+Down} {Ctrl+Left} {Ctrl+Right}
// {Ctrl+Home} {Ctrl+End} {Ctrl+PgUp} {Ctrl+PgDn} {Ctrl+Del} {Alt+X} (X a
// letter) {Ctrl+X} (X a letter: its control character) {GreyPlus} {{} (a
// literal brace); names are matched without regard to case. Each key gives
// the event a PC keyboard gives (see platform/keyboard.h for characters).
// {Snap} is no key: when the key after it is read, the screen as it was at
// that moment is kept as a snapshot (a {Snap} at the end keeps the screen
// at the read that finds the script empty). {Wait} is no key either: keys
// after it are not yet typed while the program works (keyWaiting is false,
// so a long job's Esc poll does not take them); they arrive when the program
// next reads a key. Keys without a {Wait} before them count as typed ahead.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace vellumar {

// Thrown by HeadlessConsole::readKey when the script has no keys left; the
// program's main loop ends there (it is neither an Abort nor a std::exception).
struct ScriptEnded {};

// What ParseKeyScript gives for {Wait}: an event no keyboard produces.
inline constexpr KeyEvent WaitMarker{0, 0xFF};

class HeadlessConsole : public Console {
  public:
    explicit HeadlessConsole(bool colour = true) : colour_(colour) {}

    // Appends the keys of a script. Throws std::invalid_argument (and queues
    // nothing) for an unknown {Name}, an unclosed brace or a character
    // without a code page 437 form.
    void pushKeys(std::string_view script);
    void pushKey(KeyEvent e);

    bool colour() const override { return colour_; }
    void tone(int divisor) override;
    KeyEvent readKey() override;
    bool keyWaiting() override;
    // Drops the queued keys; {Snap} markers stay.
    void flushKeys() override;

    // Screens kept by {Snap}, oldest first (each as Console::text()).
    const std::vector<std::string>& snapshots() const { return snapshots_; }
    // Number of tone() calls so far, and the divisors in order.
    int toneCount() const { return static_cast<int>(tones_.size()); }
    const std::vector<int>& tones() const { return tones_; }
    // Keys still queued.
    std::size_t keysLeft() const;

  private:
    struct Item {
        KeyEvent key;
        bool snap = false;  // a snapshot marker, no key
        bool wait = false;  // a {Wait} marker, no key
    };
    bool colour_;
    std::deque<Item> queue_;
    std::vector<std::string> snapshots_;
    std::vector<int> tones_;
};

// Parses one script into key events and snapshot markers ({Snap} gives a
// KeyEvent with ch = 0 and scan = 0). Exposed for tests.
std::vector<KeyEvent> ParseKeyScript(std::string_view script);

}  // namespace vellumar
