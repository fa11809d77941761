/*
 * Runs the file selector against a real directory tree and a scripted console, checking both what
 * it returns and what it shows. Each test queues the whole key script, lets Run consume it, and
 * then looks at screen snapshots taken at the key reads, so a snapshot's index is the position of
 * its key in the script. The current directory is shared state of the process: the selector lists
 * it, changes it and in some cases puts it back. The selector's own state also lasts from one Run
 * to the next within a test. The final test checks the conversion between host names and list
 * entries by itself.
 */
#include "ui/file_selector.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/recovery.h"
#include "support/store_doubles.h"
#include "ui_fixture.h"

namespace vellumar::test {
namespace {

namespace fs = std::filesystem;

// Store events for a store that must never report "Error in file": such a
// report fails the test.
class QuietEvents : public vellumar::testing::RecordingEvents {
  public:
    void errorInFile() override {
        ADD_FAILURE() << "Error in file";
        // Throwing gets out of the store's operation at once instead of returning into it after
        // the failure is recorded.
        throw Abort{};
    }
};

// The key picture shown in the prompts; it takes four cells, which count towards a line's width.
const std::string Enter = "\x11\xC4\xC4\xD9";

// A directory tree of its own as the current directory:
//   A.DB b.db notes.txt readme .hidden.db "a long name.db" thirteenchars.db
//   data.db/  sub/ (c.db, deeper/)  Zeta/
class FileSelectorTest : public UiTest {
  protected:
    // The old directory is remembered before anything changes, and the process moves into the new
    // tree once it is filled.
    void SetUp() override {
        start_ = fs::current_path();
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a literal.
        char pattern[] = "/tmp/vellumar-sel-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "data.db");
        fs::create_directories(root_ / "sub" / "deeper");
        fs::create_directories(root_ / "Zeta");
        for (const char* f : {"A.DB", "b.db", "notes.txt", "readme", ".hidden.db", "a long name.db",
                              "thirteenchars.db", "sub/c.db"})
            std::ofstream(root_ / f) << "x";
        fs::current_path(root_);
        // Something to be restored under the selector.
        for (int row = 0; row < 25; ++row) screen.PutText(7, row, 0, std::string(80, '.'));
    }
    // Leaving the tree comes before deleting it, so that the process is not left standing in a
    // removed directory.
    void TearDown() override {
        fs::current_path(start_);
        fs::remove_all(root_);
    }

    // The current directory as the Path box shows it.
    static std::string Shown(const fs::path& p) {
        std::string s = p.string();
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }
    // Builds the expected row 23. The text starts at column 3, or further left if it is long: 76
    // characters give min(3, 80 - 78) = 2. It may be at most 78 characters, as the subtraction is
    // unsigned.
    static std::string MessageLine(const std::string& text) {
        std::string line(80, '\xC4');
        const std::size_t at = std::min<std::size_t>(3, 80 - (text.size() + 2));
        return line.replace(at, text.size() + 2, " " + text + " ");
    }
    static std::string PromptLine(const std::string& text) { return Line("    " + text + " "); }
    // A list row: the marker, a blank, the text in 19 columns.
    static std::string ListRow(char marker, std::string text) {
        text.resize(19, ' ');
        return std::string(1, marker) + " " + text;
    }

    // Rows of the screen at every key read.
    struct Shot {
        std::vector<std::string> bytes, attrs;
        int topic;
    };
    std::vector<Shot> shots;
    // The hook runs before the key is handed over, so shots[n] is the screen that key n, counted
    // from 0, was typed at.
    void Record() {
        console.onRead = [this] {
            Shot s;
            for (int row = 0; row < 25; ++row) {
                s.bytes.push_back(Bytes(row));
                s.attrs.push_back(Attrs(row));
            }
            s.topic = keys.HelpTopic;
            shots.push_back(std::move(s));
        };
    }

    // Returns the chosen name, or nullopt when the user cancels. A request without an extension
    // gets .db, so most tests can leave the request out.
    std::optional<std::string> Run(const std::string& script, FileSelectorRequest request = {}) {
        if (request.suggestedExtension.empty()) request.suggestedExtension = ".db";
        console.pushKeys(script);
        return selector.Run(request);
    }

