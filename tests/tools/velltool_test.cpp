// velltool and vellumar run as a user runs them: the built programs with
// arguments, their output, error lines and exit statuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tool_fixture.h"

namespace vellumar::testing {
namespace {

// Names are relative throughout, so BuildDatabase, ReadHostFile and the started program have to
// share one current directory for a test's files to be found.
class VelltoolRuns : public ToolTest {};

TEST_F(VelltoolRuns, HelpAndVersionOfBothPrograms) {
    // The loop body is the same for both programs, so the program's name is streamed into the
    // checks to show which one failed.
    for (const char* program : {"velltool", "vellumar"}) {
        const ToolRun version = RunProgram(program, {"--version"});
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.out, std::string(program) + " 2.00\n");
        const ToolRun help = RunProgram(program, {"--help"});
        EXPECT_EQ(help.status, 0) << program;
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // prefix test; the whole help text is printed on failure.
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + program, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("velltool(1)"), std::string::npos) << program;
        EXPECT_TRUE(help.err.empty()) << program;
    }
}

// The expected report is traced from the file: 223 used bytes of a 502-byte entry area are 44.42%,
// printed as 44.4%. Two blocks out of 65,535 round to 0.0% and leave 65,533.
TEST_F(VelltoolRuns, StatsOfASmallDatabase) {
    BuildDatabase("people.db", {{"Name", TextField}, {"Age", NumberField}},
                  {{"Ann", "41"}, {"Bob", "7"}, {"Cy", ""}});
    const ToolRun run = Velltool({"stats", "people.db"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The one leaf's Used word, over its 502-byte entry area.
    const std::string bytes = ReadHostFile("people.db");
    // Block 2 starts at byte 512 and keeps its Used word at offset 8, low byte first. The casts
    // matter where char is signed: a byte of 0x80 or more would otherwise turn negative and spoil
    // the sum. If this value changes, the 44.4% below changes with it.
    EXPECT_EQ(static_cast<unsigned char>(bytes[512 + 8]) | static_cast<unsigned char>(bytes[512 + 9]) << 8, 223);
    EXPECT_EQ(run.out,
              "records: 3\n"
              "fields: 2\n"
              "layouts: 1\n"
              "blocks: 2 (2 used, 0 free)\n"
              "leaf blocks: 1, 44.4% filled\n"
              "index blocks: 1\n"
              "index height: 1\n"
              "block cap: 2 of 65,535 blocks (0.0%), 65,533 left\n");
}

// Here the expected numbers are read out of the file itself instead of being fixed, so a different
// block layout does not break the test as long as the report agrees with the file.
TEST_F(VelltoolRuns, StatsCountBlocksOfALargerFile) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 400; ++i) rows.push_back({"name number " + std::to_string(i), std::to_string(i)});
    BuildDatabase("big.db", {{"Name", TextField}, {"Age", NumberField}}, rows);
    const ToolRun run = Velltool({"stats", "big.db"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("records: 400\n"), std::string::npos) << run.out;
    const std::uint64_t blocks = stdfs::file_size("big.db") / 512;
    EXPECT_NE(run.out.find("blocks: " + std::to_string(blocks) + " ("), std::string::npos) << run.out;
    const std::string bytes = ReadHostFile("big.db");
    // The first word of block 1 is the index height, low byte first.
    const int height = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
    EXPECT_NE(run.out.find("index height: " + std::to_string(height) + "\n"), std::string::npos) << run.out;
    // Leaves: the chain from block 2 through the Next words.
    int leaves = 0;
    // Block numbers start at 1, so block n begins at (n - 1) * 512; for n = 2 the Next word is
    // bytes 516 and 517. A Next of 0 ends the chain, and leaves goes up once for each block
    // visited, the last one included.
    for (std::size_t n = 2; n != 0; ++leaves)
        n = static_cast<unsigned char>(bytes[(n - 1) * 512 + 4]) |
            static_cast<unsigned char>(bytes[(n - 1) * 512 + 5]) << 8;
    // With a single leaf the walk would prove nothing about following Next words, so 400 records
    // must spread over several.
    EXPECT_GT(leaves, 1);
    EXPECT_NE(run.out.find("leaf blocks: " + std::to_string(leaves) + ", "), std::string::npos) << run.out;
}

// The rows cover both outcomes of each conversion: 1/2/1984 is read month first and becomes
// 1984-01-02, while "not yet" is no date and is kept as text. An empty number becomes NULL, not 0.
TEST_F(VelltoolRuns, SqliteExportReadsBackTheRecords) {
    BuildDatabase("people.db", {{"Name", TextField}, {"Age", NumberField}, {"Born", DateField}},
                  {{"Ann", "41", "1/2/1984"}, {"Bob", "", "not yet"}});
    const ToolRun run = Velltool({"export", "people.db", "people.sqlite", "--format", "sqlite"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(run.err.empty()) << "no progress bar off a terminal: " << run.err;
    sqlite3* db = nullptr;
    // Opening read-only makes a missing export fail here, where a default open would create an
    // empty database in its place.
    ASSERT_EQ(sqlite3_open_v2("people.sqlite", &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Name, Age, Born FROM records ORDER BY rowid", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // The text pointer belongs to the statement and lasts until the next step or finalize, so each
    // row is compared before moving on.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "Ann");
    EXPECT_EQ(sqlite3_column_double(s, 1), 41.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)), "1984-01-02");
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "Bob");
    // The type is asked for before any value of this column is fetched, because fetching may
    // convert it and make the reported type meaningless.
    EXPECT_EQ(sqlite3_column_type(s, 1), SQLITE_NULL);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)), "not yet");
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
    // The database itself is left as it was.
    EXPECT_EQ(Velltool({"check", "people.db"}).out, "ok\n");
}

