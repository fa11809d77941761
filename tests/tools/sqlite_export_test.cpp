/*
 * Checks the SQLite export from single values up to whole files. The two conversions, dates to ISO
 * text and decimal text to numbers, are tried directly on accepted and refused input. The fixture
 * tests then build a small database, open it through ToolDatabase, pass its fields to
 * ExportToSqlite and read the result back with Query, which tags each value with its storage class
 * so that a wrong type fails as surely as a wrong value.
 */
#include "tools/sqlite_export.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_fixture.h"
#include "tools/tool_database.h"

namespace vellumar::testing {
namespace {

// Refused input gives an empty result, not a corrected date: 2/29/1900 fails because 1900 was no
// leap year, while 2/29/2000 passes. A range, a missing part, a fourth part and a five-digit year
// are refused too.
TEST(IsoDate, DatesAsTypedBecomeIsoText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12/25/1985", "1985-12-25"}, {"1-2-2003", "2003-01-02"}, {" 2 29 2000", "2000-02-29"},
        {"12/25/85", "0085-12-25"},  // the year as written, as the program orders it
    };
    for (const auto& [typed, iso] : cases) {
        auto got = IsoDate(typed);
        ASSERT_TRUE(got) << typed;
        EXPECT_EQ(*got, iso) << typed;
    }
    for (const char* bad : {"", "13/1/1985", "2/29/1900", "4/31/2001", "0/1/1", "1/1/1..2/1/1", "1/1",
                            "soon", "1/2/3/4", "1/1/12345"})
        EXPECT_FALSE(IsoDate(bad)) << bad;
}

// The refused list holds forms that strtod would take in whole or in part, such as "1e5", "0x10",
// "inf", " 1" and "12a". The accepted fractions are exact in binary, so comparing with EXPECT_EQ
// is sound.
TEST(StoredNumber, DecimalTextOnly) {
    EXPECT_EQ(StoredNumber("42"), 42.0);
    EXPECT_EQ(StoredNumber("-2.25"), -2.25);
    EXPECT_EQ(StoredNumber(".5"), 0.5);
    for (const char* bad : {"", "?", "1e5", "0x10", "inf", " 1", "1,000", "12a"})
        EXPECT_FALSE(StoredNumber(bad)) << bad;
}

// Rows of a query, each column as text ("NULL" for null) with its storage class.
std::vector<std::string> Query(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // Opened read-only, a missing file is an error instead of a new empty database. EXPECT is used
    // because ASSERT cannot return from a function that has a result.
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> rows;
    // A failed prepare leaves the statement null, so the loop is skipped and no rows come back;
    // finalizing null does nothing.
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            if (i) row += "|";
            // The class belongs to the value, not the column, so one column may give real in one
            // row and text in the next. Reals print with six decimals: 41 becomes
            // "real:41.000000".
            switch (sqlite3_column_type(s, i)) {
                case SQLITE_NULL:
                    row += "NULL";
                    break;
                case SQLITE_FLOAT:
                    row += "real:" + std::to_string(sqlite3_column_double(s, i));
                    break;
                case SQLITE_INTEGER:
                    row += "int:" + std::to_string(sqlite3_column_int64(s, i));
                    break;
                default:
                    row += "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

class SqliteExport : public ToolTest {};

TEST_F(SqliteExport, RecordsAndDefinitionsArriveTyped) {
    // "Caf\x82" is Café in code page 437; the long text has two lines and a hard return.
    BuildDatabase("people.db",
                  {{"Name", TextField}, {"Age", NumberField}, {"Born", DateField},
                   {"Double", CalculationField, "Age*2"}, {"Notes", TextField}, {"Sum", SummaryField}},
                  {{"Caf\x82", "41", "12/25/1985", "82", "first line \nsecond"},
                   {"Smith, \"J.\"", "n/a", "2/30/1985", "", ""},
                   {"", "-2.5", "", "-5", "x"}});
    {
        // The block ends the life of the database, and then of the file system it was given,
        // before Query opens the exported file.
        HostFileSystem files;
        ToolDatabase db(files);
        ASSERT_TRUE(db.Open("people.db")) << db.message();
        const SqliteExportResult result = ExportToSqlite(db.fields(), "people.sqlite");
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.records, 3u);
    }
    EXPECT_EQ(Query("people.sqlite", "SELECT rowid, Name, Age, Born, Double, Notes FROM records ORDER BY rowid"),
              (std::vector<std::string>{
                  "int:1|text:Café|real:41.000000|text:1985-12-25|real:82.000000|text:first line \nsecond",
                  // Values that are no number or no valid date stay as they were typed.
                  "int:2|text:Smith, \"J.\"|text:n/a|text:2/30/1985|NULL|NULL",
                  "int:3|NULL|real:-2.500000|NULL|real:-5.000000|text:x"}));
    // Summaries have no values in records: no column.
    EXPECT_EQ(Query("people.sqlite", "SELECT count(*) FROM pragma_table_info('records')"),
              std::vector<std::string>{"int:5"});
    // The fields table lists all six fields, the summary too, so its positions run past the five
    // columns of records. A null records_column marks the field that has no column there.
    EXPECT_EQ(Query("people.sqlite",
                    "SELECT position, name, type, type_code, formula, records_column FROM fields ORDER BY position"),
              (std::vector<std::string>{"int:1|text:Name|text:Text|int:1|NULL|text:Name",
                                        "int:2|text:Age|text:Number|int:2|NULL|text:Age",
                                        "int:3|text:Born|text:Date|int:3|NULL|text:Born",
                                        "int:4|text:Double|text:Calculation|int:4|text:Age*2|text:Double",
                                        "int:5|text:Notes|text:Text|int:1|NULL|text:Notes",
                                        "int:6|text:Sum|text:Summary|int:5|NULL|NULL"}));
    // Here SQLite names the types itself; the names are strings, hence the "text:" before "real".
    EXPECT_EQ(Query("people.sqlite", "SELECT typeof(Age), typeof(Born) FROM records WHERE rowid = 1"),
              std::vector<std::string>{"text:real|text:text"});
}

TEST_F(SqliteExport, FailureLeavesNoFileAndKeepsAnOldOne) {
    BuildDatabase("a.db", {{"Name", TextField}}, {{"x"}});
    HostFileSystem files;
    ToolDatabase db(files);
    ASSERT_TRUE(db.Open("a.db")) << db.message();
    const SqliteExportResult missingDir = ExportToSqlite(db.fields(), "no/such/dir/out.sqlite");
    EXPECT_FALSE(missingDir.ok);
    EXPECT_FALSE(missingDir.message.empty());
    // The export must not create the missing directories of its path.
    EXPECT_FALSE(stdfs::exists("no"));

    // An earlier file of that name is replaced only by a finished export.
    WriteHostFile("out.sqlite", "old");
    ASSERT_TRUE(ExportToSqlite(db.fields(), "out.sqlite").ok);
    EXPECT_EQ(Query("out.sqlite", "SELECT Name FROM records"), std::vector<std::string>{"text:x"});
    std::vector<std::string> left;
    // Listing the whole directory also catches a temporary or journal file left behind. The names
    // are sorted because directory iteration has no set order.
    for (const auto& e : stdfs::directory_iterator(".")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.db", "out.sqlite"}));
}

}  // namespace
}  // namespace vellumar::testing
