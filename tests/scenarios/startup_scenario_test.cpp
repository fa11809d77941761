// Whole-program runs of the built `vellumar` on the headless console: start-up,
// choosing and creating a database file, the messages of a failed choice,
// help on the file prompt and the end of the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // The text of a message (row 23) or prompt (row 24): it starts at column 4.
    static std::string Shown(const Screen& s, int row, const std::string& expected) {
        return s.at(row).substr(4, expected.size());
    }
};

TEST_F(StartupScenario, TypeANewNameAndCreateTheFile) {
    Outcome run = Run("{Snap}NewDB{Enter}{Snap}{Enter}{Snap}{Esc}");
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

    EXPECT_EQ(ReadFile(dir / "newdb.db"), NewStoreImage());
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
    Outcome run = Run("empty.db{Enter}{Snap}{Enter}");
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    EXPECT_EQ(ReadFile(dir / "empty.db"), NewStoreImage());
}

TEST_F(StartupScenario, AnExistingStoreOpensAndClosesAgain) {
    WriteFile(dir / "people.db", NewStoreImage());
    Outcome run = Run("people{Enter}{Snap}{Esc}");
    EXPECT_EQ(Shown(run.screens.at(0), 23, Prompt), Prompt);
    EXPECT_EQ(run.screens.at(0)[24].find("Show files"), 4u);  // no question was asked
    EXPECT_EQ(ReadFile(dir / "people.db"), NewStoreImage());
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
    Outcome run = Run("{Snap}{Enter}{Snap}", {name});
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    EXPECT_EQ(ReadFile(deep / "my_long_database_name.db"), NewStoreImage());
    // Used once: the prompt follows, with a field that cannot hold that name left empty.
    EXPECT_EQ(Shown(run.screens.at(1), 23, Prompt), Prompt);
    EXPECT_EQ(run.screens.at(1)[21].substr(53, 14), std::string(14, Filler));
    EXPECT_EQ(run.status, 0);
}

TEST_F(StartupScenario, ACommandLineNameOpensWithoutThePrompt) {
    WriteFile(dir / "people.db", NewStoreImage());
    Outcome run = Run("{Snap}{Esc}", {"people"});
    const Screen& s = run.screens.at(0);
    EXPECT_EQ(Shown(s, 23, Prompt), Prompt);
    EXPECT_EQ(s[21].substr(53, 14), "people" + std::string(8, Filler));
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace vellumar::test
