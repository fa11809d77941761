// Screen services (MISC): the drawing operations every screen uses over the
// 80 x 25 console. Text is code page 437 bytes; attributes are text-mode colour
// bytes. Writes that fall outside the grid are dropped (a text never wraps to
// the next row). Row 0 is the title line, rows 1 and 23 carry rules, rows 2 to
// 22 are the work area, row 24 the prompt and menu line.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace vellumar {

// The origin of the document window of the browse and layout screens: the
// document row shown just above the window and the column just left of it.
// Document position (r, c), both from 1, appears on screen row r - topRow + 1
// and column c - leftColumn - 1.
struct WindowOrigin {
    int topRow = 0;
    int leftColumn = 0;
};

// A rectangle of cells copied out of the screen, rows top..bottom and columns
// left..right inclusive, row by row.
struct SavedRect {
    int top = 0;
    int left = 0;
    int bottom = -1;
    int right = -1;
    std::vector<Cell> cells;
};

class Screen {
  public:
    // Attributes used throughout the program.
    static constexpr std::uint8_t WorkAttr = 3;
    static constexpr std::uint8_t FrameAttr = 6;
    static constexpr std::uint8_t HighlightAttr = 14;
    // The rows of the document window.
    static constexpr int WindowFirstRow = 2;
    static constexpr int WindowLastRow = 22;

    explicit Screen(Console& console) : console_(console) {}

    Console& console() { return console_; }
    // True for a colour adapter, false for a monochrome one (fixed at ScreenInit).
    bool ColourAdapter() const { return colourAdapter_; }

    // Remembers the cursor shape (restored by ScreenRestore) and the adapter kind.
    void ScreenInit();
    void ScreenRestore();

    // 0 hidden, 1 normal underline, 2 half block.
    void SetCursorShape(int kind);
    void SetCursor(int row, int column);

    // Scrolls the window rows top..bottom, columns left..right by the given
    // number of lines; the lines brought in are blanks in attr. 0 lines, or at
    // least the window's height, clears the whole window with attr.
    void ScrollUp(int lines, int top, int left, int bottom, int right, std::uint8_t attr);
    void ScrollDown(int lines, int top, int left, int bottom, int right, std::uint8_t attr);

    // Fills rows top..bottom with blanks in attr.
    void ClearRows(int top, int bottom, std::uint8_t attr);

    // Writes the text from (row, column) in attr.
    void PutText(std::uint8_t attr, int row, int column, std::string_view text);
    // Writes the characters of the text, keeping the attributes on screen.
    void PutChars(int row, int column, std::string_view text);
    // Sets attr on count cells from (row, column), keeping the characters.
    void SetAttributes(std::uint8_t attr, int row, int column, int count);

    // The same at document position (row, column), clipped to screen rows 2 to
    // 22 and columns 0 to 79: a row outside the window draws nothing, a text
    // starting left of the window is cut at its left edge.
    void PutTextInWindow(const WindowOrigin& window, std::uint8_t attr, int row, int column,
                         std::string_view text);
    void PutCharsInWindow(const WindowOrigin& window, int row, int column, std::string_view text);
    void SetAttributesInWindow(const WindowOrigin& window, std::uint8_t attr, int row, int column,
                               int count);

    // Copies the cells of rows top..bottom, columns left..right; RestoreRect
    // puts them back where they came from.
    SavedRect SaveRect(int top, int left, int bottom, int right) const;
    void RestoreRect(const SavedRect& saved);

    // 80 x "─" in attribute 6 on the row.
    void DrawRule(int row);
    // Clears the screen in attribute 3, gives rows 0 and 24 attribute 6, writes
    // the title centred on row 0 (column (80 - length) / 2) in attribute 6 and
    // draws rules on rows 1 and 23.
    void ShowTitleFrame(std::string_view title);
    // Row 0, column 72, attribute 6: "       ", "  Pg ↓ ", "  Pg ↑ " or "  Pg ↕ ".
    void ShowPageIndicator(bool canPageUp, bool canPageDown);
    // Save and restore the 7 cells at row 0, columns 72 to 78.
    void SaveTopRight();
    void RestoreTopRight();

    // One speaker tone for the timer divisor (1193182 Hz / divisor).
    void Tone(int divisor);
    // The warning sound: tones 2712, 3224 and 4066.
    void Beep();

  private:
    void Scroll(int lines, int top, int left, int bottom, int right, std::uint8_t attr, bool up);

    Console& console_;
    bool colourAdapter_ = true;
    CursorShape savedShape_ = CursorShape::Underline;
    std::array<Cell, 7> topRight_{};
};

}  // namespace vellumar