    fs::path start_, root_;
    // Members are built in this order, and the later ones hold on to the earlier: the store needs
    // files and events, and the selector needs the list, files, store and state. Moving a line up
    // could hand over an object not yet built.
    HostFileSystem files;
    QuietEvents events;
    KeyedStore store{files, events, KeyedStore::MinBuffers};
    FileNameState state;
    SelectionList list{screen, keys};
    FileSelector selector{screen, keys, menus, list, files, store, state};
};

// Of the tree's files just A.DB and b.db appear: the others have another extension or a name that
// does not fit the list, and data.db is a directory. Names are shown in lower case.
TEST_F(FileSelectorTest, FrameAndSortedFileListAreExact) {
    keys.SetHelpTopic(7);
    const std::string before = Bytes(12);
    Record();
    EXPECT_EQ(Run("{Enter}{Enter}"), "a");
    ASSERT_EQ(shots.size(), 2u);
    const Shot& s = shots[1];
    EXPECT_EQ(s.topic, 20);

    const std::string path = Shown(root_);
    // The Path box grows with its text. The path starts at column 14 and is followed by a blank
    // and the border, so a path of 24 characters puts the border at column 39 and makes the box 35
    // wide.
    const int right = 14 + static_cast<int>(path.size()) + 1;
    const int width = right - 5 + 1;
    EXPECT_EQ(s.bytes[2].substr(5, width), "\xC9" + std::string(width - 2, '\xCD') + "\xBB");
    EXPECT_EQ(s.bytes[3].substr(5, width), "\xBA  Path: " + path + " \xBA");
    EXPECT_EQ(s.attrs[3].substr(5, width),
              Fill(1, 6) + Fill(2, 3) + Fill(6, 6) + Fill(path.size() + 1, 3) + Fill(1, 6));
    EXPECT_EQ(s.bytes[4].substr(5, width), "\xC8" + std::string(width - 2, '\xCD') + "\xBC");

    const std::vector<std::string> box = {
        "\xC9" + std::string(28, '\xCD') + "\xBB",
        "\xBA" + std::string(28, ' ') + "\xBA",
        "\xBA          Drive:  c:        \xBA",
        "\xBA      Extension: .db        \xBA",
        "\xBA" + std::string(28, ' ') + "\xBA",
        "\xBA  " + std::string(24, '\xC4') + "  \xBA",
        "\xBA" + std::string(28, ' ') + "\xBA",
        "\xBA      " + ListRow('\xFE', "a        .db") + " \xBA",
        "\xBA      " + ListRow('_', "b        .db") + " \xBA",
        "\xBA      " + ListRow(' ', "") + " \xBA",
    };
    // The box starts on row 5, so box[7] is row 12, the first row of the list, with its marker in
    // column 12.
    for (std::size_t i = 0; i < box.size(); ++i)
        EXPECT_EQ(s.bytes[5 + i].substr(5, 30), box[i]) << i;
    for (int row = 15; row <= 21; ++row)
        EXPECT_EQ(s.bytes[row].substr(5, 30), "\xBA" + std::string(28, ' ') + "\xBA");
    EXPECT_EQ(s.bytes[22].substr(5, 30), "\xC8" + std::string(28, '\xCD') + "\xBC");
    EXPECT_EQ(s.attrs[7].substr(5, 30),
              Fill(1, 6) + Fill(10, 3) + Fill(8, 6) + Fill(10, 3) + Fill(1, 6));
    // The bright run of 21 cells is the marker, the blank and the 19 text cells of the current
    // row.
    EXPECT_EQ(s.attrs[12].substr(5, 30),
              Fill(1, 6) + Fill(6, 3) + Fill(21, 11) + Fill(1, 3) + Fill(1, 6));
    // Beside the boxes the screen is untouched.
    EXPECT_EQ(s.bytes[12].substr(35), before.substr(35));

    EXPECT_EQ(s.bytes[23],
              MessageLine("To select a file, press " + Enter + ".  To cancel, press Esc."));
    EXPECT_EQ(s.bytes[24], Line("  _ Drive  _ Extension  _ Path"));
    EXPECT_EQ(s.bytes[0].substr(72, 7), "       ");

    // Closed: the screen under it, the help topic and the channels are back.
    EXPECT_EQ(Bytes(12), before);
    EXPECT_EQ(Bytes(3), std::string(80, '.'));
    EXPECT_EQ(keys.HelpTopic, 7);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(FileSelectorTest, TheChosenNameFollowsDriveAndExtensionRules) {
    // The result leaves out the extension when it is just the suggested one. It is added when it
    // was typed, when the caller asks to keep it, or when the user changed it in the selector, as
    // in the last case from .asc to db. A typed drive is likewise given back, and a capital B
    // finds b.
    struct Case {
        std::string typed, suggested;
        bool keep;
        std::string keys;
        std::string result;
    } cases[] = {
        {"", ".db", false, "{Enter}{Enter}", "a"},
        {"", ".db", true, "{Enter}{Enter}", "a.db"},
        {"x.db", ".db", false, "{Enter}{Down}{Enter}", "b.db"},  // the extension was typed
        {"c:x", ".db", false, "{Enter}{Down}{Enter}", "c:b"},    // the drive was typed
        {"", ".txt", false, "{Enter}{F10}", "notes"},
        {"", ".db", false, "{Enter}B{Enter}", "b"},
        {"", ".asc", false, "{Enter}{F2}{Right}{Enter}{Ctrl+Del}db{Enter}{Enter}", "a.db"},
    };
    // All cases share one state, so nothing may stick: the drive typed in the fourth case must not
    // show up in the fifth, which returns plain "notes".
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.keys, {c.typed, c.suggested, c.keep}), c.result) << c.keys;
        EXPECT_EQ(store.ChannelsInUse(), 0);
    }
}

