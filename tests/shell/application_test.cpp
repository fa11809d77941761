/*
 * Runs the whole application on scripted keys against real files in a scratch directory, then
 * inspects the screen, the file names and the files left on disk. A script that runs out of keys
 * surfaces as ScriptEnded, and the Run helper then calls WriteBack and returns -1, which lets a
 * test stop while a database is still open. The current directory belongs to the process, so the
 * fixture switches to the scratch directory and back again.
 */
#include "shell/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/headless.h"

namespace vellumar::test {
namespace {

namespace fs = std::filesystem;

class ApplicationTest : public ::testing::Test {
  protected:
    fs::path start, root;
    // Not owned: the application holds the console, so this pointer dangles once app is reset.
    HeadlessConsole* console = nullptr;
    std::unique_ptr<Application> app;

    void SetUp() override {
        start = fs::current_path();
        // The process id keeps test processes running side by side apart; remove_all then clears
        // what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("vellumar_app_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "sub");
        fs::current_path(root);
        auto c = std::make_unique<HeadlessConsole>();
        console = c.get();
        app = std::make_unique<Application>(std::move(c), std::make_unique<HostFileSystem>());
    }
    void TearDown() override {
        // The application goes first, while its files still exist, and the current directory is
        // left before it is deleted.
        app.reset();
        fs::current_path(start);
        fs::remove_all(root);
    }
    int Run(const std::string& keys, const std::string& name = "") {
        console->pushKeys(keys);
        try {
            return app->Run(name);
        } catch (const ScriptEnded&) {
            app->WriteBack();
            return -1;
        }
    }
};

TEST_F(ApplicationTest, EscAtThePromptRestoresTheScreenAndEndsWithZero) {
    EXPECT_EQ(Run("{Esc}"), 0);
    for (int r = 0; r < Console::Rows; ++r)
        for (int c = 0; c < Console::Cols; ++c) ASSERT_EQ(console->cell(r, c), (Cell{' ', 3}));
    EXPECT_EQ(console->cursorRow(), 0);
    EXPECT_EQ(console->cursorCol(), 0);
    EXPECT_EQ(console->cursorShape(), CursorShape::Underline);
    EXPECT_EQ(app->keys().HelpTopic, 1);
}

TEST_F(ApplicationTest, ATypedDirectoryIsLeftAgainAfterEveryAttempt) {
    {
        std::ofstream junk(root / "sub" / "junk.db", std::ios::binary);
        // A new store file is also 1024 bytes long, so the size alone does not give this one away.
        junk << std::string(1024, 'x');
    }
    // Not a store file, then a missing one declined, then a new one created.
    Run("sub/junk{Enter}{Ctrl+Del}sub/none{Enter}{Esc}{Ctrl+Del}sub/new{Enter}{Enter}");
    EXPECT_EQ(fs::current_path(), root);
    EXPECT_FALSE(fs::exists(root / "sub" / "none.db"));
    EXPECT_EQ(fs::file_size(root / "sub" / "new.db"), 1024u);
    EXPECT_EQ(app->DatabaseName(), "sub/new");
    EXPECT_EQ(app->DatabaseFileName(), "new.db");
}

TEST_F(ApplicationTest, ABareNameIsCutToElevenBeforeTheExtension) {
    Run("abcdefghijklmn{Enter}{Esc}");
    EXPECT_EQ(app->DatabaseFileName(), "abcdefghijk.db");
    Run("{Ctrl+Del}x.dat{Enter}{Esc}");
    EXPECT_EQ(app->DatabaseFileName(), "x.dat");
}

TEST_F(ApplicationTest, TheOpenDatabaseIsLockedUntilItIsClosed) {
    // Calls the application directly because the Run helper would write back, and so release the
    // lock, before it could be examined.
    console->pushKeys("held{Enter}{Enter}");
    // A second file system object in the same process stands for the other program, so the lock
    // must conflict between objects, not just between processes.
    HostFileSystem other;
    LockStatus status = LockStatus::Unavailable;
    try {
        app->Run("");
        FAIL() << "the script should end while the database is browsed";
    } catch (const ScriptEnded&) {
        // Browsing: another process is kept away.
        EXPECT_FALSE(other.lockFile("held.db", status));
        EXPECT_EQ(status, LockStatus::Busy);
        app->WriteBack();
    }
    EXPECT_TRUE(other.lockFile("held.db", status));
    EXPECT_EQ(status, LockStatus::Held);
}

TEST_F(ApplicationTest, ADatabaseLockedElsewhereIsNotOpened) {
    Run("busy{Enter}{Enter}");  // created, then left open when the keys ran out
    ASSERT_TRUE(fs::exists(root / "busy.db"));
    HostFileSystem other;
    LockStatus status = LockStatus::Unavailable;
    // The returned lock must stay in a variable: it has to outlive app2, which is declared later
    // and therefore destroyed earlier.
    auto lock = other.lockFile("busy.db", status);
    ASSERT_EQ(status, LockStatus::Held);
    auto c = std::make_unique<HeadlessConsole>();
    HeadlessConsole* second = c.get();
    Application app2(std::move(c), std::make_unique<HostFileSystem>());
    second->pushKeys("busy{Enter}");
    // The refusal returns to the filename prompt, which asks for another key and finds the script
    // empty.
    EXPECT_THROW(app2.Run(""), ScriptEnded);
    EXPECT_NE(second->text().find("This file is in use.  Type another filename or press Esc to exit."),
              std::string::npos)
        << second->text();
    app2.WriteBack();
    // Nothing was written to the file the other holder has.
    EXPECT_EQ(fs::file_size(root / "busy.db"), 1024u);
}

}  // namespace
}  // namespace vellumar::test
