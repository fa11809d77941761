// Whole-program runs of the built `vellumar` on the headless console: a
// fixture that runs the program in a temporary directory with a key script
// and reads back every snapshot of the screen and the database file (through
// `velltool`), with the texts and key-space images the scenarios share.
#pragma once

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

namespace fs = std::filesystem;

inline const std::string Enter437 = "\x11\xC4\xC4\xD9";  // ◄──┘
inline const std::string Prompt =
    "To use or create a file, type its name and press " + Enter437 + ". To exit, press Esc.";
inline const char Filler = '\xFA';  // the "·" of an empty cell of the field being edited
inline const std::string CreateQuestion =
    "To create this file, press " + Enter437 + ".  To cancel, press Esc.";
inline const std::string Version1Question =
    "To convert this into a Version 1 file, press " + Enter437 + ".  To cancel, press Esc.";
inline const std::string ConvertQuestion =
    "To convert this into a Vellumar file, press " + Enter437 + ".  To cancel, press Esc.";

// An opened database is browsed: Esc asks to close it, Enter closes it.
inline const std::string LeaveFields = "{Esc}{Enter}";

// The key space of a database the program has just created and stamped.
inline const std::string NewDatabaseDump =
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

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A store file's first two blocks, as a new store has them.
inline std::string NewStoreImage() {
    std::string b1(512, '\0'), b2(512, '\0');
    const unsigned char h1[] = {1, 0, 0, 0, 2, 0, 1, 0, 5, 0, 0x00, 0x02, 0x02, 0x00, 0xC0};
    b1.replace(0, sizeof h1, reinterpret_cast<const char*>(h1), sizeof h1);
    const unsigned char h2[] = {0, 0, 0, 0, 0, 0, 1, 0, 16, 0, 0x00, 0x0D};
    b2.replace(0, sizeof h2, reinterpret_cast<const char*>(h2), sizeof h2);
    b2.replace(12, 13, "HBAM1205DEC84");
    b2[25] = static_cast<char>(0xC0);
    return b1 + b2;
}

class ScenarioTest : public ::testing::Test {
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

}  // namespace vellumar::test