// Changes the extension twice, first to one with a single match and then to one with none.
TEST_F(FileSelectorTest, ExtensionCommandFiltersTheList) {
    Record();
    EXPECT_EQ(Run("{Enter}{F2}{Right}{Enter}txt{Enter}{F2}{Right}{Enter}{Ctrl+Del}zz{Enter}{Enter}"
                  "{Esc}"),
              std::nullopt);
    // Reads: menu 31, list, menu (2 keys), edit (4), list, menu (2), edit (4), list (2).
    ASSERT_EQ(shots.size(), 17u);
    EXPECT_EQ(shots[4].bytes[24], PromptLine("Type a file extension, then press " + Enter +
                                             ".  To cancel, press Esc."));
    // Key 8 is the first one typed after the txt edit, so this is the new list: one file and an
    // empty row below it.
    EXPECT_EQ(shots[8].bytes[12].substr(12, 21), ListRow('\xFE', "notes    .txt"));
    EXPECT_EQ(shots[8].bytes[13].substr(12, 21), ListRow(' ', ""));
    EXPECT_EQ(shots[8].bytes[8].substr(24, 3), "txt");
    EXPECT_EQ(shots[15].bytes[23],
              MessageLine("No files were found on this drive with this extension.  To cancel, "
                          "press Esc."));
    EXPECT_EQ(shots[15].bytes[12].substr(12, 21), ListRow(' ', ""));
    EXPECT_EQ(console.toneCount(), 3);  // Enter on the empty list beeps
    // The typed extension is kept even though nothing matched and the user cancelled.
    EXPECT_EQ(state.selExtension, "zz");
}

// Tries drive 1, which does not exist, then reopens the drive entry and leaves it with Esc.
TEST_F(FileSelectorTest, AnInvalidDriveIsSaidSoAndEscEmptiesIt) {
    Record();
    EXPECT_EQ(Run("{Enter}{F2}{Enter}1{Enter}{F2}{Enter}{Esc}{Esc}"), std::nullopt);
    // Reads: menu 31, list, menu, edit (2 keys), list, menu, edit, list.
    ASSERT_EQ(shots.size(), 9u);
    EXPECT_EQ(shots[3].bytes[24],
              PromptLine("Type a drive name, then press " + Enter + ".  To cancel, press Esc."));
    const Shot& invalid = shots[5];
    // With an unknown drive there is no path to show, so the box falls back to 20 blanks and a
    // width of 30.
    EXPECT_EQ(invalid.bytes[3].substr(5, 30), "\xBA  Path: " + std::string(20, ' ') + "\xBA");
    EXPECT_EQ(invalid.bytes[7].substr(24, 2), "1:");
    // The list falls back on the current drive.
    EXPECT_EQ(invalid.bytes[12].substr(12, 21), ListRow('\xFE', "a        .db"));
    // The complaint appears when the drive is next edited, not when it was entered.
    EXPECT_EQ(shots[7].bytes[24], PromptLine("This is not a valid drive.  Type a new drive name, "
                                             "then press " +
                                             Enter + "."));
    // Esc emptied the stored drive, and an empty one is shown as the current drive.
    EXPECT_EQ(shots[8].bytes[7].substr(24, 2), "c:");
    EXPECT_EQ(state.selDrive, "");
}

