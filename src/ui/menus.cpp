/*
 * Draws a menu at the bottom of the screen and lets the user pick an entry with the keyboard.
 * RunMenu loads the labels, lays them out on one row, or on two for the colour menu, and moves the
 * highlight key by key until an entry is chosen or Esc gives 0. Labels, marker positions and the
 * highlighted entry are shared members, so loading has to come before any highlighting. An
 * Alt+letter reaches the loop as the letter followed by MenuPick, and chooses only when the letter
 * fits a single entry.
 */
#include "ui/menus.h"

#include <array>

namespace vellumar {

namespace {
constexpr int MenuRow = 24;
constexpr int UpperRow = 23;
constexpr int ColourMenu = 22;
constexpr std::uint8_t Marker = '_';
constexpr std::uint8_t MarkerOn = 0xFE;  // "■"
// The colour of each label of the colour menu, in entry order.
constexpr std::array<std::uint8_t, 14> ColourAttrs = {7,  4,  5,  1, 3,  2,  6,
                                                      15, 12, 13, 9, 11, 10, 14};

int FirstChar(const std::string& label) {
    return label.empty() ? 0 : static_cast<unsigned char>(label[0]);
}
}  // namespace

void Menus::load(int menu) {
    labels_ = MenuLabels(menu);
    markers_.assign(labels_.size(), 0);
    markerRows_.assign(labels_.size(), MenuRow);
    // With no entry marked as highlighted, the next highlight call does not try to restore one of
    // the previous menu, whose index may not exist here.
    current_ = 0;
}

std::string MenuLine(const std::vector<std::string>& labels, std::vector<int>& markers) {
    const int count = static_cast<int>(labels.size());
    int width = 0;
    for (const std::string& label : labels) width += static_cast<int>(label.size()) + 4;
    // Narrow the separators until the line fits.
    std::string_view separator = "  _ ";
    int markerOffset = 2;
    // The width counts four separator cells for each label; taking count off gives the width with
    // three. Menu 19 has 59 label characters in 9 entries: 95 is too wide and so is 86, so two
    // cells are used and the line takes 77.
    if (width > 80) {
        separator = width - count <= 80 ? " _ " : " _";
        markerOffset = 1;
    }
    std::string line;
    markers.assign(labels.size(), 0);
    for (int i = 0; i < count; ++i) {
        markers[i] = static_cast<int>(line.size()) + markerOffset;
        line += separator;
        line += labels[i];
    }
    if (line.size() > 80) line.resize(80);
    return line;
}

void Menus::ShowMenu(int menu) {
    screen_.ClearRows(MenuRow, MenuRow, Screen::FrameAttr);
    load(menu);
    screen_.PutText(Screen::FrameAttr, MenuRow, 0, MenuLine(labels_, markers_));
}

void Menus::highlight(int entry) {
    // The old entry is restored before the new one is painted, so highlighting the entry that is
    // already current leaves it lit.
    if (current_ != 0) {
        const int i = current_ - 1;
        screen_.PutChars(markerRows_[i], markers_[i], std::string(1, char(Marker)));
        screen_.SetAttributes(Screen::FrameAttr, markerRows_[i], markers_[i],
                              static_cast<int>(labels_[i].size()) + 2);
    }
    const int i = entry - 1;
    screen_.PutChars(markerRows_[i], markers_[i], std::string(1, char(MarkerOn)));
    screen_.SetAttributes(Screen::HighlightAttr, markerRows_[i], markers_[i],
                          static_cast<int>(labels_[i].size()) + 2);
    screen_.SetCursor(markerRows_[i], markers_[i]);
    current_ = entry;
}

void Menus::highlightTwoRow(int entry) {
    // Only the marker changes: each label keeps its own colour.
    if (current_ != 0) {
        const int i = current_ - 1;
        console_.put(markerRows_[i], markers_[i], Marker, Screen::FrameAttr);
    }
    const int i = entry - 1;
    console_.put(markerRows_[i], markers_[i], MarkerOn, Screen::HighlightAttr);
    screen_.SetCursor(markerRows_[i], markers_[i]);
    current_ = entry;
}

int Menus::RunMenu(int menu) {
    const bool twoRow = menu == ColourMenu;
    int half = 0;
    if (twoRow) {
        load(menu);
        half = static_cast<int>(labels_.size()) / 2;
        screen_.ClearRows(UpperRow, MenuRow, Screen::FrameAttr);
        int column = 0;
        for (int i = 0; i < static_cast<int>(labels_.size()); ++i) {
            if (i == half) column = 0;
            const int row = i < half ? UpperRow : MenuRow;
            screen_.PutText(Screen::FrameAttr, row, column, "  _ ");
            screen_.PutText(ColourAttrs[i % ColourAttrs.size()], row, column + 4, labels_[i]);
            markers_[i] = column + 2;
            markerRows_[i] = row;
            column += static_cast<int>(labels_[i].size()) + 4;
        }
    } else {
        ShowMenu(menu);
    }
    const int count = static_cast<int>(labels_.size());
    // An empty menu ends here, because move(1) would index an entry that does not exist.
    if (count == 0) {
        screen_.ClearRows(MenuRow, MenuRow, Screen::FrameAttr);
        return 0;
    }
    auto move = [&](int entry) {
        if (twoRow)
            highlightTwoRow(entry);
        else
            highlight(entry);
    };
    move(1);

    bool firstKey = true;
    int result = 0;
    for (;;) {
        // GetKey clears this flag on every fresh key, and without it the letter kept from an
        // Alt+letter would be dropped.
        keys_.MenuWaiting = true;
        int k = keys_.GetKey();
        // An Alt+letter always picks the first entry with the letter, counting from entry 1.
        if (firstKey && keys_.AltPicked && k == FirstChar(labels_[0])) move(count);
        firstKey = false;
        if (k == key::MenuPick) {
            // The pick counts only if the letter just moved the highlight and no other entry
            // starts alike. In menu 14, Alt+W lands on Wide, but Wide compressed also starts with
            // W, so nothing is chosen yet.
            bool unique = keys_.LetterMatched;
            for (int i = 0; unique && i < count; ++i)
                if (i != current_ - 1 && FirstChar(labels_[i]) == FirstChar(labels_[current_ - 1]))
                    unique = false;
            if (!unique) k = key::MenuNoPick;
        } else {
            keys_.LetterMatched = false;
        }

        if (k == key::Enter || k == key::F10 || k == key::MenuPick) {
            result = current_;
            break;
        }
        if (k == key::Esc) break;
        if (k == key::Backspace || k == key::Left || k == key::ShiftTab) {
            move(current_ == 1 ? count : current_ - 1);
        } else if (k == ' ' || k == key::Right || k == key::Tab) {
            move(current_ == count ? 1 : current_ + 1);
        } else if (k == key::Home) {
            move(1);
        } else if (k == key::End) {
            move(count);
        } else if (twoRow && (k == key::Up || k == key::Down)) {
            // Up and Down both swap rows: with half at 7, entry 3 goes to 10 and entry 10 back to
            // 3.
            const int other = current_ > half ? current_ - half : current_ + half;
            if (other >= 1 && other <= count) move(other);
        } else if (k < 256) {
            const int upper = k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k;
            const bool isUpper = upper >= 'A' && upper <= 'Z';
            // The search starts after the current entry and wraps, trying the current one last, so
            // repeating a letter walks through its entries and a sole match still counts as
            // matched.
            for (int step = 1; step <= count; ++step) {
                const int entry = (current_ - 1 + step) % count + 1;
                const int first = FirstChar(labels_[entry - 1]);
                if (first == upper || (!twoRow && isUpper && first == upper - 'A' + 'a')) {
                    move(entry);
                    keys_.LetterMatched = true;
                    break;
                }
            }
        }
    }
    screen_.ClearRows(MenuRow, MenuRow, Screen::FrameAttr);
    return result;
}

}  // namespace vellumar
