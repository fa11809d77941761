/*
 * Turns drawing requests into cell writes on the console's grid. The plain calls take screen
 * coordinates; the window calls take document coordinates, which Span first converts and clips to
 * the visible part. Writes change the grid only, and ScreenRestore is the one method here that
 * presents it, so other changes show at the console's next present. ScreenInit must run before
 * ScreenRestore, and SaveTopRight before RestoreTopRight, because each pair shares a saved member.
 */
#include "screen/screen.h"

#include <algorithm>

namespace vellumar {

namespace {
constexpr std::uint8_t RuleChar = 0xC4;  // "─"

// Any kind other than 0 and 2, negative ones included, gives the underline.
CursorShape ShapeOf(int kind) {
    switch (kind) {
        case 0:
            return CursorShape::Hidden;
        case 2:
            return CursorShape::HalfBlock;
        default:
            return CursorShape::Underline;
    }
}
}  // namespace

void Screen::ScreenInit() {
    savedShape_ = console_.cursorShape();
    colourAdapter_ = console_.colour();
}

// The present() is needed because TerminalConsole hands the cursor shape to the terminal there.
void Screen::ScreenRestore() {
    console_.setCursorShape(savedShape_);
    console_.present();
}

void Screen::SetCursorShape(int kind) {
    console_.setCursorShape(ShapeOf(kind));
}

void Screen::SetCursor(int row, int column) {
    console_.setCursor(row, column);
}

// The rectangle is first clipped to the screen, and one left empty changes nothing. Rows that no
// source row fills become blanks in attr: scrolling rows 5 to 9 up by 2 copies rows 7 to 9 onto 5
// to 7 and blanks 8 and 9.
void Screen::Scroll(int lines, int top, int left, int bottom, int right, std::uint8_t attr,
                    bool up) {
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, Console::Rows - 1);
    right = std::min(right, Console::Cols - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    // Zero, negative or too large a count becomes the full height, which puts every source row
    // outside and so clears the rectangle.
    if (lines <= 0 || lines >= height) lines = height;
    for (int i = 0; i < height; ++i) {
        // Walk away from the side the lines move towards so no source is overwritten first.
        const int row = up ? top + i : bottom - i;
        const int source = up ? row + lines : row - lines;
        const bool inside = up ? source <= bottom : source >= top;
        for (int c = left; c <= right; ++c) {
            const Cell cell = inside ? console_.cell(source, c) : Cell{' ', attr};
            console_.put(row, c, cell.ch, cell.attr);
        }
    }
}

void Screen::ScrollUp(int lines, int top, int left, int bottom, int right, std::uint8_t attr) {
    Scroll(lines, top, left, bottom, right, attr, true);
}

void Screen::ScrollDown(int lines, int top, int left, int bottom, int right, std::uint8_t attr) {
    Scroll(lines, top, left, bottom, right, attr, false);
}

void Screen::ClearRows(int top, int bottom, std::uint8_t attr) {
    for (int r = top; r <= bottom; ++r)
        for (int c = 0; c < Console::Cols; ++c) console_.put(r, c, ' ', attr);
}

// Nothing is clipped here: a column past the right edge goes to the console as it is.
void Screen::PutText(std::uint8_t attr, int row, int column, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        console_.put(row, column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attr);
}

void Screen::PutChars(int row, int column, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        console_.putChar(row, column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]));
}

void Screen::SetAttributes(std::uint8_t attr, int row, int column, int count) {
    for (int i = 0; i < count; ++i) console_.putAttr(row, column + i, attr);
}

namespace {
// Screen position of a document position and the part of a run of count cells
// that lies inside the window: first index and end index into the run.
struct WindowSpan {
    int row = 0;
    int column = 0;
    int first = 0;
    int end = 0;
};

// Document row topRow lands on screen row 1, and column leftColumn + 1 on screen column 0. With
// leftColumn 10, a run of 8 at column 6 starts at screen column -5, so first is 5 and end is 8:
// its last three cells show.
WindowSpan Span(const WindowOrigin& window, int row, int column, int count) {
    WindowSpan s;
    s.row = row - window.topRow + 1;
    s.column = column - window.leftColumn - 1;
    // first and end are both still 0 here, so the callers' loops do nothing.
    if (s.row < Screen::WindowFirstRow || s.row > Screen::WindowLastRow) return s;
    s.first = std::max(0, -s.column);
    // The outer max keeps end from falling below first when the run lies wholly left of the
    // window.
    s.end = std::max(s.first, std::min(count, Console::Cols - s.column));
    return s;
}
}  // namespace

