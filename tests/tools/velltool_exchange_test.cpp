// Import and export through velltool as a script runs them: every format
// round trip through the command line, UTF-8 at the edge, and the error
// paths with their lines and statuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tool_fixture.h"

namespace vellumar::testing {
namespace {

// The order counts: SELECT and the expected rows follow it, and Name, created first, is field 1 in
// the keys written by hand below. BuildDatabase stores a Double just as the row gives it, so
// source rows carry the result themselves, such as 82 for Age 41.
const std::vector<TestField> PeopleFields = {
    {"Name", TextField}, {"Age", NumberField}, {"Born", DateField}, {"Double", CalculationField, "Age*2"}};

// The records of a database as velltool's SQLite export shows them, one line each.
std::vector<std::string> Records(const std::string& database) {
    // The export file is named after the database and removed at the end, so calls for source.db
    // and target.db do not meet and a repeated call finds no old file.
    const std::string out = database + ".check.sqlite";
    EXPECT_EQ(ToolTest::RunProgram("velltool", {"export", database, out, "--format", "sqlite"}).status, 0);
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // quote() turns each value into an SQL literal, which keeps a missing value (NULL) apart from
    // an empty text ('') and shows the stored type: a number comes out as 41.0, a date as
    // '1984-01-02'. An apostrophe inside a text is doubled.
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT quote(Name), quote(Age), quote(Born), quote(Double) FROM records "
                                     "ORDER BY rowid",
                                 -1, &s, nullptr),
              SQLITE_OK);
    // EXPECT_EQ does not stop the function, so a failed prepare gets here with s still null. The
    // loop is then skipped, sqlite3_finalize accepts the null, and the caller sees an empty list.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < 4; ++i)
            row += (i ? "|" : "") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    stdfs::remove(out);
    return rows;
}

class VelltoolExchange : public ToolTest {};

TEST_F(VelltoolExchange, EveryFormatRoundTripsThroughTheCommandLine) {
    // Bob's name holds both a comma and double quotes, the characters a delimited format has to
    // protect, and Cy has no values after the name, so missing ones must survive too.
    const std::vector<std::vector<std::string>> rows = {
        {"Ann Smith", "41", "1/2/1984", "82"}, {"Bob, \"Jr\"", "7", "12/31/2016", "14"}, {"Cy", "", "", ""}};
    BuildDatabase("source.db", PeopleFields, rows);
    const std::vector<std::string> expected = Records("source.db");
    // Stops here on a short list, because want[1] is indexed below.
    ASSERT_EQ(expected.size(), 3u);
    for (const char* format : {"asc", "dif", "dbf", "td", "vel"}) {
        SCOPED_TRACE(format);
        // An empty target for each format, so that "3 imported" and "records: 3" count this pass
        // alone.
        BuildDatabase("target.db", PeopleFields, {});
        const std::string file = std::string("people.") + format;
        const ToolRun out = Velltool({"export", "source.db", file, "--format", format});
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_TRUE(out.err.empty()) << out.err;
        ASSERT_TRUE(stdfs::exists(file));
        const ToolRun in = Velltool({"import", "target.db", file, "--format", format});
        EXPECT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(in.out, "3 imported, 0 invalid, 0 not imported\n");
        std::vector<std::string> got = Records("target.db");
        // The ASCII and DIF forms keep the double quote as "'".
        std::vector<std::string> want = expected;
        // Bob, "Jr" comes back as Bob, 'Jr', and quote() then doubles both apostrophes. The three
        // at the end of the name are one doubled apostrophe and the closing quote.
        if (std::string(format) == "asc" || std::string(format) == "dif")
            want[1] = "'Bob, ''Jr'''|7.0|'2016-12-31'|14.0";
        EXPECT_EQ(got, want);
        EXPECT_EQ(Velltool({"check", "target.db"}).out, "ok\n");
        const ToolRun stats = Velltool({"stats", "target.db"});
        EXPECT_NE(stats.out.find("records: 3\n"), std::string::npos) << stats.out;
    }
}

