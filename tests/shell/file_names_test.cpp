/*
 * Checks how a typed file name is brought to one form, split into its parts and asked for at a
 * prompt. The splitting tests give SplitPath a fake file system that logs directory changes, then
 * compare the returned name, the log and a FileNameState. That state carries the saved directory
 * from SplitPath to RestoreDirectory, so both must get the same object. The prompt tests feed
 * scripted keys to FilePrompt and read back the name and the screen.
 */
#include "ui/file_names.h"

#include <set>

#include "platform/memory_files.h"
#include "shell_fixture.h"

namespace vellumar::test {
namespace {

// A file system whose current directory is "work" on drive c, where a change
// of directory succeeds for the paths listed and is recorded.
class DirectoryFs : public MemoryFileSystem {
  public:
    // Matched by exact text, so an entry needs the drive prefix and the slashes just as SplitPath
    // hands them over.
    std::set<std::string> existing;
    std::vector<std::string> changes;
    char drive = 'c';

    char currentDrive() override { return drive; }
    bool currentDirectory(char, std::string& path) override {
        path = "work";
        return true;
    }
    // Logged before the lookup, so a refused change such as "c:nowhere" is in the log too.
    bool changeDirectory(const std::string& path) override {
        changes.push_back(path);
        return existing.count(path) > 0;
    }
};

TEST(NormaliseNameTest, CapitalsBecomeLowerAndBlanksGo) {
    EXPECT_EQ(NormaliseName("My File.DB"), "myfile.db");
    EXPECT_EQ(NormaliseName(" C:\\Data\\X Y.TXT "), "c:\\data\\xy.txt");
    EXPECT_EQ(NormaliseName("\x8E\xC4"), "\x8E\xC4");  // only A to Z change
}

TEST(SplitPathTest, Cases) {
    struct Case {
        const char* typed;
        std::size_t max;
        bool ok;
        const char* fileName;
        const char* change;  // the directory handed to the system, or "" for none
    };
    // The limit applies to the name left after the directory is taken off: people.db survives a
    // path far longer than 14, while the 19 characters of abcdefghijklmnop.db are cut to 14. A
    // typed drive stays in front of the name; without one, the directory gets the current drive c.
    const Case cases[] = {
        {"C:\\DATA\\OUT.TXT", 14, true, "c:out.txt", "c:\\data"},
        {"My File.DB", 14, true, "myfile.db", ""},
        {"", 14, true, "", ""},
        {"\\x.db", 14, true, "x.db", "c:\\"},
        {"data/sub/a.db", 14, true, "a.db", "c:data/sub"},
        {"b:\\data\\b.db", 14, true, "b:b.db", "b:\\data"},
        {"nowhere\\a", 14, false, "a", "c:nowhere"},
        {"abcdefghijklmnop.db", 14, true, "abcdefghijklmn", ""},
        {"/a/very/long/path/to/some/directory/people.db", 14, true, "people.db",
         "c:/a/very/long/path/to/some/directory"},
        {"dir\\averyveryverylongname.db", 40, true, "averyveryverylongname.db", "c:dir"},
    };
    for (const Case& c : cases) {
        DirectoryFs files;
        files.existing = {
            "c:\\data", "c:\\", "c:data/sub", "b:\\data", "c:/a/very/long/path/to/some/directory",
            "c:dir"};
        FileNameState state;
        // A leftover value shows that the name is set even for empty input and for a refused
        // directory.
        std::string fileName = "stale";
        EXPECT_EQ(SplitPath(state, files, c.max, c.typed, fileName), c.ok) << c.typed;
        EXPECT_EQ(fileName, c.fileName) << c.typed;
        EXPECT_EQ(state.savedDirectory, "\\work") << c.typed;
        const std::string change = c.change;
        EXPECT_EQ(files.changes,
                  change.empty() ? std::vector<std::string>{} : std::vector<std::string>{change})
            << c.typed;
        EXPECT_EQ(state.directoryChanged, c.ok && !change.empty()) << c.typed;
    }
}

TEST(SplitPathTest, DriveAndExtensionAreTakenApart) {
    DirectoryFs files;
    files.existing = {"c:\\data", "b:\\x"};
    FileNameState state;
    std::string name;
    ASSERT_TRUE(SplitPath(state, files, 14, "C:\\DATA\\OUT.TXT", name));
    EXPECT_EQ(state.selDrive, "c");
    EXPECT_TRUE(state.driveTyped);
    EXPECT_EQ(state.selExtension, "txt");
    EXPECT_TRUE(state.extensionTyped);
    // The state is used again, so the flags of the first call must be cleared: the drive now comes
    // from the current one and the extension is the default db.
    ASSERT_TRUE(SplitPath(state, files, 14, "\\data\\people", name));
    EXPECT_EQ(state.selDrive, "c");
    EXPECT_FALSE(state.driveTyped);
    EXPECT_EQ(state.selExtension, "db");
    EXPECT_FALSE(state.extensionTyped);
}

TEST(SplitPathTest, RestoreGoesBackOnlyAfterAChange) {
    DirectoryFs files;
    files.existing = {"c:\\data"};
    FileNameState state;
    std::string name;
    ASSERT_TRUE(SplitPath(state, files, 14, "x.db", name));
    RestoreDirectory(state, files);
    EXPECT_TRUE(files.changes.empty());
    ASSERT_TRUE(SplitPath(state, files, 14, "\\data\\x.db", name));
    RestoreDirectory(state, files);
    // The fake refuses "\\work", which is not among the existing paths, and the flag must drop all
    // the same.
    EXPECT_EQ(files.changes, (std::vector<std::string>{"c:\\data", "\\work"}));
    EXPECT_FALSE(state.directoryChanged);
}

class FilePromptTest : public ShellTest {};

TEST_F(FilePromptTest, EnterAcceptsEscCancelsF2KeepsEditing) {
    std::string name = "old";
    console.pushKeys("{Snap}{Ctrl+Del}new  {Enter}");
    EXPECT_TRUE(FilePrompt(menus, 21, 53, "The message.", ".db", false, name));
    EXPECT_EQ(name, "new");
    EXPECT_NE(console.snapshots().at(0).find("Show files"), std::string::npos);
    EXPECT_EQ(Row(21).substr(53, 14), "new           ");
    EXPECT_FALSE(menus.edit.EditF2Exits);

    // F2 must not end the prompt: the keys after it still reach the field, and End puts c behind
    // ab before F10 accepts.
    console.pushKeys("ab{F2}{Snap}{End}c{F10}");
    name.clear();
    EXPECT_TRUE(FilePrompt(menus, 21, 53, "The message.", ".db", false, name));
    EXPECT_EQ(name, "abc");
    EXPECT_NE(console.snapshots().at(1).find("The message."), std::string::npos);

    console.pushKeys("xyz{Esc}");
    EXPECT_FALSE(FilePrompt(menus, 21, 53, "The message.", ".db", false, name));
    EXPECT_FALSE(menus.edit.EditF2Exits);
}

TEST_F(FilePromptTest, TheFieldHoldsFourteenCharacters) {
    std::string name;
    // The letters a to m fill 13 cells, then n, o, p and q land in turn on cell 14, leaving q.
    console.pushKeys("abcdefghijklmnopq{Enter}");
    EXPECT_TRUE(FilePrompt(menus, 21, 53, "", ".db", false, name));
    EXPECT_EQ(name, "abcdefghijklmq");  // typing on the last cell overwrites it
}

}  // namespace
}  // namespace vellumar::test
