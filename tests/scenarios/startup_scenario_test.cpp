// Whole-program runs of the built `vellumar` on the headless console: start-up,
// choosing and creating a database file, the messages of a failed choice,
// help on the file prompt and the end of the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace vellumar::test {
namespace {

namespace fs = std::filesystem;

const std::string Enter437 = "\x11\xC4\xC4\xD9";  // ◄──┘
const std::string Prompt =
    "To use or create a file, type its name and press " + Enter437 + ". To exit, press Esc.";
const char Filler = '\xFA';  // the "·" of an empty cell of the field being edited
const std::string CreateQuestion =
    "To create this file, press " + Enter437 + ".  To cancel, press Esc.";
const std::string Version1Question =
    "To convert this into a Version 1 file, press " + Enter437 + ".  To cancel, press Esc.";
const std::string ConvertQuestion =
    "To convert this into a Vellumar file, press " + Enter437 + ".  To cancel, press Esc.";

// An opened database is browsed: Esc asks to close it, Enter closes it.
const std::string LeaveFields = "{Esc}{Enter}";

// The key space of a database the program has just created and stamped.
const std::string NewDatabaseDump =
    "(0x01)/\n"
    "(0x02)/\n"
    "(0x02)(0x01) = 0x01 0x01\n"
    "(0x02)(0x02) = 0x01 0x01\n"
    "(0x02)(0x05) = \"2.00 \"\n"
    "(0x02)(0x06) = \"0\"\n"
    "(0x02)(0x09) = \"2.00 \"\n"
    "(0x02)(0x0A)/\n"
    "(0x02)(0x0A)(2.00 )\n"
    "(0x03)/\n"
    "(0x03)(0x05)/\n"
    "(0x04)/\n"
    "(0x04)(0x00) = 0x01 0x01\n"
    "(0x04)(0x05)/\n"
    "(0x04)(0x05)(0x01)/\n"
    "(0x04)(0x05)(0x01)(0x05)/\n"
    "(0x05)/\n"
    "(0x06)/\n"
    "(0x06)(0x05)/\n";

// One screen as 25 rows of code page 437 bytes.
using Screen = std::vector<std::string>;

struct Outcome {
    int status = -1;
    std::vector<Screen> screens;  // every {Snap}, then the final screen
    const Screen& final() const { return screens.back(); }
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A store file's first two blocks, as a new store has them.
std::string NewStoreImage() {
    std::string b1(512, '\0'), b2(512, '\0');
    const unsigned char h1[] = {1, 0, 0, 0, 2, 0, 1, 0, 5, 0, 0x00, 0x02, 0x02, 0x00, 0xC0};
    b1.replace(0, sizeof h1, reinterpret_cast<const char*>(h1), sizeof h1);
    const unsigned char h2[] = {0, 0, 0, 0, 0, 0, 1, 0, 16, 0, 0x00, 0x0D};
    b2.replace(0, sizeof h2, reinterpret_cast<const char*>(h2), sizeof h2);
    b2.replace(12, 13, "HBAM1205DEC84");
    b2[25] = static_cast<char>(0xC0);
    return b1 + b2;
}

class StartupScenario : public ::testing::Test {
  protected:
    fs::path build, dir;

