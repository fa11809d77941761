// The real program killed (SIGKILL) at moments picked with a fixed seed while
// it adds records one by one (each added record is committed while the
// program waits for the next key): afterwards velltool returns the file to
// its last commit, it checks clean, the next opening finishes the record that
// was being typed, and the records, the count and the index agree. A stopped
// program's journal is also shown to be rolled back by the program itself,
// with its message, and by velltool.
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "scenarios/browse_scenario_support.h"
#include "store/key.h"
#include "store/keyed_store.h"
#include "support/store_doubles.h"

namespace vellumar::test {
namespace {

using CrashScenario = ScenarioTest;

const std::string Define =
    "k{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}{Esc}{Esc}";

std::string Name(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "R%03d", i);
    return text;
}

// Records from..to typed in Add mode, each after a pause (the program is
// idle before every record, and commits what it has).
std::string Records(int from, int to) {
    std::string keys;
    for (int i = from; i <= to; ++i) keys += "{Wait}" + Name(i) + "{Tab}C" + Name(i) + "{F10}";
    return keys;
}

// Starts the program like Run and kills it after `delay`; true when it was
// still running then.
bool RunKilled(const fs::path& build, const fs::path& dir, const std::string& keys,
               std::chrono::microseconds delay) {
    std::vector<std::string> argv = {(build / "vellumar").string(), "--keys=" + keys,
                                     "--screen=" + (dir / "screen.txt").string()};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    std::this_thread::sleep_for(delay);
    const bool killed = ::kill(pid, SIGKILL) == 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return killed && WIFSIGNALED(status);
}

// The record keys (one byte each here) and their Name values, from a dump.
std::vector<std::pair<int, std::string>> RecordNames(const std::string& dump) {
    std::vector<std::pair<int, std::string>> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        unsigned key = 0;
        char value[64] = {};
        if (std::sscanf(line.c_str(), "(0x05)(0x%02X)(0x01) = \"%63[^\"]\"", &key, value) == 2)
            out.emplace_back(static_cast<int>(key), value);
    }
    return out;
}

int Records(const std::string& dump) {
    int n = 0;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.size() == 13 && line.rfind("(0x05)(0x", 0) == 0 && line.back() == '/') ++n;
    return n;
}

TEST_F(CrashScenario, KilledWhileAddingLeavesASoundFileWithTheCommittedRecords) {
    const fs::path file = dir / "k.db";
    ASSERT_EQ(Run(Define + "{Alt+A}" + Records(1, 10) + "{Esc}" + LeaveFields + "{Esc}").status, 0);
    ASSERT_EQ(Tool("check", file), "ok\n");
    // Record keys up to 0x1F, which the dump shows in hexadecimal.
    const std::string session = "k{Enter}{Alt+A}" + Records(11, 30) + "{Esc}" + LeaveFields + "{Esc}";

    // How long an undisturbed session takes, on a copy.
    const fs::path saved = dir / "saved.db";
    fs::copy_file(file, saved);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(session).status, 0);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(Records(Tool("dump", file)), 30);

    std::mt19937 rng(1719);
    std::uniform_int_distribution<long> at(0, std::max<long>(1, length.count()));
    int killedRuns = 0, rolledBack = 0;
    for (int run = 0; run < 8; ++run) {
        // A run that ended before its moment (the machine was faster than
        // when it was timed) is tried again with half the delay.
        bool killed = false;
        for (long delay = at(rng); !killed && delay > 0; delay /= 2) {
            fs::copy_file(saved, file, fs::copy_options::overwrite_existing);
            fs::remove(dir / "k.db-journal");
            killed = RunKilled(build, dir, session, std::chrono::microseconds(delay));
        }
        if (!killed) continue;
        ++killedRuns;
        // velltool returns the file to its last commit first.
        const std::string check = Tool("check", file);
        if (check.find("returned to its last saved state") != std::string::npos) ++rolledBack;
        EXPECT_EQ(check.substr(check.size() >= 3 ? check.size() - 3 : 0), "ok\n") << check;
        // The next opening finishes the record that was being typed.
        ASSERT_EQ(Run("k{Enter}" + LeaveFields + "{Esc}").status, 0);
        EXPECT_EQ(Tool("check", file), "ok\n");
        EXPECT_FALSE(fs::exists(dir / "k.db-journal"));
        const std::string dump = Tool("dump", file);
        const int records = Records(dump);
        EXPECT_GE(records, 10) << "run " << run;
        EXPECT_EQ(DumpPart(dump, "(0x02)(0x04)"), StoredCount(records)) << "run " << run;
        EXPECT_EQ(DumpPart(dump, "(0x02)(0x03)"), "") << "run " << run;
        // Every record kept is one typed, in order; only the last may be cut short.
        const auto names = RecordNames(dump);
        EXPECT_EQ(static_cast<int>(names.size()), records);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string typed = Name(static_cast<int>(i) + 1);
            if (i + 1 < names.size())
                EXPECT_EQ(names[i].second, typed) << "run " << run;
            else
                EXPECT_EQ(typed.rfind(names[i].second, 0), 0u) << "run " << run;
            // and is indexed under its name.
            EXPECT_NE(dump.find("(0x01)(0x01)(" + names[i].second + ")(0x" +
                                [&] {
                                    char h[4];
                                    std::snprintf(h, sizeof h, "%02X", names[i].first);
                                    return std::string(h);
                                }() +
                                ")"),
                      std::string::npos)
                << names[i].second;
        }
    }
    EXPECT_GE(killedRuns, 6);
    std::printf("killed runs: %d, rolled back: %d\n", killedRuns, rolledBack);
}