TEST_F(FileSelectorTest, TypedPathsAreEnteredOrRefused) {
    Record();
    // The refused path stays in the entry field, so {Home}{Ctrl+Del} clears it before the second
    // try.
    EXPECT_EQ(Run("{Enter}{F2}{End}{Enter}nosuch{Enter}{Home}{Ctrl+Del}sub{Enter}{Enter}"), "c");
    // Reads: menu 31, list, menu (2 keys), path edit (7), path edit (6), list.
    ASSERT_EQ(shots.size(), 18u);
    // This entry puts its instruction on the message row, since the prompt row holds the "Show
    // directories" command.
    EXPECT_EQ(shots[4].bytes[23], MessageLine("Type a directory path name, then press " + Enter +
                                              ".  To cancel, press Esc."));
    EXPECT_EQ(shots[4].bytes[24], Line("  _ Show directories"));
    EXPECT_EQ(shots[11].bytes[23],
              MessageLine("This path was not found.  Type another or press Esc to cancel."));
    // While the path is typed the list area is cleared.
    EXPECT_EQ(shots[11].bytes[12].substr(6, 28), std::string(28, ' '));
    const std::string sub = Shown(root_ / "sub");
    EXPECT_EQ(shots[17].bytes[3].substr(14, sub.size()), sub);
    EXPECT_EQ(shots[17].bytes[12].substr(12, 21), ListRow('\xFE', "c        .db"));
    // The directory chosen stays, so that the name is found there.
    EXPECT_EQ(fs::current_path(), root_ / "sub");
    EXPECT_EQ(state.selPath, sub);
}

TEST_F(FileSelectorTest, DirectoryListStartsWithRootAndParentInASubdirectory) {
    fs::current_path(root_ / "sub");
    Record();
    // Path, F2, "Show directories", then choose <parent>.
    EXPECT_EQ(Run("{Enter}{F2}{End}{Enter}{F2}{Enter}{Down}{Enter}{Esc}{Esc}"), std::nullopt);
    // Reads: menu 31, list, menu (2 keys), path edit, menu 34, directory list (2), path
    // edit, list.
    ASSERT_EQ(shots.size(), 10u);
    const Shot& dirs = shots[6];
    EXPECT_EQ(dirs.topic, 21);
    EXPECT_EQ(dirs.bytes[23],
              MessageLine("To select a directory, press " + Enter + ".  To cancel, press Esc."));
    EXPECT_EQ(dirs.bytes[12].substr(12, 21), ListRow('\xFE', "<root> "));
    EXPECT_EQ(dirs.bytes[13].substr(12, 21), ListRow('_', "<parent>"));
    EXPECT_EQ(dirs.bytes[14].substr(12, 21), ListRow('_', "deeper"));
    EXPECT_EQ(dirs.bytes[15].substr(12, 21), ListRow(' ', ""));
    // Back at the path entry, in the parent, with the Path box saying so.
    const std::string parent = Shown(root_);
    EXPECT_EQ(shots[8].topic, 20);
    EXPECT_EQ(shots[8].bytes[3].substr(14, parent.size()), parent);
    // Choosing the parent moved the process there, and the two Esc keys did not undo it.
    EXPECT_EQ(fs::current_path(), root_);

    // In the parent the directories follow in name order, those with an extension too.
    shots.clear();
    // One Esc more than before, because the directory list itself is also cancelled.
    EXPECT_EQ(Run("{Enter}{F2}{End}{Enter}{F2}{Enter}{Esc}{Esc}{Esc}"), std::nullopt);
    const Shot& top = shots[6];
    // Rows 12 and 13 hold the root and parent rows here as well, so the named directories start on
    // row 14.
    EXPECT_EQ(top.bytes[14].substr(12, 21), ListRow('_', "data     .db"));
    EXPECT_EQ(top.bytes[15].substr(12, 21), ListRow('_', "sub"));
    EXPECT_EQ(top.bytes[16].substr(12, 21), ListRow('_', "zeta"));
}

TEST_F(FileSelectorTest, TheRootHasNoRootOrParentRow) {
    fs::current_path("/");
    Record();
    EXPECT_EQ(Run("{Enter}{F2}{End}{Enter}{F2}{Enter}{Esc}{Esc}{Esc}"), std::nullopt);
    const Shot& dirs = shots[6];
    EXPECT_EQ(dirs.bytes[23],
              MessageLine("To select a directory, press " + Enter + ".  To cancel, press Esc."));
    // The names under / depend on the machine, so the test asks just that the first row holds some
    // directory.
    EXPECT_NE(dirs.bytes[12].substr(14, 19), std::string(19, ' '));
    for (int row = 12; row <= 20; ++row) {
        EXPECT_EQ(dirs.bytes[row].find("<root>"), std::string::npos) << row;
        EXPECT_EQ(dirs.bytes[row].find("<parent>"), std::string::npos) << row;
    }
}

