// The terminal console: the 80 x 25 cell grid drawn with ncursesw in the
// terminal the program runs in, keys read from it as PC keyboard events.
//
// Promises: each cell's CP437 byte is shown as its Unicode glyph with the
// colours of its attribute (16 colours where the terminal has them; with 8 a
// bright foreground is bold; without colour the monochrome adapter); Enter,
// Esc, function, cursor and the named Ctrl and Alt+letter keys arrive as the
// BIOS reports them; Ctrl+C and Ctrl+Break never interrupt (they empty the
// key buffer); a terminal smaller than 80 x 25 shows a notice and takes no
// keys until it is large enough. SIGTERM and SIGHUP are noted when they
// arrive and acted on at the next key poll (readKey, keyWaiting): the
// termination callback runs, the terminal is restored and the program exits
// with status 0. Only one TerminalConsole may exist at a time.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace vellumar {

// The text cut into lines of at most `width` characters, broken at blanks
// (a word longer than the width is cut); the notice a terminal too small for
// the screen shows, wrapped so that none of it is lost.
std::vector<std::string> WrapNotice(const std::string& text, int width);

class TerminalConsole : public Console {
  public:
    // Takes over the terminal (locale, raw keys, no echo, keypad, colours).
    // Throws std::runtime_error when standard input/output is no terminal.
    TerminalConsole();
    // Restores the terminal.
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    bool colour() const override { return colour_; }
    // Draws the cells that changed since the last present, and the cursor.
    void present() override;
    // Rings the terminal bell, at most once in 150 ms (a beep's three tones ring once).
    void tone(int divisor) override;
    // Shows the screen and waits for a key press.
    KeyEvent readKey() override;
    bool keyWaiting() override;
    void flushKeys() override;

    // Called when SIGTERM or SIGHUP asks the program to end, before the
    // terminal is restored (the application writes its data back there).
    void setTerminationCallback(std::function<void()> callback) {
        onTerminate_ = std::move(callback);
    }

    // Gives the terminal back (as at exit); the console draws nothing after it.
    void restore();

  private:
    std::optional<KeyEvent> fetch(int timeoutMs);
    std::optional<KeyEvent> decodeFunctionKey(int code);
    void checkTermination();
    void checkSize();
    void drawCell(int row, int col, Cell c);
    void initColours();
    int pairOf(std::uint8_t attr, unsigned& extra) const;

    void* screen_ = nullptr;  // the ncurses SCREEN
    bool active_ = false;
    bool colour_ = false;
    bool sixteen_ = false;  // 16 colours in 256 pairs, else 8 x 8 pairs
    bool tooSmall_ = false;
    bool redrawAll_ = true;
    int shownCursor_ = -1;  // the curs_set value last given
    std::array<std::array<Cell, Cols>, Rows> shown_{};
    std::optional<KeyEvent> pending_;       // the key keyWaiting has looked at
    std::map<int, KeyEvent> extendedKeys_;  // ncurses key codes of Ctrl combinations
    std::chrono::steady_clock::time_point lastBell_{};
    std::chrono::steady_clock::time_point lastPresent_{};
    std::function<void()> onTerminate_;
};

}  // namespace vellumar
