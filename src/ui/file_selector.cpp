/*
 * Runs a full-screen picker that lists the files of one drive and extension and returns the chosen
 * name in the form a user would have typed. Run opens a Session, which saves the screen and later
 * undoes the run's effects, then repeats one cycle: draw the frame, fill a temporary keyed store
 * from a directory search, and let the list control walk that store through NameListProvider. A
 * menu command changes the drive, extension or directory and leads back to the start of the cycle.
 * The settings live in the shared FileNameState, so they outlast the run.
 */
#include "ui/file_selector.h"

#include <algorithm>

#include "platform/keys.h"
#include "screen/text_utils.h"
#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

namespace {

constexpr int ShowFilesMenu = 31;
constexpr int FilesMenu = 32;
constexpr int FilesAndPathMenu = 33;
constexpr int ShowDirectoriesMenu = 34;
constexpr int FilesTopic = 20;
constexpr int DirectoriesTopic = 21;

constexpr int FrameLeft = 5;
constexpr int FrameRight = 34;
constexpr int FrameBottom = 22;
constexpr int ListBottom = 20;
constexpr int ListLeft = 12;
constexpr int ListRight = 32;
constexpr int ValueColumn = 24;
constexpr int PathRow = 3;
constexpr int PathColumn = 14;
constexpr int PathWidth = 63;
// The longest handed-back name that leaves room for a drive prefix in the
// 14-character prompt, and the widest entry the list's rows can show.
constexpr std::size_t MaxListedName = 12;
// 32 - 12 - 1 = 19 characters.
constexpr std::size_t MaxEntryWidth = ListRight - ListLeft - 1;

constexpr std::uint8_t FrameAttr = Screen::FrameAttr;
constexpr std::uint8_t ValueAttr = Screen::WorkAttr;

const char* const PleaseWait = "(Please wait)";
const char* const SelectFile = "To select a file, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
const char* const NoFiles =
    "No files were found on this drive with this extension.  To cancel, press Esc.";
const char* const SelectDirectory =
    "To select a directory, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
const char* const TypeDrive =
    "Type a drive name, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
const char* const InvalidDrive =
    "This is not a valid drive.  Type a new drive name, then press \x11\xC4\xC4\xD9.";
const char* const TypeExtension =
    "Type a file extension, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
const char* const TypePath =
    "Type a directory path name, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
const char* const PathNotFound = "This path was not found.  Type another or press Esc to cancel.";

// The doubled "<" puts the root ahead of "<parent>" in byte order; ListTextOf drops the extra one
// for display.
const char* const RootEntry = "<<root> ";
const char* const ParentEntry = "<parent>";
// The item standing for the position after the last entry; no entry is one byte.
const char* const AfterLastItem = "\xFF";

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Characters that keep a host name out of the list: what a typed name may
// not hold, separators, and blanks (which normalising a name removes).
bool Unlistable(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
           c == '|' || c == ':' || c == '\\' || c == '/';
}

// Only pads, never cuts: longer text comes back whole, so ListEntryOf has to check the final width
// itself.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::string Repeat(std::size_t count, char c) {
    return std::string(count, c);
}