void Screen::PutTextInWindow(const WindowOrigin& window, std::uint8_t attr, int row, int column,
                             std::string_view text) {
    const WindowSpan s = Span(window, row, column, static_cast<int>(text.size()));
    for (int i = s.first; i < s.end; ++i)
        console_.put(s.row, s.column + i, static_cast<std::uint8_t>(text[i]), attr);
}

void Screen::PutCharsInWindow(const WindowOrigin& window, int row, int column,
                              std::string_view text) {
    const WindowSpan s = Span(window, row, column, static_cast<int>(text.size()));
    for (int i = s.first; i < s.end; ++i)
        console_.putChar(s.row, s.column + i, static_cast<std::uint8_t>(text[i]));
}

void Screen::SetAttributesInWindow(const WindowOrigin& window, std::uint8_t attr, int row,
                                   int column, int count) {
    const WindowSpan s = Span(window, row, column, count);
    for (int i = s.first; i < s.end; ++i) console_.putAttr(s.row, s.column + i, attr);
}

// Cells are stored row by row, left to right; RestoreRect relies on that order.
SavedRect Screen::SaveRect(int top, int left, int bottom, int right) const {
    SavedRect saved{top, left, bottom, right, {}};
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) saved.cells.push_back(console_.cell(r, c));
    return saved;
}

// Stops writing when the saved cells run out, even if the bounds describe a larger rectangle.
void Screen::RestoreRect(const SavedRect& saved) {
    std::size_t i = 0;
    for (int r = saved.top; r <= saved.bottom; ++r)
        for (int c = saved.left; c <= saved.right && i < saved.cells.size(); ++c, ++i)
            console_.put(r, c, saved.cells[i].ch, saved.cells[i].attr);
}

void Screen::DrawRule(int row) {
    for (int c = 0; c < Console::Cols; ++c) console_.put(row, c, RuleChar, FrameAttr);
}

void Screen::ShowTitleFrame(std::string_view title) {
    // Must come first, since it resets the attributes of all rows, the two frame rows included.
    ClearRows(0, Console::Rows - 1, WorkAttr);
    SetAttributes(FrameAttr, 0, 0, Console::Cols);
    SetAttributes(FrameAttr, 24, 0, Console::Cols);
    const int length = static_cast<int>(title.size());
    // A 20-character title starts at column 30; one wider than the screen starts at column 0.
    PutText(FrameAttr, 0, std::max(0, (Console::Cols - length) / 2), title);
    DrawRule(1);
    DrawRule(23);
}

void Screen::ShowPageIndicator(bool canPageUp, bool canPageDown) {
    static constexpr std::string_view Texts[4] = {"       ", "  Pg \x19 ", "  Pg \x18 ",
                                                  "  Pg \x12 "};
    // Up counts 2 and down 1, so both together pick entry 3. All the texts are seven cells wide,
    // so each fully covers the one before it.
    PutText(FrameAttr, 0, 72, Texts[(canPageUp ? 2 : 0) + (canPageDown ? 1 : 0)]);
}

// Keeps columns 72 to 78 of the top row, the cells ShowPageIndicator writes. There is one slot, so
// a second save replaces the first.
void Screen::SaveTopRight() {
    for (int i = 0; i < 7; ++i) topRight_[i] = console_.cell(0, 72 + i);
}

void Screen::RestoreTopRight() {
    for (int i = 0; i < 7; ++i) console_.put(0, 72 + i, topRight_[i].ch, topRight_[i].attr);
}

void Screen::Tone(int divisor) {
    console_.tone(divisor);
}

void Screen::Beep() {
    Tone(2712);
    Tone(3224);
    Tone(4066);
}

}  // namespace vellumar
