/*
 * Supplies the texts of the database-selection dialogue and draws the title screen and its logo
 * animation. The texts are built once, on first use, and handed out by reference, with
 * SelectionMessage picking one by error code. ShowTitleScreen paints the whole screen from fixed
 * coordinates; AnimateLogo then draws over that picture without clearing it, so it relies on the
 * title screen being there first.
 */
#include "shell/startup.h"

#include <array>

#include "platform/cp437.h"

namespace vellumar {

namespace {
// Already in the screen's code page 437, unlike the drawings below, which are UTF-8 and go through
// cp437::FromUtf8. The messages built from it must not be converted again.
const std::string EnterGlyph = "\x11\xC4\xC4\xD9";  // ◄──┘

// One sheet of the logo, 19 columns wide, and the foot under the last one.
constexpr std::array<const char*, 6> Sheet = {
    "▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄", "█                 █", "█  ┌───┐   ┌───┐  █",
    "█  └───┘   └───┘  █", "█    ═════════    █", "█▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄█",
};
constexpr const char* SheetFoot = "▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀";
}  // namespace

const std::string& PromptMessage() {
    static const std::string text =
        "To use or create a file, type its name and press " + EnterGlyph + ". To exit, press Esc.";
    return text;
}

const std::string& CreateQuestion() {
    static const std::string text =
        "To create this file, press " + EnterGlyph + ".  To cancel, press Esc.";
    return text;
}

const std::string& Version1Question() {
    static const std::string text =
        "To convert this into a Version 1 file, press " + EnterGlyph + ".  To cancel, press Esc.";
    return text;
}

const std::string& ConvertQuestion() {
    static const std::string text =
        "To convert this into a Vellumar file, press " + EnterGlyph + ".  To cancel, press Esc.";
    return text;
}

// The position in the table is the error code, so the order must not change: StoreInUse, 9, picks
// "This file is in use". Codes 0 and 1 hold the prompt.
const std::string& SelectionMessage(int storeError) {
    static const std::array<std::string, 12> messages = {
        PromptMessage(),
        PromptMessage(),
        "This is not a valid filename.  Type another or press Esc to exit.",
        "This device is full.  Type another filename or press Esc to exit.",
        "This file was not found.  Type another filename or press Esc to exit.",
        "This is not a Vellumar file.  Type another filename or press Esc to exit.",
        "This file was made by an old version.  Type another, or press Esc to exit.",
        "This file was made by an old version.  Use another file, or press Esc to exit.",
        "This path was not found.  Type a new path, or press Esc to exit.",
        "This file is in use.  Type another filename or press Esc to exit.",
        "This file cannot be opened.  Type another filename or press Esc to exit.",
        "Repairing this file needs write access.  Type another or press Esc to exit.",
    };
    // A code outside the table, such as -1 or 12, falls back to the prompt instead of indexing
    // past the end.
    if (storeError < 0 || storeError >= static_cast<int>(messages.size())) return messages[0];
    return messages[static_cast<std::size_t>(storeError)];
}

void ShowTitleScreen(Screen& screen) {
    auto put = [&screen](std::uint8_t attr, int row, int column, std::string_view utf8) {
        screen.PutText(attr, row, column, cp437::FromUtf8(utf8));
    };
    screen.SetCursorShape(0);
    // The whole screen is cleared first; done after the next two calls, it would wipe the frame
    // colour from rows 0 and 24.
    screen.ClearRows(0, 24, Screen::WorkAttr);
    screen.ClearRows(0, 0, Screen::FrameAttr);
    screen.ClearRows(24, 24, Screen::FrameAttr);
    screen.DrawRule(1);
    screen.DrawRule(23);
    screen.PutText(Screen::HighlightAttr, 0, 32, "V E L L U M A R");
    // Twenty characters from column 60 end exactly at column 79, the right edge.
    screen.PutText(Screen::FrameAttr, 0, 60, "Ver. 2.00  10/31/85 ");

    // Three stacked sheets of vellum, 19 columns wide, rows 3 to 21.
    for (int box = 0; box < 3; ++box)
        for (int line = 0; line < 6; ++line)
            put(Screen::WorkAttr, 3 + box * 6 + line, 10, Sheet[static_cast<std::size_t>(line)]);
    // The sheets take six rows each, 3 to 8, 9 to 14 and 15 to 20, so the foot closes the last one
    // on row 21.
    put(Screen::WorkAttr, 21, 10, SheetFoot);

    put(Screen::WorkAttr, 4, 32, "The flat-file database manager");
    put(Screen::WorkAttr, 5, 32, "Written by the Vellumar developers");
    put(Screen::WorkAttr, 6, 32, "Published 1985, 2024");
    put(Screen::WorkAttr, 7, 32, "Runtime: C++20 on ncursesw");
    put(Screen::WorkAttr, 8, 32, "Free to use, copy and share");
    put(Screen::WorkAttr, 9, 32, "Quillmark Editions");

    // The publisher's mark: a quill of triangles.
    const std::uint8_t markAttr = screen.ColourAdapter() ? 1 : 3;
    // Each string carries its own leading blanks, so all six rows can start at column 43 and still
    // form a centred shape.
    static const std::array<const char*, 6> mark = {
        "    ▲", "   ▲▼▲", "  ▲▼▲▼▲", " ▲▼▲▼▲▼▲", "▲▼▲▼▲▼▲▼▲", "    ▼",
    };
    for (int line = 0; line < 6; ++line)
        put(markAttr, 12 + line, 43, mark[static_cast<std::size_t>(line)]);
    put(4, 15, 54, "▄▄");
    put(4, 16, 54, "▀▀");
    put(Screen::WorkAttr, 19, 43, "Q U I L L M A R K");
    put(Screen::WorkAttr, 21, 43, "Filename:");
}

// Each step draws a solid sheet one row lower and two columns further left than the step before:
// top rows 4, 5 and 6 at columns 8, 6 and 4.
void AnimateLogo(Screen& screen, const std::function<void()>& pause) {
    constexpr std::uint8_t SolidAttr = 11;
    auto put = [&screen](std::uint8_t attr, int row, int column, std::string_view utf8) {
        screen.PutText(attr, row, column, cp437::FromUtf8(utf8));
    };
    for (int step = 1; step <= 3; ++step) {
        pause();
        // Step 1 has no solid sheet before it to replace. At step 2 the outline starts at row 4,
        // column 8, just where step 1 drew its sheet.
        if (step >= 2) {
            // A single-line outline where the sheet was, rows step+2 .. step+8.
            const int left = 12 - 2 * step;
            const int top = step + 2;
            // The outline is seven rows high, like the six sheet rows and the foot it replaces. It
            // must be drawn before the new sheet, which overlaps it and leaves only its top row
            // and two right-hand columns in view.
            put(Screen::WorkAttr, top, left, "┌─────────────────┐");
            for (int row = top + 1; row < top + 6; ++row)
                put(Screen::WorkAttr, row, left, "│                 │");
            put(Screen::WorkAttr, top + 6, left, "└─────────────────┘");
        }
        // The solid sheet, rows step+3 .. step+9.
        const int left = 10 - 2 * step;
        for (int line = 0; line < 6; ++line)
            put(SolidAttr, step + 3 + line, left, Sheet[static_cast<std::size_t>(line)]);
        put(SolidAttr, step + 9, left, SheetFoot);
    }
    // Without this last call the third sheet would be drawn but not given its own moment on the
    // screen.
    pause();
}

}  // namespace vellumar
