// The program on files a user may meet damaged or protected: a database he
// may read but not write, one he may not open at all, a file-size limit below
// the file's size. Each run reads the screens from the program's output and
// the file back with velltool.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>

#include "scenarios/browse_scenario_support.h"

namespace vellumar::test {
namespace {

const std::string WriteProtect =
    "Remove the write protect tab.           To continue, press " + Enter437 + ".";
const std::string WriteFault =
    "PC-DOS error: Write fault.              To continue, press " + Enter437 + ".";
const std::string Cancelled = "Operation cancelled.";

// Two records, Ann of Boston and Bob of Denver.
const std::string MakeShop =
    "shop{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}{Esc}{Esc}"
    "{Alt+A}Ann{Tab}Boston{F10}Bob{Tab}Denver{F10}{Esc}" +
    LeaveFields + "{Esc}";

struct Run2 {
    int status = -1;
    std::vector<Screen> screens;
    std::string errors;  // the lines of standard error
    bool anywhere(const std::string& text) const {
        for (const Screen& s : screens)
            for (const std::string& row : s)
                if (row.find(text) != std::string::npos) return true;
        return false;
    }
};

class FileFaultsScenario : public ScenarioTest {
  protected:
    // Runs the program with its screens on a pipe (a file-size limit must not
    // reach them); `inChild` runs in the child before the program starts.
    Run2 RunPiped(const std::string& keys, const std::function<void()>& inChild) {
        int out[2], err[2];
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(err), 0);
        std::vector<std::string> argv = {(build / "vellumar").string(), "--keys=" + keys};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            const std::string path = build.string() + ":/usr/bin:/bin";
            ::setenv("PATH", path.c_str(), 1);
            if (inChild) inChild();
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        Run2 r;
        std::string text, errors;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) errors.append(buf, n);
        ::close(out[0]);
        ::close(err[0]);
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        r.errors = errors;
        std::istringstream lines(text);
        Screen current;
        for (std::string line; std::getline(lines, line);) {
            if (line == "----") {
                r.screens.push_back(current);
                current.clear();
            } else {
                current.push_back(cp437::FromUtf8(line));
            }
        }
        r.screens.push_back(current);
        return r;
    }
    // In the child: give up the rights of the super-user, who may write any file.
    static void AsOrdinaryUser() {
        if (::geteuid() != 0) return;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(125);
    }
    void MakeDatabase() {
        Outcome made = Run(MakeShop);
        ASSERT_EQ(made.status, 0);
        ASSERT_EQ(Tool("check", dir / "shop.db"), "ok\n");
        // An ordinary user may write the directory (the screens need none of it).
        fs::permissions(dir, fs::perms::all);
    }
};

TEST_F(FileFaultsScenario, AReadOnlyDatabaseIsBrowsedWithoutAPromptAndRefusesChanges) {
    MakeDatabase();
    const fs::path file = dir / "shop.db";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = ReadFile(file);
    Run2 r = RunPiped("shop{Enter}{Snap}{PgDn}{Snap}{Alt+M}X{Tab}{Snap}{Esc}{Snap}" + LeaveFields +
                          "{Esc}",
                      AsOrdinaryUser);
    ASSERT_EQ(r.screens.size(), 5u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    // Opened and browsed: no prompt, no busy mark left behind.
    EXPECT_EQ(r.screens[0][3], FieldRow("Name", "Ann"));
    EXPECT_EQ(r.screens[1][3], FieldRow("Name", "Bob"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.screens[i][24].find("protect"), std::string::npos) << i;
        EXPECT_EQ(r.screens[i][0][79], ' ') << i;
    }
    // A change of the record asks for the protection to be removed; Esc
    // cancels the command and browsing goes on with the record as it was.
    EXPECT_EQ(Shown(r.screens[2], 24, WriteProtect), WriteProtect);
    EXPECT_EQ(Shown(r.screens[3], 23, Cancelled), Cancelled);
    EXPECT_EQ(r.screens[3][3], FieldRow("Name", "Bob"));
    EXPECT_EQ(r.screens[3][0][79], ' ');
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(FileFaultsScenario, AFileThatMayNotBeOpenedIsNeverOfferedForCreation) {
    MakeDatabase();
    const fs::path file = dir / "shop.db";
    fs::permissions(file, fs::perms::none);
    const std::string before = ReadFile(file);
    Run2 r = RunPiped("shop{Enter}{Snap}{Esc}", AsOrdinaryUser);
    ASSERT_GE(r.screens.size(), 1u);
    const std::string refused =
        "This file cannot be opened.  Type another filename or press Esc to exit.";
    EXPECT_EQ(Shown(r.screens[0], 23, refused), refused);
    EXPECT_FALSE(r.anywhere("To create this file"));
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(FileFaultsScenario, AFileSizeLimitBelowTheFileIsReportedAndLeavesTheFileSound) {
    MakeDatabase();
    const fs::path file = dir / "shop.db";
    const std::string before = ReadFile(file);
    // No byte may be written: every write-back of the changed record fails.
    Run2 r = RunPiped("shop{Enter}{PgDn}{Alt+M}X{Tab}{Esc}" + LeaveFields + "{Snap}{Esc}{Esc}",
                      [] {
                          struct rlimit limit = {0, 0};
                          ::setrlimit(RLIMIT_FSIZE, &limit);
                      });
    EXPECT_TRUE(r.anywhere(WriteFault.substr(0, 40)));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.errors.find("vellumar: changes could not be written"), std::string::npos)
        << r.errors;
    EXPECT_EQ(Tool("check", file), "ok\n");
    EXPECT_EQ(ReadFile(file), before);
}

TEST_F(FileFaultsScenario, OrdinaryUseWritesOnlyTwoByteCloserSeparators) {
    std::string keys = "shop{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}{Esc}{Esc}{Alt+A}";
    for (int i = 0; i < 200; ++i)
        keys += "Person with the number " + std::to_string(i) + "{Tab}City of " + std::to_string(i % 7) +
                "{F10}";
    Outcome made = Run(keys + "{Esc}" + LeaveFields + "{Esc}");
    ASSERT_EQ(made.status, 0);
    const fs::path file = dir / "shop.db";
    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string bytes = ReadFile(file);
    ASSERT_GT(bytes.size(), 30u * 512);
    EXPECT_EQ(bytes.find(std::string(1, '\x3F') + std::string(63, '\xFF')), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\x02\xFF\xFF", 3)), std::string::npos);
}

}  // namespace
}  // namespace vellumar::test
