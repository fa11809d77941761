// The text screen and keyboard: an 80 x 25 grid of character/attribute cells
// (code page 437 bytes, text-mode colour attributes), a cursor with a shape,
// the speaker, and a queue of key presses. Two implementations: the ncursesw
// terminal and the headless console used by tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/keys.h"

namespace vellumar {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

enum class CursorShape { Hidden = 0, Underline = 1, HalfBlock = 2 };

class Console {
  public:
    static constexpr int Rows = 25;
    static constexpr int Cols = 80;

    virtual ~Console() = default;

    // Cell access. Writes outside the grid are ignored; reads outside give a blank.
    void put(int row, int col, std::uint8_t ch, std::uint8_t attr);
    void putChar(int row, int col, std::uint8_t ch);  // keeps the attribute
    void putAttr(int row, int col, std::uint8_t attr);
    Cell cell(int row, int col) const;

    void setCursor(int row, int col);
    int cursorRow() const { return cursorRow_; }
    int cursorCol() const { return cursorCol_; }
    void setCursorShape(CursorShape shape) { cursorShape_ = shape; }
    CursorShape cursorShape() const { return cursorShape_; }

    // True for a colour adapter, false for a monochrome one.
    virtual bool colour() const { return true; }

    // Makes the grid visible (the terminal draws what changed; headless does nothing).
    virtual void present() {}

    // One tone of the speaker for the given timer divisor (1193182 Hz / divisor).
    virtual void tone(int divisor) = 0;

    // Blocks until a key press is available and removes it.
    virtual KeyEvent readKey() = 0;
    // True when a key press is waiting; does not remove it.
    virtual bool keyWaiting() = 0;
    // Discards every waiting key press.
    virtual void flushKeys() = 0;

    // The screen as 25 lines of text (code page 437 shown as UTF-8), for tests and logs.
    std::string text() const;
    std::string rowText(int row) const;

  protected:
    std::array<std::array<Cell, Cols>, Rows> grid_{};
    int cursorRow_ = 0;
    int cursorCol_ = 0;
    CursorShape cursorShape_ = CursorShape::Underline;
};

}  // namespace vellumar