TEST_F(VelltoolExchange, Utf8CsvWithACharacterOutsideTheCodePage) {
    BuildDatabase("people.db", PeopleFields, {});
    WriteHostFile("people.csv",
                  "\xEF\xBB\xBF\"Zo\u00EB\",30\r\n"
                  "\"Jos\u00E9 \u00C5ngstr\u00F6m\",41\r\n"
                  "\"Price \u20AC5\",7\r\n"
                  "\"M\u00FCller\",12\r\n");
    const ToolRun run = Velltool({"import", "people.db", "people.csv", "--format", "asc", "--encoding", "utf8"});
    // Status 1 means the run went to its end but not every record was taken as it should be.
    // Müller, after the refused record, is still imported.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "velltool: people.csv:3:8: U+20AC has no code page 437 form\n"
              "velltool: people.csv: record 3 not imported\n");
    EXPECT_EQ(run.out, "3 imported, 0 invalid, 1 not imported\n");
    // The lines hold only a name and an age, so Born is NULL, and Double is calculated during the
    // import: 30 gives 60.0.
    EXPECT_EQ(Records("people.db"), (std::vector<std::string>{"'Zo\u00EB'|30.0|NULL|60.0",
                                                             "'Jos\u00E9 \u00C5ngstr\u00F6m'|41.0|NULL|82.0",
                                                             "'M\u00FCller'|12.0|NULL|24.0"}));
    // Inside, the names are code page 437.
    const std::string dump = Velltool({"dump", "people.db"}).out;
    // The bytes are Z, o and 0x89, the code page 437 form of ë. Stored as UTF-8, the name would
    // end in 0xC3 0xAB instead.
    EXPECT_NE(dump.find("(0x05)(0x01)(0x01) = 0x5A 0x6F 0x89\n"), std::string::npos) << dump;

    // And out again as UTF-8 with the line ends unchanged (the fields are
    // placed without digits, so their numbers are written as texts).
    ASSERT_EQ(Velltool({"export", "people.db", "out.csv", "--format", "asc", "--encoding", "utf8"}).status, 0);
    EXPECT_EQ(ReadHostFile("out.csv"),
              "\"Zo\u00EB\",\"30\",\"\",\"60\"\r\n"
              "\"Jos\u00E9 \u00C5ngstr\u00F6m\",\"41\",\"\",\"82\"\r\n"
              "\"M\u00FCller\",\"12\",\"\",\"24\"\r\n");
}

// The DIF reader drops characters it cannot use from number lines and
// indicators, so a character without a form there never reaches the values:
// the record is still passed over.
TEST_F(VelltoolExchange, Utf8DifWithACharacterOutsideTheCodePageInANumericItem) {
    BuildDatabase("people.db", PeopleFields, {});
    // Six lines for each record: two for the BOT mark, two for the name as a text item, then the
    // number line and its indicator.
    auto record = [](const std::string& bot, const std::string& name, const std::string& number,
                     const std::string& indicator) {
        return bot + "\r\nBOT\r\n1,0\r\n\"" + name + "\"\r\n" + number + "\r\n" + indicator + "\r\n";
    };
    WriteHostFile("people.dif", "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,2\r\n\"\"\r\n"
                                "TUPLES\r\n0,5\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n" +
                                    record("-1,0", "Ann", "0,41", "V") +         // lines 13..18
                                    record("-1,0", "Bob", "0,4\u20AC1", "V") +   // number line 23
                                    record("-1,0", "Cy", "0,7", "V\u00A4") +     // indicator line 30
                                    record("-1,0", "Dee", "0,12", "V") +          // lines 31..36
                                    record("-1\u2122,0", "Eve", "0,5", "V") +    // its BOT, line 37
                                    "-1,0\r\nEOD\r\n");
    const ToolRun run = Velltool({"import", "people.db", "people.dif", "--format", "dif", "--encoding", "utf8"});
    EXPECT_EQ(run.status, 1);
    // The problems with characters come first, in file order, and the records they cost follow
    // after them.
    EXPECT_EQ(run.err,
              "velltool: people.dif:23:4: U+20AC has no code page 437 form\n"
              "velltool: people.dif:30:2: U+00A4 has no code page 437 form\n"
              "velltool: people.dif:37:3: U+2122 has no code page 437 form\n"
              "velltool: people.dif: record 2 not imported\n"
              "velltool: people.dif: record 3 not imported\n"
              "velltool: people.dif: record 5 not imported\n");
    EXPECT_EQ(run.out, "2 imported, 0 invalid, 3 not imported\n");
    // Bob shows why the record has to go: without the euro sign his number line reads 0,41, and a
    // wrong age of 41 would be stored with nothing to tell it from a real one.
    EXPECT_EQ(Records("people.db"),
              (std::vector<std::string>{"'Ann'|41.0|NULL|82.0", "'Dee'|12.0|NULL|24.0"}));
    EXPECT_EQ(Velltool({"check", "people.db"}).out, "ok\n");
}

