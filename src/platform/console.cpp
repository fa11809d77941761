/*
 * Every cell write and read passes one bounds test before it touches the shared grid, and the
 * screen's text form is built from those same cells, row by row, through the code page 437 table.
 */
#include "platform/console.h"

#include "platform/cp437.h"

namespace vellumar {

namespace {
bool Inside(int row, int col) {
    return row >= 0 && row < Console::Rows && col >= 0 && col < Console::Cols;
}
}  // namespace

void Console::put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    if (Inside(row, col)) grid_[row][col] = Cell{ch, attr};
}

void Console::putChar(int row, int col, std::uint8_t ch) {
    if (Inside(row, col)) grid_[row][col].ch = ch;
}

void Console::putAttr(int row, int col, std::uint8_t attr) {
    if (Inside(row, col)) grid_[row][col].attr = attr;
}

Cell Console::cell(int row, int col) const {
    return Inside(row, col) ? grid_[row][col] : Cell{};
}

void Console::setCursor(int row, int col) {
    cursorRow_ = row;
    cursorCol_ = col;
}

std::string Console::rowText(int row) const {
    std::string bytes;
    if (row < 0 || row >= Rows) return bytes;
    for (const Cell& c : grid_[row]) bytes.push_back(static_cast<char>(c.ch));
    // A cell holding byte 10 comes out as a glyph, not a line feed, so the breaks that text() adds
    // are the only ones in its result.
    return cp437::ToUtf8(bytes);
}

std::string Console::text() const {
    std::string out;
    for (int r = 0; r < Rows; ++r) {
        out += rowText(r);
        out += '\n';
    }
    return out;
}

}  // namespace vellumar