// A journal as a kill leaves it: the store's blocks partly written back (a
// small cache writes them early) and not yet committed.
void LeaveUnfinishedChanges(const fs::path& dir) {
    HostFileSystem files;
    vellumar::testing::RecordingEvents events;
    KeyedStore store(files, events, 11);
    const std::string name = (dir / "k.db").string();
    ASSERT_TRUE(store.StoreOpen(DatabaseChannel, name));
    for (int i = 0; i < 300; ++i)
        store.StorePut(DatabaseChannel, Key().add(5).add(1).addWord(static_cast<std::uint16_t>(i)),
                       std::string(90, 'x'));
    // What the disk holds now is what a kill would leave.
    fs::copy_file(dir / "k.db", dir / "killed.db");
    fs::copy_file(dir / "k.db-journal", dir / "killed.db-journal");
    store.StoreClose(DatabaseChannel);
}

void PutBackKilled(const fs::path& dir) {
    fs::copy_file(dir / "killed.db", dir / "k.db", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "killed.db-journal", dir / "k.db-journal",
                  fs::copy_options::overwrite_existing);
}

TEST_F(CrashScenario, TheProgramAndVelltoolReturnTheFileToItsLastSavedState) {
    const fs::path file = dir / "k.db";
    ASSERT_EQ(Run(Define + "{Alt+A}" + Records(1, 3) + "{Esc}" + LeaveFields + "{Esc}").status, 0);
    const std::string committed = DumpPart(Tool("dump", file), "(0x05)");
    LeaveUnfinishedChanges(dir);
    PutBackKilled(dir);
    // Without its journal the file as the kill left it is damaged.
    fs::copy_file(dir / "killed.db", dir / "torn.db");
    EXPECT_NE(Tool("check", dir / "torn.db"), "ok\n");

    // The program rolls back on opening and says so; no key is asked for.
    const std::string message =
        "The last changes were not finished; the file was returned to its last saved state.";
    const Outcome opened = Run("k{Enter}{Snap}" + LeaveFields + "{Esc}");
    EXPECT_EQ(opened.status, 0);
    // Too long for the message line, it goes on over the menu line until a key.
    const std::string first = "The last changes were not finished;";
    const std::string rest = "the file was returned to its last saved state.";
    ASSERT_EQ(message, first + " " + rest);
    EXPECT_EQ(opened.screens.at(0).at(23).substr(0, 5 + first.size()),
              "\xC4\xC4\xC4 " + first + " ");
    EXPECT_EQ(opened.screens.at(0).at(24).substr(0, 5 + rest.size()), "    " + rest + " ");
    EXPECT_EQ(Tool("check", file), "ok\n");
    EXPECT_FALSE(fs::exists(dir / "k.db-journal"));
    EXPECT_EQ(DumpPart(Tool("dump", file), "(0x05)"), committed);

    // velltool does the same before it checks, and says so.
    PutBackKilled(dir);
    EXPECT_EQ(Tool("check", file),
              "velltool: " + file.string() +
                  ": the last changes were not finished; the file was returned to its last "
                  "saved state\nok\n");
    EXPECT_EQ(DumpPart(Tool("dump", file), "(0x05)"), committed);
    // and so do its commands that open the database itself.
    PutBackKilled(dir);
    EXPECT_NE(Tool("stats", file).find("the file was returned to its last saved state"),
              std::string::npos);
    EXPECT_EQ(Tool("check", file), "ok\n");
}

}  // namespace
}  // namespace vellumar::test