TEST_F(VelltoolExchange, ASpreadsheetCsvWithItsHeaderImportsWithOneCommand) {
    BuildDatabase("people.db", PeopleFields, {});
    WriteHostFile("sheet.csv", "Name,Age,Born\r\nAnn,41,1/2/1984\r\n\"Smith, J.\",7,\r\n");
    // The header line is not counted as a record, so the three lines of the sheet give two
    // imported.
    const ToolRun run =
        Velltool({"import", "people.db", "sheet.csv", "--format", "asc", "--header", "--encoding", "utf8"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 imported, 0 invalid, 0 not imported\n");
    // The comma inside the quotes stays in the name, and the empty third column of the last line
    // becomes NULL.
    EXPECT_EQ(Records("people.db"),
              (std::vector<std::string>{"'Ann'|41.0|'1984-01-02'|82.0", "'Smith, J.'|7.0|NULL|14.0"}));
    EXPECT_EQ(Velltool({"import", "people.db", "x.dbf", "--format", "dbf", "--header"}).status, 2);
}

TEST_F(VelltoolExchange, FileNamesAreTakenAsTheyAreWritten) {
    BuildDatabase("people.db", PeopleFields, {{"Ann", "41", "", "82"}});
    stdfs::create_directory("My Files");
    for (const char* format : {"asc", "vel"}) {
        SCOPED_TRACE(format);
        // The names become "Book One.CSV" and "Book One.Vel". Neither ending is spelled like its
        // format, so the format has to come from --format.
        const std::string file = std::string("My Files/Book One.") + (format[0] == 'a' ? "CSV" : "Vel");
        ASSERT_EQ(Velltool({"export", "people.db", file, "--format", format}).status, 0);
        EXPECT_TRUE(stdfs::exists(file)) << "blanks and capitals kept";
        BuildDatabase("Other Name.db", PeopleFields, {});
        const ToolRun in = Velltool({"import", "Other Name.db", file, "--format", format});
        EXPECT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(in.out, "1 imported, 0 invalid, 0 not imported\n");
    }
}

TEST_F(VelltoolExchange, InvalidRecordsAreImportedCountedAndGiveStatusOne) {
    BuildDatabase("people.db", PeopleFields, {});
    {
        // Name must be entered: its validation flag and the must-enter list.
        HostFileSystem files;
        RecordingEvents events;
        KeyedStore store(files, events, KeyedStore::MinBuffers);
        ASSERT_TRUE(OpenDatabase(store, DatabaseChannel, "people.db"));
        // The 1 in this key and in the next is the field, Name. Both entries are written because
        // the rule is kept in two places, with the field's definition and in the list.
        store.StorePut(DatabaseChannel, Key().add(TopFields).add(ItemsKey).add(1).add(FieldDefKey::ValidationFlags),
                       std::string(1, static_cast<char>(ValidateMustEnter)));
        store.StorePut(DatabaseChannel, Key().add(TopFields).add(FieldCatKey::MustEnterList).add(1), "");
        // velltool is a process of its own and reads the file, so the entries must be written out
        // and the store closed before it runs.
        store.StoreFlushAll();
        store.StoreClose(DatabaseChannel);
    }
    // The second line has an empty name and breaks the rule; the other two keep it.
    WriteHostFile("in.asc", "\"Ann\",1\r\n,2\r\n\"Cy\",3\r\n");
    const ToolRun run = Velltool({"import", "people.db", "in.asc", "--format", "asc"});
    EXPECT_EQ(run.status, 1) << run.err;
    // An invalid record is imported all the same, so it is counted in both numbers: 3 imported, 1
    // of them invalid.
    EXPECT_EQ(run.out, "3 imported, 1 invalid, 0 not imported\n");
    EXPECT_NE(Velltool({"dump", "people.db"}).out.find("(0x14)(0x02)/"), std::string::npos)
        << "the invalid record is marked";
}

TEST_F(VelltoolExchange, ErrorPathsGiveOneLineAndStatusTwo) {
    BuildDatabase("people.db", PeopleFields, {{"Ann", "41", "", "82"}});
    // A file that exists but has none of the table formats, so the dbf, dif and vel cases fail on
    // its contents and not on a missing file.
    WriteHostFile("plain.txt", "not a table\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each message names the file at fault, which may be the database, the source or the target.
    // Every case needs at least five arguments, because the failure text below prints args[4], the
    // format.
    const std::vector<Case> cases = {
        {{"import", "missing.db", "plain.txt", "--format", "asc"}, "velltool: missing.db: no such file\n"},
        {{"import", "people.db", "nope.asc", "--format", "asc"}, "velltool: nope.asc: no such file\n"},
        {{"import", "people.db", "plain.txt", "--format", "dbf"}, "velltool: plain.txt: not a dBASE II file\n"},
        {{"import", "people.db", "plain.txt", "--format", "dif"}, "velltool: plain.txt: not a DIF file\n"},
        {{"import", "people.db", "plain.txt", "--format", "vel"}, "velltool: plain.txt: not a Vellumar database\n"},
        {{"import", "people.db", "people.db", "--format", "vel"}, "velltool: people.db: is the database itself\n"},
        {{"export", "people.db", "people.db", "--format", "asc"}, "velltool: people.db: is the database itself\n"},
        {{"export", "people.db", "no/such/out.asc", "--format", "asc"}, "velltool: no/such/out.asc: no such directory\n"},
        {{"export", "people.db", "o.asc", "--format", "asc", "--layout", "2"}, "velltool: people.db: no layout 2\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Velltool(c.args);
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[2] << " " << c.args[4];
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_FALSE(stdfs::exists("missing.db")) << "import never creates a database";
    EXPECT_FALSE(stdfs::exists("o.asc"));

    // Wrong command lines: an encoding for dbf, an unknown encoding, a stray argument, and --found
    // on an import. None of the x files exists, so the usage text shows that the arguments were
    // refused, where a missing file would be named instead.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "people.db", "x.dbf", "--format", "dbf", "--encoding", "utf8"},
          {"import", "people.db", "x.asc", "--format", "asc", "--encoding", "latin1"},
          {"export", "people.db", "x.asc", "--format", "asc", "--found", "--found", "extra"},
          {"import", "people.db", "x.asc", "--format", "asc", "--found"}}) {
        const ToolRun run = Velltool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: velltool"), std::string::npos) << run.err;
    }

    // A database open in the program is refused, and so is a locked source.
    BuildDatabase("other.db", PeopleFields, {{"Bo", "2", "", "4"}});
    HostFileSystem files;
    LockStatus status = LockStatus::Unavailable;
    // The lock is held by this process for as long as the pointer lives, while velltool runs as a
    // child and meets it as another program's. The three runs use other.db as import target,
    // import source and export target.
    auto lock = files.lockFile("other.db", status);
    ASSERT_EQ(status, LockStatus::Held);
    ToolRun run = Velltool({"import", "other.db", "plain.txt", "--format", "asc"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velltool: other.db: the database is in use by another program\n");
    run = Velltool({"import", "people.db", "other.db", "--format", "vel"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velltool: other.db: the database is in use by another program\n");
    run = Velltool({"export", "people.db", "other.db", "--format", "vel"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velltool: other.db: the database is in use by another program\n");

    // Only the lock changes here. The refused runs must have left the record alone, and the same
    // import from other.db that failed above now gives status 0.
    lock.reset();
    EXPECT_EQ(Records("other.db"), std::vector<std::string>{"'Bo'|2.0|NULL|4.0"}) << "left as it was";
    EXPECT_EQ(Velltool({"import", "people.db", "other.db", "--format", "vel"}).status, 0);
}

TEST_F(VelltoolExchange, AFullDiskIsOneLineAndStatusTwo) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 300; ++i) rows.push_back({"x", "1", "1/1/2000", "2"});
    BuildDatabase("people.db", PeopleFields, rows);
    // The DIF file is larger than the database: room for the one, not for the other.
    const std::uintmax_t size = stdfs::file_size("people.db");
    ASSERT_EQ(Velltool({"export", "people.db", "whole.dif", "--format", "dif"}).status, 0);
    // Proves that the limit below will bite: the whole DIF file needs over 1024 bytes more than
    // the database, and the limit allows only 512 more.
    ASSERT_GT(stdfs::file_size("whole.dif"), size + 1024);
    // The limit holds for each file the child writes, not for their sum. Going past it raises
    // SIGXFSZ, which by default ends the process, and RunProgram would then report -1. Status 2
    // therefore also shows that the tool lived to see the write fail.
    ToolRun run = Velltool({"export", "people.db", "out.dif", "--format", "dif"}, static_cast<long>(size + 512));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velltool: out.dif: the disk is full\n");

    // An import that cannot grow the database stops with the file sound.
    std::string many;
    // Each line is at least 32 bytes, so the 2000 lines hold over 64,000 bytes, while the limit
    // below lets the database grow by only 4 * 512 = 2048.
    for (int i = 0; i < 2000; ++i) many += "\"another rather long name " + std::to_string(i) + "\"," + std::to_string(i) + "\r\n";
    WriteHostFile("many.asc", many);
    run = Velltool({"import", "people.db", "many.asc", "--format", "asc"}, static_cast<long>(size + 4 * 512));
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.err, "velltool: people.db: the disk is full\n");
    // How many records got in before the disk was full is left open; what counts is that the file
    // still passes the check.
    EXPECT_EQ(Velltool({"check", "people.db"}).out, "ok\n");
}

TEST_F(VelltoolExchange, FoundSetAndLayoutChooseWhatIsExported) {
    BuildDatabase("people.db", PeopleFields, {{"Ann", "1", "", "2"}, {"Bob", "2", "", "4"}});
    // Asking for the found records where none are marked is no error: the file is written, but
    // empty, and does not fall back to all records.
    ASSERT_EQ(Velltool({"export", "people.db", "none.asc", "--format", "asc", "--found"}).status, 0);
    EXPECT_EQ(ReadHostFile("none.asc"), "") << "no found set: no records";
    {
        HostFileSystem files;
        RecordingEvents events;
        KeyedStore store(files, events, KeyedStore::MinBuffers);
        ASSERT_TRUE(OpenDatabase(store, DatabaseChannel, "people.db"));
        // The record number in the key is what puts a record in the found set; the value stays
        // empty.
        store.StorePut(DatabaseChannel, Key().add(TopFoundSet).add(2), "");  // the second record
        store.StoreFlushAll();
        store.StoreClose(DatabaseChannel);
    }
    // Layout 1 is the one BuildDatabase places the fields on, in the order they were created, so
    // the columns come out as Name, Age, Born, Double.
    ASSERT_EQ(Velltool({"export", "people.db", "found.asc", "--format", "asc", "--found", "--layout", "1"}).status, 0);
    EXPECT_EQ(ReadHostFile("found.asc"), "\"Bob\",\"2\",\"\",\"4\"\r\n");
}

}  // namespace
}  // namespace vellumar::testing