// The directory as the Path box shows it: "\" and the path with "\" between
// its parts.
std::string ShownDirectory(const std::string& path) {
    std::string shown = "\\" + path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

// Walks the name list of the temporary store through its second channel.
// An item is an entry; "" stands before the first, AfterLastItem after the last.
class NameListProvider : public ItemProvider {
  public:
    NameListProvider(KeyedStore& store, int channel) : store_(store), ch_(channel) {}
    // While this is false no move reaches an entry and Exists answers no, so the list behaves as
    // empty.
    bool open = false;

    bool Provide(ListOp op, std::string& item, std::string& text) override {
        switch (op) {
            case ListOp::BeforeFirst:
                item.clear();
                return false;
            case ListOp::AfterLast:
                item = AfterLastItem;
                return false;
            case ListOp::Previous:
                // Running off an end stores that end's marker in item and returns false, so a
                // repeated call stays there and a move the other way starts from that end.
                if (!open || item.empty()) {
                    item.clear();
                    return false;
                }
                if (item == AfterLastItem)
                    store_.StoreSeekLast(ch_);
                else
                    seek(item);
                if (!step(false, item)) {
                    item.clear();
                    return false;
                }
                text = ListTextOf(item);
                return true;
            case ListOp::Next:
                if (!open || item == AfterLastItem) {
                    item = AfterLastItem;
                    return false;
                }
                if (item.empty())
                    store_.StoreSeekFirst(ch_);
                else
                    seek(item);
                if (!step(true, item)) {
                    item = AfterLastItem;
                    return false;
                }
                text = ListTextOf(item);
                return true;
            case ListOp::Exists:
                if (!open || item.empty() || item == AfterLastItem) return false;
                text = ListTextOf(item);
                return store_.StoreExists(ch_, Key().add(item));
            case ListOp::Jump:
                // On entry text carries the typed letter. It is raised to upper case because
                // entries are stored that way, and the answer is true even when item has not
                // moved.
                jump(item, text.empty() ? '\0' : Upper(text[0]));
                return true;
        }
        return false;
    }

  private:
    // Reads only to position the channel: the value and the result are dropped. The key need not
    // exist, since jump seeks a bare letter.
    void seek(const std::string& item) {
        std::string value;
        store_.StoreGet(ch_, Key().add(item), 0, value);
    }
    // Reads the neighbour of the channel's position, so a seek must come first. item is written
    // only after a key was read and split; on failure the caller decides what it becomes.
    bool step(bool forward, std::string& item) {
        std::string key;
        const bool ok = forward ? store_.StoreNextKey(ch_, 1 + MaxComponentLength, key)
                                : store_.StorePrevKey(ch_, 1 + MaxComponentLength, key);
        if (!ok) return false;
        const SplitResult parts = SplitKey(key);
        if (!parts.ok || parts.components.empty()) return false;
        item = parts.components.front();
        return true;
    }
    // The next entry after item that begins with the letter, else the first
    // one that does; item stays when none does.
    void jump(std::string& item, char letter) {
        if (!open || letter == '\0') return;
        std::string found = item;
        seek(item);
        if (step(true, found) && found.front() == letter) {
            item = found;
            return;
        }
        // Wraps round to the first match. With BETA and BRAVO in the list, "b" on BETA goes to
        // BRAVO; pressed again, the step above finds no further B, and seeking "B" and stepping on
        // lands on BETA.
        seek(std::string(1, letter));
        if (step(true, found) && found.front() == letter) item = found;
    }

    KeyedStore& store_;
    int ch_;
};

}  // namespace

// Builds the stored form of a host name, or nothing when the name cannot be listed. "readme.txt"
// becomes "README   .TXT", which NormaliseName later turns back into "readme.txt" by removing the
// padding. Names that differ only in the case of A to Z give the same entry.
std::optional<std::string> ListEntryOf(std::string_view hostName, bool directoryListing) {
    if (directoryListing && hostName == ".") return std::string(RootEntry);
    if (directoryListing && hostName == "..") return std::string(ParentEntry);
    if (hostName.empty() || hostName.front() == '.' || hostName.size() > MaxListedName)
        return std::nullopt;
    for (char c : hostName)
        if (Unlistable(static_cast<unsigned char>(c))) return std::nullopt;

    // The last point divides, so "a.b.c" has the name "A.B" and the extension "C". With no point
    // at all, substr up to npos takes the whole name.
    const std::size_t dot = hostName.rfind('.');
    std::string name(hostName.substr(0, dot));
    std::string extension(dot == std::string_view::npos ? std::string_view()
                                                        : hostName.substr(dot + 1));
    std::transform(name.begin(), name.end(), name.begin(), Upper);
    std::transform(extension.begin(), extension.end(), extension.begin(), Upper);
    const bool bare = directoryListing && extension.empty();
    std::string entry = Padded(name, 8) + (bare ? "  " : " .") + Padded(extension, 3);
    // A file without extension comes back with its point ("readme."), which
    // must still fit.
    if (NormaliseName(entry).size() > MaxListedName || entry.size() > MaxEntryWidth)
        return std::nullopt;
    return entry;
}

std::string ListTextOf(std::string_view entry) {
    if (entry == RootEntry) entry.remove_prefix(1);
    std::string text(entry);
    std::transform(text.begin(), text.end(), text.begin(), Lower);
    return text;
}

