// File names as the user types them (SHOWFILE, the name rules): normalising a
// typed name, taking it apart into drive and extension, and splitting off a
// directory path, which then becomes the current directory of its drive. Also
// the file-name prompt every caller uses to ask for a name.
//
// The selector settings live in one FileNameState object that the program
// keeps for its whole run, so drive, extension and path carry over from one
// use to the next.
#pragma once

#include <string>
#include <string_view>

namespace vellumar {

class FileSelector;
class FileSystem;
class Menus;

// The settings shared by the name rules and the file selector.
struct FileNameState {
    std::string selDrive;         // one letter, or empty until set
    std::string selExtension;     // up to 3 characters, without the point
    bool driveTyped = false;      // the drive came from the typed name
    bool extensionTyped = false;  // the extension came from the typed name
    std::string selPath;          // directory path typed or chosen (up to 63)
    std::string savedDirectory;   // "\" + the current drive's directory, before a split
    bool directoryChanged = false;
};

// Upper-case letters A to Z become lower case and blanks are removed.
std::string NormaliseName(std::string_view name);

// Sets selDrive/driveTyped and selExtension/extensionTyped from the name: the
// drive is the first character when the second is ":", else the current
// drive; the extension is the up to 3 characters after the first ".", else the
// suggested extension (given with or without its point) without the point.
void TakeNameApart(FileNameState& state, FileSystem& fs, std::string_view name,
                   std::string_view suggestedExtension);

// Splits a directory off a typed name. Remembers the current directory in
// state.savedDirectory, normalises the name and, when it holds a directory
// ("\" or "/"), makes that directory the current directory of the name's drive
// (the current drive itself stays) and sets state.directoryChanged. fileName
// receives the name without its directory part (a drive prefix stays), cut to
// maxLength characters. Returns false when the directory could not be entered.
bool SplitPath(FileNameState& state, FileSystem& fs, std::size_t maxLength, std::string_view name,
               std::string& fileName);

// When a split or the selector changed the current directory, changes back to
// state.savedDirectory and clears the flag.
void RestoreDirectory(FileNameState& state, FileSystem& fs);

// The width of the file-name field.
inline constexpr int FileFieldWidth = 14;

// Asks for a file name in a 14-character field at (row, column), attribute 3,
// with "Show files" on the menu line; name is edited in place. Enter or F10
// accept the name (trailing blanks cut): true. Esc: false. F2 runs the file
// selector (when one is given): a chosen name replaces the typed one and is
// accepted; otherwise the caller's message is shown again, the typed name is
// rewritten and editing goes on. The editor settings are as before on return.
bool FilePrompt(Menus& menus, int row, int column, std::string_view message,
                std::string_view suggestedExtension, bool keepExtension, std::string& name,
                FileSelector* selector = nullptr);

}  // namespace vellumar
