// The menu table and menu driver, the one-line editor and the dialogues of the
// bottom lines (MENUDRVR). Menus are shown on row 24 (menu 22, the colours, on
// rows 23 and 24); the prompt line is row 24 and the message line row 23.
// Labels and texts are code page 437 bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "screen/screen.h"
#include "ui/key_reader.h"

namespace vellumar {

// The number of menus in the table (numbered 0 to 39; 20 and 30 are empty).
inline constexpr int MenuCount = 40;
// The labels of a menu, entry 1 first.
const std::vector<std::string>& MenuLabels(int menu);
// The one-row menu line for the labels: each label after a separator "  _ ",
// or " _ " or " _" when the wider one would not fit 80 columns; the line is cut
// at 80 characters. markers receives the column of each entry's "_".
std::string MenuLine(const std::vector<std::string>& labels, std::vector<int>& markers);

// Settings and results of EditLine that callers change around a call and put back.
struct EditSettings {
    bool EditFromStart = true;   // start on the first cell, else at EditLastCol
    bool EditKeepField = false;  // leave the field as painted instead of repainting it
    bool EditF2Exits = false;    // F2 ends editing (with the result false)
    int EditLastKey = 0;         // the key that ended the last edit
    int EditLastCol = 0;         // the screen column of the cursor at that moment
};

class Menus {
  public:
    Menus(Console& console, Screen& screen, KeyReader& keys)
        : console_(console), screen_(screen), keys_(keys) {}

    // Draws the menu's entries on row 24 (attribute 6) and loads its labels.
    void ShowMenu(int menu);
    // Shows and runs the menu; returns the chosen entry (from 1), 0 for Esc.
    // Row 24 is cleared on leaving (for menu 22 row 23 is left to the caller).
    int RunMenu(int menu);
    // The labels of the menu loaded last.
    const std::vector<std::string>& LoadedLabels() const { return labels_; }

    // Edits text in place in a field of maxLength cells (at most 80) at (row,
    // column) painted in attr + 8 with "·" fillers. True when editing ended with
    // Enter or F10; false for Esc, and for F2 when EditF2Exits is set. With
    // digitsOnly only blanks and 0 to 9 are taken.
    bool EditLine(int maxLength, std::string& text, int row, int column, std::uint8_t attr,
                  bool digitsOnly);
    EditSettings edit;

    // Row 24 (ShowPrompt) cleared, or row 23 (ShowMessage) redrawn as the rule;
    // a non-empty text is trimmed, framed by blanks and written in attribute 14
    // from column 3 (or far enough left to fit). The empty text just clears.
    void ShowPrompt(std::string_view text);
    void ShowMessage(std::string_view text);
    // Asks on row 24: true for Enter or F10, false for Esc; other keys beep.
    bool Confirm(std::string_view text);
    // For long loops: true when Esc was waiting (then "(Please wait)" is
    // prompted); any other waiting key is dropped with a beep.
    bool CheckCancel();

  private:
    void load(int menu);
    void highlight(int entry);
    void highlightTwoRow(int entry);
    void paintField(const std::string& text, int maxLength, int row, int column, std::uint8_t attr);
    void showLine(int row, std::string_view text);

    Console& console_;
    Screen& screen_;
    KeyReader& keys_;
    std::vector<std::string> labels_;
    std::vector<int> markers_;     // marker column of each loaded entry
    std::vector<int> markerRows_;  // marker row of each entry (two-row menu)
    int current_ = 0;              // highlighted entry, 0 for none
};

}  // namespace vellumar
