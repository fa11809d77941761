/*
 * Draws and reads the one-line dialogues: an editable field, the message and prompt rows, a
 * yes-or-no question and a poll for Esc during long work. EditLine, Confirm and CheckCancel wait
 * for or take keys; the rest only paints. EditLine shares the edit state with its callers, reading
 * its options there and leaving the last cursor column and key behind.
 */
#include <algorithm>

#include "screen/text_utils.h"
#include "ui/menus.h"

namespace vellumar {

namespace {
constexpr char Filler = '\xFA';  // "·"
constexpr int PromptRow = 24;
constexpr int MessageRow = 23;
}  // namespace

// Pads to the full width, so each call also wipes what a longer text left. "AB" in a field of 5
// shows three fillers, which sets unused cells apart from typed blanks.
void Menus::paintField(const std::string& text, int maxLength, int row, int column,
                       std::uint8_t attr) {
    std::string cells = text.substr(0, static_cast<std::size_t>(maxLength));
    cells.resize(static_cast<std::size_t>(maxLength), Filler);
    screen_.PutText(static_cast<std::uint8_t>(attr + 8), row, column, cells);
}

// Edits text in place, so changes remain even when Esc ends the edit; a caller that wants the old
// value must keep a copy. Esc and F2 both return false and differ only in EditLastKey.
bool Menus::EditLine(int maxLength, std::string& text, int row, int column, std::uint8_t attr,
                     bool digitsOnly) {
    maxLength = std::clamp(maxLength, 1, 80);
    const int last = column + maxLength - 1;
    auto full = [&] { return static_cast<int>(text.size()) >= maxLength; };

    paintField(text, maxLength, row, column, attr);
    // The column left by an earlier field may lie outside this one, hence the clamp.
    int c = edit.EditFromStart ? column : std::clamp(edit.EditLastCol, column, last);
    screen_.SetCursor(row, c);

    int k = 0;
    for (;;) {
        k = keys_.GetKey();
        if (k == key::Enter || k == key::F10 || k == key::Esc || (k == key::F2 && edit.EditF2Exits))
            break;
        // p: the position in the text under the cursor, from 1.
        int p = c - column + 1;
        const int length = static_cast<int>(text.size());
        if (k == key::Left) {
            c = std::max(column, c - 1);
        } else if (k == key::Right) {
            ++c;
        } else if (k == key::Home || k == key::ShiftTab) {
            c = column;
        } else if (k == key::End) {
            c = column + length;
        } else if (k == key::CtrlDel) {
            if (length > p - 1) text.resize(static_cast<std::size_t>(p - 1));
        } else if (k == key::Del) {
            if (p <= length) text.erase(static_cast<std::size_t>(p - 1), 1);
        } else if (k == key::Backspace) {
            if (c > column) {
                // On the last cell of a full field the last character itself goes.
                if (!(full() && c == last)) --c;
                // In overwrite mode a character inside the text becomes a blank, so the rest keeps
                // its place; the last one is removed. Beyond the end only the cursor moves.
                p = c - column + 1;
                if (p <= length) {
                    if (p == length || keys_.InsertMode)
                        text.erase(static_cast<std::size_t>(p - 1), 1);
                    else
                        text[static_cast<std::size_t>(p - 1)] = ' ';
                }
            }
        } else if (k < 256 && k != key::Tab) {
            const bool taken = !digitsOnly || k == ' ' || (k >= '0' && k <= '9');
            if (taken) {
                // A cursor beyond the text is reached by filling with blanks: "AB" with X typed at
                // position 5 gives "AB  X". In a full field of 4, X at position 2 turns "ABCD"
                // into "AXBC" when inserting and "AXCD" when overwriting.
                const char ch = static_cast<char>(k);
                if (static_cast<int>(text.size()) < p - 1)
                    text.resize(static_cast<std::size_t>(p - 1), ' ');
                if (keys_.InsertMode) {
                    if (full()) text.resize(static_cast<std::size_t>(maxLength - 1));
                    if (p > static_cast<int>(text.size()))
                        text.push_back(ch);
                    else
                        text.insert(static_cast<std::size_t>(p - 1), 1, ch);
                } else {
                    if (static_cast<int>(text.size()) < p)
                        text.resize(static_cast<std::size_t>(p), ' ');
                    text[static_cast<std::size_t>(p - 1)] = ch;
                }
                ++c;
            }
        }
        // The branches above may step outside the field; this one clamp brings the cursor back.
        c = std::clamp(c, column, last);
        paintField(text, maxLength, row, column, attr);
        screen_.SetCursor(row, c);
    }

    edit.EditLastCol = c;
    edit.EditLastKey = k;
    // Repaints in the plain attribute, without fillers.
    if (!edit.EditKeepField) {
        screen_.PutText(attr, row, column, std::string(static_cast<std::size_t>(maxLength), ' '));
        screen_.PutText(attr, row, column, text.substr(0, static_cast<std::size_t>(maxLength)));
    }
    return k == key::Enter || k == key::F10;
}

void Menus::showLine(int row, std::string_view text) {
    std::string line = Trim(text);
    if (line.size() < 80) line.push_back(' ');
    if (line.size() < 80) line.insert(line.begin(), ' ');
    const int length = static_cast<int>(line.size());
    // A line too long for column 3 is moved left to end at the screen's edge: 78 characters start
    // at column 2.
    const int column = 3 + length <= 80 ? 3 : std::max(0, 80 - length);
    screen_.PutText(Screen::HighlightAttr, row, column, line);
}

void Menus::ShowPrompt(std::string_view text) {
    screen_.ClearRows(PromptRow, PromptRow, Screen::FrameAttr);
    if (!text.empty()) showLine(PromptRow, text);
}

void Menus::ShowMessage(std::string_view text) {
    screen_.DrawRule(MessageRow);
    if (!text.empty()) showLine(MessageRow, text);
}

// Keys other than Enter, F10 and Esc only beep. The prompt stays on the screen afterwards.
bool Menus::Confirm(std::string_view text) {
    ShowMessage("");
    ShowPrompt(text);
    screen_.SetCursorShape(1);
    screen_.SetCursor(PromptRow, 79);
    for (;;) {
        const int k = keys_.GetKey();
        if (k == key::Enter || k == key::F10) return true;
        if (k == key::Esc) return false;
        screen_.Beep();
    }
}

// Returns at once when no key is waiting, and otherwise uses up one key. Esc counts only with a
// nonzero scan code.
bool Menus::CheckCancel() {
    if (!console_.keyWaiting()) return false;
    const KeyEvent e = console_.readKey();
    if (e.ch == key::Esc && e.scan != 0) {
        ShowPrompt("(Please wait)");
        return true;
    }
    screen_.Beep();
    return false;
}

}  // namespace vellumar