    void SetUp() override {
        const char* b = std::getenv("VELLUMAR_BUILD_DIR");
        ASSERT_NE(b, nullptr);
        build = b;
        ASSERT_TRUE(fs::exists(build / "vellumar"));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("vellumar_scenario_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // What `velltool dump` or `velltool check` prints for a file.
    std::string Tool(const std::string& command, const fs::path& file) {
        const std::string line = (build / "velltool").string() + " " + command + " '" +
                                 file.string() + "' 2>&1";
        std::string out;
        if (FILE* p = ::popen(line.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    }
    // The file is a sound store holding exactly a new database's key space
    // as browsing it leaves it: the record count, the current layout's
    // partitions level and the change-propagation tables, made on opening.
    void ExpectNewDatabase(const fs::path& file) {
        EXPECT_EQ(Tool("check", file), "ok\n") << file;
        EXPECT_EQ(Tool("dump", file), BrowsedDatabaseDump()) << file;
    }
    static std::string BrowsedDatabaseDump() {
        std::string dump = NewDatabaseDump;
        dump.insert(dump.find("(0x02)(0x05)"), "(0x02)(0x04) = 0x00 0x00 0x00 0x00 0x00\n");
        const std::string items = "(0x04)(0x05)(0x01)(0x05)/\n";
        dump.insert(dump.find(items) + items.size(), "(0x04)(0x05)(0x01)(0x0A)/\n");
        return dump +
               "(0x0F)/\n"
               "(0x0F)(0x05)/\n"
               "(0x0F)(0x06)/\n"
               "(0x0F)(0x09)/\n";
    }

    // Runs the program in the test directory with the key script; PATH leads
    // to the build directory, where the help file is.
    Outcome Run(const std::string& keys, const std::vector<std::string>& args = {}) {
        const fs::path screenFile = dir / "screen.txt";
        std::vector<std::string> argv = {(build / "vellumar").string(), "--keys=" + keys,
                                         "--screen=" + screenFile.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            const std::string path = build.string() + ":/usr/bin:/bin";
            ::setenv("PATH", path.c_str(), 1);
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        Outcome out;
        out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        std::istringstream text(ReadFile(screenFile));
        Screen current;
        for (std::string line; std::getline(text, line);) {
            if (line == "----") {
                out.screens.push_back(current);
                current.clear();
            } else {
                current.push_back(cp437::FromUtf8(line));
            }
        }
        out.screens.push_back(current);
        for (const Screen& s : out.screens) EXPECT_EQ(s.size(), 25u);
        return out;
    }

    // The text of a message (row 23) or prompt (row 24) where the line puts it:
    // framed by blanks from column 3, or pushed left so that it fits.
    static std::string Shown(const Screen& s, int row, const std::string& expected) {
        const int framed = static_cast<int>(expected.size()) + 2;
        const int column = framed <= 77 ? 3 : 80 - std::min(framed, 80);
        return s.at(row).substr(column + 1, expected.size());
    }
};

TEST_F(StartupScenario, TypeANewNameAndCreateTheFile) {
    Outcome run = Run("{Snap}NewDB{Enter}{Snap}{Enter}" + LeaveFields + "{Snap}{Esc}");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 4u);

    const Screen& start = run.screens[0];
    EXPECT_EQ(start[0].substr(32, 15), "V E L L U M A R");
    EXPECT_EQ(start[21].substr(43, 9), "Filename:");
    EXPECT_EQ(Shown(start, 23, Prompt), Prompt);
    EXPECT_EQ(start[24].find("Show files"), 4u);

    EXPECT_EQ(Shown(run.screens[1], 24, CreateQuestion), CreateQuestion);

    // Created and closed again: the prompt is back and the name is kept in the field.
    const Screen& after = run.screens[2];
    EXPECT_EQ(Shown(after, 23, Prompt), Prompt);
    EXPECT_EQ(after[21].substr(53, 14), "NewDB" + std::string(9, Filler));

    // Esc at the prompt ends the program with a clean screen.
    for (const std::string& row : run.final()) EXPECT_EQ(row, std::string(80, ' '));

    ExpectNewDatabase(dir / "newdb.db");
}

TEST_F(StartupScenario, FailedChoicesShowTheirMessages) {
    std::string oldVersion = NewStoreImage();
    oldVersion[512 + 16] = '2';  // "HBAM2..."
    struct Case {
        const char* file;  // created before the run, or nullptr
        std::string content;
        const char* typed;
        std::string message;
    };
    const Case cases[] = {
        {"junk.db", std::string(1024, 'x'), "junk",
         "This is not a Vellumar file.  Type another filename or press Esc to exit."},
        {"old.db", oldVersion, "old",
         "This file was made by an old version.  Type another, or press Esc to exit."},
        {nullptr, "", "nodir/x",
         "This path was not found.  Type a new path, or press Esc to exit."},
        {nullptr, "", "c:", "This is not a valid filename.  Type another or press Esc to exit."},
        {nullptr, "", "a*b", "This is not a valid filename.  Type another or press Esc to exit."},
    };
    for (const Case& c : cases) {
        if (c.file) WriteFile(dir / c.file, c.content);
        Outcome run = Run(std::string(c.typed) + "{Enter}");
        EXPECT_EQ(run.status, 0) << c.typed;
        EXPECT_EQ(Shown(run.final(), 23, c.message), c.message) << c.typed;
        if (c.file) {
            EXPECT_EQ(ReadFile(dir / c.file), c.content) << "the file is left as it was";
        }
    }
}

TEST_F(StartupScenario, MissingFileAsksAndEscGivesThePromptAgain) {
    Outcome run = Run("missing{Enter}{Snap}{Esc}");
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    EXPECT_EQ(Shown(run.final(), 23, Prompt), Prompt);
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
    EXPECT_EQ(run.status, 0);
}

TEST_F(StartupScenario, AnEmptyFileIsOfferedForCreation) {
    WriteFile(dir / "empty.db", "");
    Outcome run = Run("empty.db{Enter}{Snap}{Enter}" + LeaveFields);
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    ExpectNewDatabase(dir / "empty.db");
}

TEST_F(StartupScenario, AnExistingDatabaseOpensWithoutQuestions) {
    Run("people{Enter}{Enter}" + LeaveFields + "{Esc}");
    const std::string made = ReadFile(dir / "people.db");
    Outcome run = Run("people{Enter}" + LeaveFields + "{Snap}{Esc}");
    EXPECT_EQ(Shown(run.screens.at(0), 23, Prompt), Prompt);
    EXPECT_EQ(run.screens.at(0)[24].find("Show files"), 4u);  // no question was asked
    ExpectNewDatabase(dir / "people.db");  // stamped once only
}

TEST_F(StartupScenario, AStoreWithoutAVersionAsksForVersion1) {
    // A bare store has no creator version (2)(5): declining leaves it as it was.
    WriteFile(dir / "bare.db", NewStoreImage());
    Outcome declined = Run("bare{Enter}{Snap}{Esc}");
    EXPECT_EQ(Shown(declined.screens.at(0), 24, Version1Question), Version1Question);
    const std::string message7 =
        "This file was made by an old version.  Use another file, or press Esc to exit.";
    EXPECT_EQ(Shown(declined.final(), 23, message7), message7);
    EXPECT_EQ(ReadFile(dir / "bare.db"), NewStoreImage());

    // Accepted, it lacks the origin setting too: the second question follows,
    // and Enter there converts and stamps it.
    Outcome accepted = Run("bare{Enter}{Enter}{Snap}{Enter}" + LeaveFields + "{Esc}");
    EXPECT_EQ(Shown(accepted.screens.at(0), 24, ConvertQuestion), ConvertQuestion);
    EXPECT_EQ(Tool("check", dir / "bare.db"), "ok\n");
    EXPECT_EQ(Tool("dump", dir / "bare.db"),
              "(0x02)/\n"
              "(0x02)(0x06) = \"1\"\n"
              "(0x02)(0x09) = \"?\"\n"
              "(0x02)(0x0A)/\n"
              "(0x02)(0x0A)(2.00 )\n");

    // Declining the second question leaves the file unchanged and the prompt shown.
    WriteFile(dir / "bare.db", NewStoreImage());
    Outcome second = Run("bare{Enter}{Enter}{Esc}{Snap}");
    EXPECT_EQ(Shown(second.screens.at(0), 23, Prompt), Prompt);
    EXPECT_EQ(ReadFile(dir / "bare.db"), NewStoreImage());
}

TEST_F(StartupScenario, F1OnTheFilePromptShowsPageOne) {
    Outcome run = Run("{F1}{Snap}{Esc}{Snap}");
    ASSERT_GE(run.screens.size(), 2u);
    const std::string help = ReadFile(build / "VELLUMAR.HLP");
    ASSERT_GE(help.size(), 1426u);
    for (int k = 1; k <= 23; ++k)
        EXPECT_EQ(run.screens[0][k].substr(20, 60), help.substr((k - 1) * 62, 60)) << "line " << k;
    // Closed again: the title screen is back under it.
    EXPECT_EQ(run.screens[1][21].substr(43, 9), "Filename:");
}

TEST_F(StartupScenario, ACommandLineNameWithALongPathIsUsedWhole) {
    const fs::path deep = dir / "a_directory_with_a_rather_long_name" / "and_another_one_below_it";
    fs::create_directories(deep);
    const std::string name = (deep / "my_long_database_name").string();
    Outcome run = Run("{Snap}{Enter}" + LeaveFields + "{Snap}", {name});
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    ExpectNewDatabase(deep / "my_long_database_name.db");
    // Used once: the prompt follows, with a field that cannot hold that name left empty.
    EXPECT_EQ(Shown(run.screens.at(1), 23, Prompt), Prompt);
    EXPECT_EQ(run.screens.at(1)[21].substr(53, 14), std::string(14, Filler));
    EXPECT_EQ(run.status, 0);
}

TEST_F(StartupScenario, ACommandLineNameOpensWithoutThePrompt) {
    Run("people{Enter}{Enter}" + LeaveFields + "{Esc}");
    Outcome run = Run(LeaveFields + "{Snap}{Esc}", {"people"});
    const Screen& s = run.screens.at(0);
    EXPECT_EQ(Shown(s, 23, Prompt), Prompt);
    EXPECT_EQ(s[21].substr(53, 14), "people" + std::string(8, Filler));
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace vellumar::test

namespace vellumar::test {
namespace {

TEST_F(StartupScenario, F2OnTheFilePromptPicksAFileFromTheList) {
    Run("beta{Enter}{Enter}" + LeaveFields + "{Esc}");
    Run("alpha{Enter}{Enter}" + LeaveFields + "{Esc}");
    // F2, "Show files", then Enter on the first name: alpha comes before beta.
    Outcome run = Run("{F2}{Enter}{Snap}{Enter}" + LeaveFields + "{Snap}{Esc}");
    const Screen& list = run.screens.at(0);
    EXPECT_NE(list[12].find("alpha    .db"), std::string::npos) << list[12];
    EXPECT_NE(list[13].find("beta     .db"), std::string::npos) << list[13];
    // Chosen without its extension, opened and closed: the prompt is back with the name.
    const Screen& after = run.screens.at(1);
    EXPECT_EQ(Shown(after, 23, Prompt), Prompt);
    EXPECT_EQ(after[21].substr(53, 5), "alpha");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace vellumar::test

namespace vellumar::test {
namespace {

TEST_F(StartupScenario, ABrowsedDatabaseShowsItsStateAndClosesOnConfirmation) {
    Outcome run = Run("people{Enter}{Enter}{Snap}{Esc}{Snap}{Esc}{Snap}{Esc}{Enter}{Snap}{Esc}");
    const std::string noFields = "To define fields for this file, press F2, then select Define.";
    const std::string close =
        "To close this file, press " + Enter437 + ".  To continue, press Esc.";
    const Screen& browse = run.screens.at(0);
    EXPECT_EQ(Shown(browse, 23, noFields), noFields);
    EXPECT_EQ(browse[24].substr(0, 9), "  _ Find ");
    EXPECT_EQ(Shown(run.screens.at(1), 24, close), close);
    // Esc at the question goes on browsing; Enter closes and the prompt is back.
    EXPECT_EQ(run.screens.at(2)[24].substr(0, 9), "  _ Find ");
    EXPECT_EQ(Shown(run.screens.at(3), 23, Prompt), Prompt);
    ExpectNewDatabase(dir / "people.db");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace vellumar::test
