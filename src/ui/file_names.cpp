/*
 * Cleans up typed file names, turns a directory part into the current directory, and runs the
 * prompt that reads a name from the screen. SplitPath normalises first and then passes the
 * shortened name to TakeNameApart, so the selector settings follow what was typed. A directory
 * change is recorded in the shared FileNameState, and RestoreDirectory acts only on that record,
 * so calling it without a preceding split does nothing. FilePrompt does not split paths; it hands
 * back the edited text or the selector's choice with trailing blanks cut.
 */
#include "ui/file_names.h"

#include "ui/file_selector.h"

#include "platform/files.h"
#include "platform/keys.h"
#include "screen/text_utils.h"
#include "ui/menus.h"

namespace vellumar {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Length of the drive prefix ("c:") at the start of a name, 0 or 2.
std::size_t DrivePrefixLength(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' ? 2 : 0;
}

}  // namespace

std::string NormaliseName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == ' ') continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(c);
    }
    return out;
}

void TakeNameApart(FileNameState& state, FileSystem& fs, std::string_view name,
                   std::string_view suggestedExtension) {
    if (DrivePrefixLength(name) == 2) {
        state.selDrive = std::string(1, name[0]);
        state.driveTyped = true;
    } else {
        state.selDrive = std::string(1, fs.currentDrive());
        state.driveTyped = false;
    }
    // The first point counts and the cut is by length alone: "a.b.dbx" yields "b.d". A name that
    // ends in its point gives an empty extension which still counts as typed, so the suggestion is
    // not used.
    std::size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
        state.selExtension = std::string(name.substr(dot + 1, 3));
        state.extensionTyped = true;
    } else {
        if (!suggestedExtension.empty() && suggestedExtension.front() == '.')
            suggestedExtension.remove_prefix(1);
        state.selExtension = std::string(suggestedExtension.substr(0, 3));
        state.extensionTyped = false;
    }
}

bool SplitPath(FileNameState& state, FileSystem& fs, std::size_t maxLength, std::string_view name,
               std::string& fileName) {
    std::string current;
    if (!fs.currentDirectory(fs.currentDrive(), current)) current.clear();
    state.savedDirectory = "\\" + current;

    fileName.clear();
    if (name.empty()) return true;

    std::string norm = NormaliseName(name);
    std::size_t lastSep = std::string::npos;
    for (std::size_t i = 0; i < norm.size(); ++i)
        if (IsSeparator(norm[i])) lastSep = i;
    // Without a separator TakeNameApart is not run, so the drive and extension in state stay as
    // they were.
    if (lastSep == std::string::npos) {
        fileName = norm.substr(0, maxLength);
        return true;
    }

    std::size_t prefix = DrivePrefixLength(norm);
    // For "c:\data\x.db" prefix is 2 and lastSep is 7, so directory is "\data\" and fileName
    // becomes "c:x.db".
    std::string directory = norm.substr(prefix, lastSep + 1 - prefix);
    fileName = (norm.substr(0, prefix) + norm.substr(lastSep + 1)).substr(0, maxLength);
    TakeNameApart(state, fs, fileName, ".db");

    if (directory.size() > 1) directory.pop_back();  // the root keeps its separator
    char drive = prefix == 2 ? norm[0] : fs.currentDrive();
    bool ok = fs.changeDirectory(std::string(1, drive) + ":" + directory);
    if (ok) state.directoryChanged = true;
    return ok;
}

void RestoreDirectory(FileNameState& state, FileSystem& fs) {
    if (!state.directoryChanged) return;
    fs.changeDirectory(state.savedDirectory);
    state.directoryChanged = false;
}

bool FilePrompt(Menus& menus, int row, int column, std::string_view message,
                std::string_view suggestedExtension, bool keepExtension, std::string& name,
                FileSelector* selector) {
    constexpr int ShowFilesMenu = 31;
    const bool f2Exits = menus.edit.EditF2Exits;
    // Puts the flag back on every way out of the loop, including an exception thrown by the editor
    // or the selector.
    struct Restore {
        Menus& m;
        bool f2;
        ~Restore() { m.edit.EditF2Exits = f2; }
    } restore{menus, f2Exits};

    for (;;) {
        menus.ShowMenu(ShowFilesMenu);
        menus.edit.EditF2Exits = true;
        if (menus.EditLine(FileFieldWidth, name, row, column, Screen::WorkAttr, false)) {
            name = TrimRight(name);
            return true;
        }
        // F2 also ends EditLine with false, so the last key is what tells it from a cancelled
        // edit.
        if (menus.edit.EditLastKey != key::F2) return false;
        menus.ShowMessage("");
        if (selector) {
            Screen& screen = selector->screen();
            screen.PutText(Screen::WorkAttr, row, column, std::string(FileFieldWidth, ' '));
            if (auto chosen = selector->Run({name, std::string(suggestedExtension), keepExtension})) {
                name = TrimRight(*chosen);
                return true;
            }
            screen.PutText(Screen::WorkAttr, row, column, name);
        }
        menus.ShowMessage(message);
    }
}

}  // namespace vellumar