// Everything one run holds, given back however the run ends: the screen
// under the selector, the help topic, the temporary store's channels and a
// directory that a split entered.
class FileSelector::Session {
  public:
    explicit Session(FileSelector& owner)
        : owner_(owner),
          under_(owner.screen_.SaveRect(2, FrameLeft, FrameBottom, FrameRight)),
          pathUnder_(owner.showDirectories ? owner.screen_.SaveRect(2, FrameLeft, 4, 79)
                                           : SavedRect{}) {}
    // The two saved areas overlap in the top rows, but both were taken before anything was drawn,
    // so they agree there. The provider goes before the channels it refers to. RestoreDirectory
    // then acts only if directoryChanged is still set; ChangeTo clears it, which lets a directory
    // chosen here survive.
    ~Session() {
        if (owner_.showDirectories) owner_.screen_.RestoreRect(pathUnder_);
        owner_.screen_.RestoreRect(under_);
        provider_.reset();
        walk_.reset();
        file_.reset();
        if (topicSet_) owner_.keys_.SetHelpTopic(previousTopic_);
        owner_.menus_.ShowMessage("");
        owner_.menus_.ShowPrompt("");
        RestoreDirectory(owner_.state_, owner_.files_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void SetTopic(int topic) {
        // Only the first call records the earlier topic, so further calls cannot overwrite it. If
        // the run ends before any call, the destructor leaves the topic alone.
        if (!topicSet_) previousTopic_ = owner_.keys_.HelpTopic;
        topicSet_ = true;
        owner_.keys_.SetHelpTopic(topic);
    }
    // Puts back what lay under the Path box, which may now be narrower.
    void RestorePathArea() { owner_.screen_.RestoreRect(pathUnder_); }

    // Empties the name list: a new store on "nul:" and the walking channel on it.
    NameListProvider& FreshList() {
        KeyedStore& store = owner_.store_;
        if (!file_) {
            file_.emplace(store);
            walk_.emplace(store);
            provider_.emplace(store, walk_->ch());
        }
        // Marked closed first, so a failed StoreCreate leaves an empty list rather than a provider
        // reading a closed channel. The walking channel is closed before the file channel because
        // it is a duplicate of it. The guards and the provider are made once and reused, so
        // references to the provider stay valid for the whole session.
        provider_->open = false;
        walk_->close();
        file_->close();
        if (store.StoreCreate(file_->ch(), "nul:")) {
            store.StoreDupChannel(file_->ch(), walk_->ch());
            provider_->open = true;
        }
        return *provider_;
    }
    void Add(const std::string& entry) {
        if (provider_ && provider_->open) owner_.store_.StoreMark(file_->ch(), Key().add(entry));
    }
    // Needs an earlier FreshList, since the provider does not exist before it; MakeList sees to
    // that ahead of each RunList.
    NameListProvider& Provider() { return *provider_; }

    ListWindow window;
    ListPage page;

  private:
    FileSelector& owner_;
    SavedRect under_;
    SavedRect pathUnder_;
    // Destroyed walking channel first: it lives on the file channel's store.
    std::optional<ChannelGuard> file_;
    std::optional<ChannelGuard> walk_;
    std::optional<NameListProvider> provider_;
    bool topicSet_ = false;
    int previousTopic_ = 0;
};

// Only a single letter counts as a chosen drive. Anything else, such as an empty setting or a
// digit, falls back to the current drive, so searches and directory changes do not use it.
char FileSelector::Drive() const {
    if (state_.selDrive.size() == 1 && IsLetter(state_.selDrive[0]))
        return Lower(state_.selDrive[0]);
    return files_.currentDrive();
}

void FileSelector::DrawPathBox(Session& session) {
    session.RestorePathArea();
    std::string directory;
    const char drive = state_.selDrive.empty() ? files_.currentDrive() : state_.selDrive[0];
    // DriveCommand reads this flag later to choose its prompt and to decide what a cancelled edit
    // does.
    invalidDrive_ = !files_.currentDirectory(drive, directory);
    std::string shown = invalidDrive_ ? std::string() : ShownDirectory(directory);
    // Columns 14 to 78 hold the path; a longer one keeps its end.
    constexpr std::size_t MaxShown = 79 - 1 - PathColumn;
    // MaxShown is 79 - 1 - 14 = 64. A path of 70 characters is shown as the mark "\xAE" followed
    // by its last 63, which makes 64 again.
    if (shown.size() > MaxShown) shown = "\xAE" + shown.substr(shown.size() - (MaxShown - 1));
    // The box grows with the path but stays at least as wide as the frame: up to 19 characters
    // give 14 + 19 + 1 = 34, and the longest gives 14 + 64 + 1 = 79.
    const int right = std::clamp(PathColumn + static_cast<int>(shown.size()) + 1, FrameRight, 79);
    const std::size_t inner = static_cast<std::size_t>(right - FrameLeft - 1);
    screen_.PutText(FrameAttr, 2, FrameLeft, "\xC9" + Repeat(inner, '\xCD') + "\xBB");
    screen_.PutText(FrameAttr, PathRow, FrameLeft, "\xBA");
    screen_.PutText(ValueAttr, PathRow, FrameLeft + 1, Repeat(inner, ' '));
    screen_.PutText(FrameAttr, PathRow, PathColumn - 6, "Path: ");
    screen_.PutText(ValueAttr, PathRow, PathColumn, shown);
    screen_.PutText(FrameAttr, PathRow, right, "\xBA");
    screen_.PutText(FrameAttr, 4, FrameLeft, "\xC8" + Repeat(inner, '\xCD') + "\xBC");
}

void FileSelector::DrawFrame(Session& session) {
    const int top = ListTop();
    constexpr std::size_t Inner = FrameRight - FrameLeft - 1;
    if (showDirectories) DrawPathBox(session);
    screen_.PutText(FrameAttr, top, FrameLeft, "\xC9" + Repeat(Inner, '\xCD') + "\xBB");
    for (int row = top + 1; row < FrameBottom; ++row) {
        screen_.PutText(FrameAttr, row, FrameLeft, "\xBA");
        screen_.PutText(ValueAttr, row, FrameLeft + 1, Repeat(Inner, ' '));
        screen_.PutText(FrameAttr, row, FrameRight, "\xBA");
    }
    screen_.PutText(FrameAttr, top + 2, 16, "Drive:  ");
    const char shownDrive = state_.selDrive.empty() ? files_.currentDrive() : state_.selDrive[0];
    screen_.PutText(ValueAttr, top + 2, ValueColumn, std::string(1, shownDrive) + ":");
    screen_.PutText(FrameAttr, top + 3, 12, "Extension: .");
    screen_.PutText(ValueAttr, top + 3, ValueColumn, Padded(state_.selExtension, 3));
    // 2 + 24 + 2 cells fill the 28 columns between the borders.
    screen_.PutText(FrameAttr, top + 5, FrameLeft, "\xBA  " + Repeat(24, '\xC4') + "  \xBA");
    screen_.PutText(FrameAttr, FrameBottom, FrameLeft, "\xC8" + Repeat(Inner, '\xCD') + "\xBC");
}

void FileSelector::ClearListArea() {
    // Covers the rows from just under the dividing line to the one above the bottom border, and
    // only the columns between the side borders, so the frame itself is untouched.
    screen_.ScrollUp(0, ListTop() + 6, FrameLeft + 1, 21, FrameRight - 1, ValueAttr);
}

void FileSelector::MakeList(Session& session, bool directories) {
    menus_.ShowPrompt(PleaseWait);
    session.FreshList();
    // Drive c with extension "db" searches "c:*.db", and an empty extension searches "c:*.";
    // directories are searched with "c:*.*".
    const std::string pattern =
        std::string(1, Drive()) + ":*." + (directories ? std::string("*") : state_.selExtension);
    FileStatus status = FileStatus::Ok;
    bool any = false;
    for (const DirEntry& e : files_.search(pattern, status)) {
        // Directories are no files to open, and files no directories to enter.
        if (e.directory != directories) continue;
        // Names that ListEntryOf refuses are neither added nor counted, so a drive holding only
        // such files gets the NoFiles message.
        if (auto entry = ListEntryOf(e.name, directories)) {
            session.Add(*entry);
            any = true;
        }
    }
    if (directories) {
        menus_.ShowMessage(SelectDirectory);
        menus_.ShowPrompt("");
    } else {
        menus_.ShowMessage(any ? SelectFile : NoFiles);
        menus_.ShowMenu(showDirectories ? FilesAndPathMenu : FilesMenu);
    }
    // A fresh window drops the position in the previous list, so callers must start the new one
    // with ListMode::First.
    session.window =
        ListWindow{ListTop() + 7, ListBottom, ListLeft, ListRight, ListTop() + 6, ListTop() + 7};
}

std::string FileSelector::Result(const std::string& entry,
                                 const FileSelectorRequest& request) const {
    std::string name = NormaliseName(entry);
    std::string suggested = NormaliseName(request.suggestedExtension);
    if (!suggested.empty() && suggested.front() == '.') suggested.erase(0, 1);
    const std::size_t dot = name.find('.');
    // With ".db" suggested, "CUSTOMER .DB " comes back as "customer", unless the caller keeps
    // extensions or the user typed one. The comparison starts at the first point, so "a.b.db"
    // stays whole. When no extension is suggested, "readme." loses its bare point.
    if (!request.keepExtension && !state_.extensionTyped && dot != std::string::npos &&
        name.substr(dot + 1) == suggested)
        name.erase(dot);
    const char drive = Drive();
    // A typed drive is kept even when it is the current one. The prefix adds 2 to at most 12
    // characters, which just fills the 14-character prompt field.
    if (drive != files_.currentDrive() || state_.driveTyped)
        name = std::string(1, drive) + ":" + name;
    return name;
}

void FileSelector::DriveCommand() {
    const bool f2Exits = menus_.edit.EditF2Exits;
    menus_.edit.EditF2Exits = false;
    // invalidDrive_ is kept up to date by DrawPathBox, which draws only when the selector shows
    // directories, so it is ignored otherwise.
    const bool invalid = showDirectories && invalidDrive_;
    menus_.ShowPrompt(invalid ? InvalidDrive : TypeDrive);
    std::string text = state_.selDrive;
    if (menus_.EditLine(1, text, ListTop() + 2, ValueColumn, ValueAttr, false)) {
        state_.selDrive = NormaliseName(text);
        state_.driveTyped = !state_.selDrive.empty();
    } else if (invalid) {
        state_.selDrive.clear();
        state_.driveTyped = false;
    }
    menus_.edit.EditF2Exits = f2Exits;
}

void FileSelector::ExtensionCommand() {
    const bool f2Exits = menus_.edit.EditF2Exits;
    menus_.edit.EditF2Exits = false;
    menus_.ShowPrompt(TypeExtension);
    std::string text = state_.selExtension;
    // A cancelled edit keeps the old extension. extensionTyped is not touched here, so Result
    // still judges by the name typed at the prompt.
    if (menus_.EditLine(3, text, ListTop() + 3, ValueColumn, ValueAttr, false))
        state_.selExtension = NormaliseName(text);
    menus_.edit.EditF2Exits = f2Exits;
}

bool FileSelector::ChangeTo(const std::string& path) {
    const bool hasDrive = path.size() >= 2 && path[1] == ':';
    // A path without a drive is applied to the selected one: with drive a, "\data" becomes
    // "a:\data" and ".." becomes "a:..". On failure the function leaves before touching any
    // setting.
    if (!files_.changeDirectory(hasDrive ? path : std::string(1, Drive()) + ":" + path))
        return false;
    // The user's choice of directory stays after the selector closes, so
    // that the chosen name is found there: a split's directory is not
    // restored over it.
    state_.directoryChanged = false;
    std::string directory;
    if (files_.currentDirectory(hasDrive ? path[0] : Drive(), directory)) {
        const std::string shown = ShownDirectory(directory);
        // selPath must fit the 63-character path field; a longer directory is still entered, but
        // the field keeps its earlier text.
        if (shown.size() <= static_cast<std::size_t>(PathWidth)) state_.selPath = shown;
    }
    return true;
}

bool FileSelector::DirectoryList(Session& session) {
    // Kept locally because the session remembers only the topic from before the run, while this
    // list must return to the file list's topic.
    const int previousTopic = keys_.HelpTopic;
    keys_.SetHelpTopic(DirectoriesTopic);
    DrawPathBox(session);  // the path field covered it
    MakeList(session, true);
    bool changed = false;
    ListMode mode = ListMode::First;
    for (;;) {
        const int key = list_.RunList(mode, session.window, session.page, session.Provider());
        mode = ListMode::Continue;
        if (key == key::Enter || key == key::F10) {
            // The page holds only the visible rows, so the index is relative to the top row:
            // current 12 with top 10 picks page[2].
            const std::string& entry =
                session.page[static_cast<std::size_t>(session.window.current - session.window.top)];
            // The two special entries must be told apart before normalising, which would turn them
            // into lower-case text instead of a path. Ordinary entries only lose their padding and
            // capitals.
            const std::string target = entry == ParentEntry ? std::string("..")
                                       : entry == RootEntry ? std::string("\\")
                                                            : NormaliseName(entry);
            // The list shows the current directory, so its names are relative to it.
            changed = ChangeTo(target);
            if (changed) DrawPathBox(session);
            break;
        }
        if (key == key::Esc) break;
        screen_.Beep();
    }
    ClearListArea();
    keys_.SetHelpTopic(previousTopic);
    return changed;
}

void FileSelector::PathCommand(Session& session) {
    ClearListArea();
    const bool f2Exits = menus_.edit.EditF2Exits;
    std::string committed = state_.selPath;  // what Esc goes back to
    bool failed = false;
    for (;;) {
        menus_.ShowMessage(failed ? PathNotFound : TypePath);
        menus_.ShowMenu(ShowDirectoriesMenu);
        menus_.edit.EditF2Exits = true;
        std::string text = state_.selPath;
        const bool entered =
            menus_.EditLine(PathWidth, text, PathRow, PathColumn, ValueAttr, false);
        // Put back straight after the edit, so the menu and the directory list below run with the
        // caller's setting.
        menus_.edit.EditF2Exits = f2Exits;
        if (entered) {
            // Stored before it is tried, so that a path that fails reappears in the field for
            // correction; Esc still goes back to committed.
            state_.selPath = text;
            const std::string path = Trim(text);
            // An empty path keeps the directory where it is.
            if (path.empty() || ChangeTo(path)) return;
            failed = true;
            continue;
        }
        if (menus_.edit.EditLastKey != key::F2) {
            state_.selPath = committed;
            return;
        }
        // Keeps the half-typed text for the field in case no directory is chosen. A successful
        // choice has replaced selPath when it fits the field, and committing it means a later Esc
        // no longer undoes it.
        state_.selPath = text;
        if (menus_.RunMenu(ShowDirectoriesMenu) == 1 && DirectoryList(session))
            committed = state_.selPath;
    }
}

std::optional<std::string> FileSelector::Run(const FileSelectorRequest& request) {
    // Must come before the first menu, so that the screen is saved undisturbed and leaving at that
    // menu is cleaned up as well.
    Session session(*this);
    if (menus_.RunMenu(ShowFilesMenu) == 0) return std::nullopt;
    session.SetTopic(FilesTopic);
    TakeNameApart(state_, files_, request.typedName, request.suggestedExtension);

    for (;;) {
        DrawFrame(session);
        MakeList(session, false);
        ListMode mode = ListMode::First;
        bool relist = false;
        while (!relist) {
            const int key = list_.RunList(mode, session.window, session.page, session.Provider());
            mode = ListMode::Continue;
            if (key == key::Enter || key == key::F10) {
                // The result is built before the session's destructor runs, so it is worked out
                // with the drive settings the list was made from.
                return Result(session.page[static_cast<std::size_t>(session.window.current -
                                                                    session.window.top)],
                              request);
            }
            if (key == key::Esc) return std::nullopt;
            if (key != key::F2) {
                screen_.Beep();
                continue;
            }
            switch (menus_.RunMenu(showDirectories ? FilesAndPathMenu : FilesMenu)) {
                case 1:
                    DriveCommand();
                    break;
                case 2:
                    ExtensionCommand();
                    break;
                case 3:
                    PathCommand(session);
                    break;
                default:
                    // Leaving the command menu without one of the three choices ends the whole
                    // run, not just the menu.
                    return std::nullopt;
            }
            // Done even when a command was cancelled: PathCommand clears the list area, and a
            // directory list refills the same store, so the file entries may be gone.
            relist = true;
        }
    }
}

}  // namespace vellumar