TEST_F(FileSelectorTest, ASplitDirectoryIsLeftAgainUnlessTheUserChoseOne) {
    std::string bare;
    // SplitPath moves the process into the directory part of the name, which is how the selector
    // comes to list sub.
    ASSERT_TRUE(SplitPath(state, files, 14, "sub\\x.db", bare));
    EXPECT_EQ(fs::current_path(), root_ / "sub");
    EXPECT_EQ(Run("{Enter}{Enter}"), "c");
    EXPECT_EQ(fs::current_path(), root_);
    // Run went back to where the process was before the split and cleared the flag, so a later Run
    // has nothing left to undo.
    EXPECT_FALSE(state.directoryChanged);

    ASSERT_TRUE(SplitPath(state, files, 14, "sub\\x.db", bare));
    // A directory entered by the user wins over going back, even though the selection is then
    // cancelled. The typed name is taken relative to sub.
    EXPECT_EQ(Run("{Enter}{F2}{End}{Enter}deeper{Enter}{Esc}"), std::nullopt);
    EXPECT_EQ(fs::current_path(), root_ / "sub" / "deeper");
}

TEST_F(FileSelectorTest, EscAtTheFirstMenuLeavesEverythingAsItWas) {
    // The topic is set before the rows are saved because setting it repaints row 0.
    keys.SetHelpTopic(7);
    std::vector<std::string> before;
    for (int row = 0; row <= 22; ++row) before.push_back(Bytes(row));
    EXPECT_EQ(Run("{Esc}"), std::nullopt);
    EXPECT_EQ(keys.HelpTopic, 7);
    EXPECT_EQ(store.ChannelsInUse(), 0);
    // Rows 0 to 22 as before; rows 23 and 24 are the cleared message and prompt lines.
    for (int row = 0; row <= 22; ++row) EXPECT_EQ(Bytes(row), before[row]) << row;
    EXPECT_EQ(Bytes(24), Line(""));
}

// Without the Path box everything moves up three rows: the Drive row from 7 to 4 and the first
// list row from 12 to 9. The Path command goes too.
TEST_F(FileSelectorTest, WithoutDirectoriesTheListBoxStartsAtRowTwo) {
    selector.showDirectories = false;
    Record();
    EXPECT_EQ(Run("{Enter}{Esc}"), std::nullopt);
    const Shot& s = shots[1];
    EXPECT_EQ(s.bytes[2].substr(5, 30), "\xC9" + std::string(28, '\xCD') + "\xBB");
    EXPECT_EQ(s.bytes[4].substr(5, 30), "\xBA          Drive:  c:        \xBA");
    EXPECT_EQ(s.bytes[9].substr(12, 21), ListRow('\xFE', "a        .db"));
    EXPECT_EQ(s.bytes[24], Line("  _ Drive  _ Extension"));
}

TEST(FileSelectorEntries, HostNamesBecomeListEntries) {
    // An entry is in capitals, with the base name padded to 9 characters and the extension to 3,
    // so "a.db" becomes 13 characters. A longer extension is kept whole if the entry fits the 19
    // text cells: 9 + 1 + 10 for "a.bcdefghijk" is 20, one too many. The second < in "<<root> "
    // makes it sort before "<parent>", and ListTextOf takes it off again for display.
    struct Case {
        std::string name;
        bool directories;
        std::optional<std::string> entry;
    } cases[] = {
        {"A.DB", false, "A        .DB "},
        {"a.db", false, "A        .DB "},
        {"readme", false, "README   .   "},
        {"readme", true, "README       "},
        {".", true, "<<root> "},
        {"..", true, "<parent>"},
        {"notes.text", false, "NOTES    .TEXT"},
        {"abcdefghijkl", true, "ABCDEFGHIJKL     "},
        {"abcdefghijkl", false, std::nullopt},  // "abcdefghijkl." does not fit
        {"a.bcdefghijk", false, std::nullopt},  // wider than the list's rows
        {"a long name.db", false, std::nullopt},
        {".hidden.db", false, std::nullopt},
        {"thirteenchars.db", false, std::nullopt},
        {"a|b.db", false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ListEntryOf(c.name, c.directories), c.entry) << c.name;
    EXPECT_EQ(ListTextOf("<<root> "), "<root> ");
    EXPECT_EQ(ListTextOf("<parent>"), "<parent>");
    EXPECT_EQ(ListTextOf("NOTES    .TXT "), "notes    .txt ");
}

}  // namespace
}  // namespace vellumar::test
