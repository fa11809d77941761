// The file and directory selector (SHOWFILE): the window that F2 in a
// file-name prompt opens. It lists the files of a drive with one extension,
// lets the user change drive, extension and directory (typed, or picked from
// a list of directories) and hands back the chosen file's name.
//
// The names of a listing are collected as keys of a temporary keyed store on
// "nul:" (two channels of its own, given back when the selector closes), so
// they come out in byte order and a listing of any size costs no memory
// beyond the store's cache. The drive, extension and path settings live in
// the program's FileNameState and carry over from one use to the next.
//
// Host names. A name is listed when its handed-back form (lower case) has at
// most 12 characters, so that it fits the 14-character prompt with a drive
// prefix; it is shown in the fixed 8-character name and 3-character
// extension columns, a longer part pushing the columns along. Names with
// blanks, a leading ".", separators or characters a typed name may not hold
// are not listed; like longer names they can still be typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "screen/screen.h"
#include "store/keyed_store.h"
#include "ui/file_names.h"
#include "ui/key_reader.h"
#include "ui/menus.h"
#include "ui/selection_list.h"

namespace vellumar {

// What a file-name prompt hands to the selector.
struct FileSelectorRequest {
    std::string typedName;           // the name in the prompt's field, taken apart on start
    std::string suggestedExtension;  // with its point, for instance ".db"
    bool keepExtension = false;      // hand back the extension even when it is the suggested one
};

// The list entry of a host name: 8 name characters, " ." (or two blanks for
// a directory without extension), 3 extension characters, letters in upper
// case; "." is "<<root> " and ".." "<parent>" in a directory listing. Nothing
// for a name that is not listed (see above).
std::optional<std::string> ListEntryOf(std::string_view hostName, bool directoryListing);
// What the list shows for an entry: letters in lower case, "<root> " for the root.
std::string ListTextOf(std::string_view entry);

class FileSelector {
  public:
    FileSelector(Screen& screen, KeyReader& keys, Menus& menus, SelectionList& list,
                 FileSystem& files, KeyedStore& store, FileNameState& state)
        : screen_(screen),
          keys_(keys),
          menus_(menus),
          list_(list),
          files_(files),
          store_(store),
          state_(state) {}

    Screen& screen() { return screen_; }

    // True when directories exist (the Path command and box are shown).
    bool showDirectories = true;

    // Runs the selector: menu 31 first ("Show files"; Esc leaves), then the
    // file list with its Drive, Extension and Path commands. Returns the
    // chosen name (the drive in front when it is not the current drive or
    // was typed; the suggested extension dropped unless it was typed or
    // keepExtension is set), or nothing for Esc. On return the screen under
    // the selector, the help topic and the channels are as before, and a
    // directory entered by SplitPath is left again; a directory the user
    // chose with Path stays current, so the name is found there.
    std::optional<std::string> Run(const FileSelectorRequest& request);

  private:
    class Session;
    friend class Session;

    int ListTop() const { return showDirectories ? 5 : 2; }
    char Drive() const;  // the selected drive when it is a letter, else the current one
    void DrawFrame(Session& session);
    void DrawPathBox(Session& session);
    void ClearListArea();
    void MakeList(Session& session, bool directories);
    std::string Result(const std::string& entry, const FileSelectorRequest& request) const;
    void DriveCommand();
    void ExtensionCommand();
    void PathCommand(Session& session);
    bool DirectoryList(Session& session);
    bool ChangeTo(const std::string& path);

    Screen& screen_;
    KeyReader& keys_;
    Menus& menus_;
    SelectionList& list_;
    FileSystem& files_;
    KeyedStore& store_;
    FileNameState& state_;
    bool invalidDrive_ = false;  // the Path box could not read the drive's directory
};

}  // namespace vellumar