// Every error is one line naming the file, and status 2.
TEST_F(VelltoolRuns, ErrorsAreOneLineNamingTheFile) {
    BuildDatabase("good.db", {{"Name", TextField}}, {{"x"}});
    WriteHostFile("text.db", "just some text\n");
    std::string damaged = ReadHostFile("good.db");
    // The byte at offset 4 is the low byte of the count, so 3 claims one block more than the file
    // has.
    damaged[4] = '\x03';  // BlockCount of block 1: three blocks in a file of two
    WriteHostFile("damaged.db", damaged);

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each message is compared whole, newline included, so any extra output on the error stream
    // fails the case. The last message ends in SQLite's own wording for a path it cannot open.
    const std::vector<Case> cases = {
        {{"stats", "missing.db"}, "velltool: missing.db: no such file\n"},
        {{"stats", "text.db"}, "velltool: text.db: not a Vellumar database\n"},
        {{"export", "missing.db", "o.sqlite", "--format", "sqlite"}, "velltool: missing.db: no such file\n"},
        {{"export", "good.db", "good.db", "--format", "sqlite"}, "velltool: good.db: is the database itself\n"},
        {{"export", "good.db", "no/dir/o.sqlite", "--format", "sqlite"},
         "velltool: no/dir/o.sqlite: unable to open database file\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Velltool(c.args);
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(run.out.empty());
    }
    // The damaged file is checked apart from the table because the text after "block 1: " is left
    // open; the prefix and the single newline are what is fixed.
    const ToolRun bad = Velltool({"stats", "damaged.db"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("velltool: damaged.db: the file is damaged (block 1: ", 0), 0u) << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1);
    EXPECT_FALSE(stdfs::exists("missing.db")) << "nothing is created for a missing database";
}

// An empty expected message means that just the usage text is looked for: substr(0, 0) equals ""
// whatever was printed. This covers a run without arguments and a command without its file.
TEST_F(VelltoolRuns, UsageErrorsExitWithTwo) {
    BuildDatabase("good.db", {{"Name", TextField}}, {{"x"}});
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"frobnicate", "good.db"}, "velltool: unknown command: frobnicate\n"},
        {{"export", "good.db", "o.sqlite"}, "velltool: export needs --format\n"},
        {{"export", "good.db", "o.x", "--format", "xls"}, "velltool: unknown format: xls\n"},
        {{"export", "good.db", "o.x", "--format"}, "velltool: --format needs a value\n"},
        {{"stats", "good.db", "--bogus"}, "velltool: unknown option: --bogus\n"},
        {{"stats"}, ""},
    };
    for (const auto& [args, first] : cases) {
        const ToolRun run = Velltool(args);
        // The first case has no arguments, so args[0] may not be touched for it.
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(run.err.substr(0, first.size()), first);
        EXPECT_NE(run.err.find("usage: velltool"), std::string::npos);
    }
}

TEST_F(VelltoolRuns, ADatabaseLockedByTheProgramIsRefused) {
    BuildDatabase("open.db", {{"Name", TextField}}, {{"x"}});
    HostFileSystem files;
    // The status starts as Unavailable so that Held can only have come from lockFile.
    LockStatus status = LockStatus::Unavailable;
    auto lock = files.lockFile("open.db", status);  // as the program holds it while browsing
    ASSERT_EQ(status, LockStatus::Held);
    // The first element spells out its type because the loop deduces the list's element type from
    // it; the bare braces after it carry no type of their own.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats", "open.db"}, {"check", "open.db"}, {"dump", "open.db"},
          {"export", "open.db", "o.sqlite", "--format", "sqlite"}}) {
        const ToolRun run = Velltool(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err, "velltool: open.db: the database is in use by another program\n") << args[0];
    }
    EXPECT_FALSE(stdfs::exists("o.sqlite"));
    // Releasing the lock and running stats again shows that the lock was what stopped the
    // commands, not the database.
    lock.reset();
    EXPECT_EQ(Velltool({"stats", "open.db"}).status, 0);
}

}  // namespace
}  // namespace vellumar::testing
