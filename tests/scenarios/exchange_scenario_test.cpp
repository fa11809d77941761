// Import from file as a new user meets it: ASCII records brought into a
// file with four fields from the Add screen, one of them breaking a rule,
// then browsed; and a source that does not exist refused on the screen.
#include "scenarios/browse_scenario_support.h"

namespace vellumar::test {
namespace {

using ExchangeScenario = ScenarioTest;

// Leaves the program on the browse screen of a new shop.db, so a test can go on with Alt+A. Each
// field's type is picked by the number of {Right} keys: none keeps Text for Name and City, one
// gives Amount Number, two give Due Date. The order fixes the field numbers 1 to 4 seen in the
// dumps.
const std::string DefineShopFields =
    "shop{Enter}{Enter}{Alt+D}"
    "Name{Enter}{Enter}City{Enter}{Enter}Amount{Enter}{Right}{Enter}"
    "Due{Enter}{Right}{Right}{Enter}{Esc}{Esc}";

TEST_F(ExchangeScenario, AsciiRecordsAreImportedFromTheAddScreen) {
    const fs::path file = dir / "shop.db";
    // Bob's line stops after the third value, so the import also has to cope with a record shorter
    // than the field list.
    WriteFile(dir / "in.asc", "\"Ann\",\"Boston\",12,\"1/2/85\"\r\n\"Bob\",\"Denver\",7\r\n");
    // The first {Snap} shows the import settings untouched, the second the chosen type and
    // filename, and the third, after {Wait}, the screen the finished import leads to.
    Outcome run = Run(DefineShopFields +
                      "{Alt+A}{Alt+I}{Snap}{Enter}A{Enter}{Down}{Enter}in.asc{Enter}{Snap}{F2}S{Enter}{Wait}{Snap}" +
                      LeaveFields + "{Esc}");
    ASSERT_GE(run.screens.size(), 3u);
    const Screen& screen = run.screens.at(0);
    EXPECT_EQ(screen[0].substr(32, 16), "Import from File");
    EXPECT_EQ(screen[14].substr(18, 22), "\xFE Import type:        ");
    EXPECT_EQ(screen[15].substr(18, 22), "_ Source filename:    ");
    EXPECT_EQ(screen[14].substr(40, 15), "Vellumar       ");
    EXPECT_EQ(screen[24], Row("  _ Start importing"));
    EXPECT_EQ(Shown(screen, 23,
                    "To change a setting, position the cursor, then press " + Enter437 + "."),
              "To change a setting, position the cursor, then press " + Enter437 + ".");
    const Screen& set = run.screens.at(1);
    EXPECT_EQ(set[14].substr(40, 15), "ASCII          ");
    EXPECT_EQ(set[15].substr(40, 14), "in.asc        ");
    const Screen& done = run.screens.at(2);
    // Two and not three: the blank record that {Alt+A} made is not counted. Browsing stands on the
    // last record imported, hence Bob below.
    EXPECT_EQ(Count(done), "      2 Records");
    EXPECT_EQ(done[3], FieldRow("Name", "Bob"));
    EXPECT_EQ(done[4], FieldRow("City", "Denver"));

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string dump = Tool("dump", file);
    EXPECT_EQ(DumpPart(dump, "(0x02)(0x04)"), StoredCount(2));
    // The blank record Add made first was taken back.
    EXPECT_EQ(DumpPart(dump, "(0x05)(0x01)"), "");
    // Keys start at 2 because the blank record had used key 1, which is not given out again. The
    // unquoted 12 of the source is stored as the text "12".
    EXPECT_EQ(DumpPart(dump, "(0x05)(0x02)"),
              "(0x05)(0x02)/\n"
              "(0x05)(0x02)(0x01) = \"Ann\"\n"
              "(0x05)(0x02)(0x02) = \"Boston\"\n"
              "(0x05)(0x02)(0x03) = \"12\"\n"
              "(0x05)(0x02)(0x04) = \"1/2/85\"\n");
    // DumpPart returns every line under this prefix, so the exact comparison also shows that no
    // Due entry (0x04) was made for the missing value.
    EXPECT_EQ(DumpPart(dump, "(0x05)(0x03)"),
              "(0x05)(0x03)/\n"
              "(0x05)(0x03)(0x01) = \"Bob\"\n"
              "(0x05)(0x03)(0x02) = \"Denver\"\n"
              "(0x05)(0x03)(0x03) = \"7\"\n");
    // The index entry reads field 2 (City), the value, then the record key 3: imported records are
    // indexed like typed ones.
    EXPECT_EQ(DumpPart(dump, "(0x01)(0x02)(Denver)"),
              "(0x01)(0x02)(Denver)/\n(0x01)(0x02)(Denver)(0x03)\n");
}

TEST_F(ExchangeScenario, AMissingSourceIsRefusedAndAddingGoesOn) {
    // none.asc is never written. The first {Snap} catches the refusal with the import screen still
    // up; {Esc} then goes back to Add, where the second is taken.
    Outcome run = Run(DefineShopFields +
                      "{Alt+A}{Alt+I}{Enter}A{Enter}{Down}{Enter}none.asc{Enter}{F2}S{Enter}{Wait}"
                      "{Snap}{Esc}{Wait}{Snap}{Esc}" +
                      LeaveFields + "{Esc}");
    ASSERT_GE(run.screens.size(), 2u);
    const std::string message =
        "The source file was not found.  Use another file, or press Esc to cancel.";
    EXPECT_EQ(Shown(run.screens.at(0), 23, message), message);
    EXPECT_EQ(run.screens.at(0)[15].substr(55, 17), "(Type a filename)");
    const Screen& adding = run.screens.at(1);
    EXPECT_EQ(adding[0].substr(34, 11), "Add Records");
    EXPECT_EQ(adding[24], Row("  _ Show index  _ Import from file  _ Ditto  _ Validation"));
    // Zero, as the blank record of the abandoned Add must not stay in the count.
    EXPECT_EQ(DumpPart(Tool("dump", dir / "shop.db"), "(0x02)(0x04)"), StoredCount(0));
}

TEST_F(ExchangeScenario, RecordsAreExportedFromOutputRecordsAndAReplacementIsAsked) {
    // The second export types neither type nor filename again, so it relies on the settings kept
    // from the first and meets the same out.asc.
    Outcome run = Run(
        "shop{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}Amount{Enter}{Right}"
        "{Enter}{Esc}{Esc}{Alt+A}Ann{Tab}Boston{Tab}12{F10}Bob{Tab}Den\"ver{Tab}-7.5{F10}{Esc}"
        "{Alt+O}{F2}E{Enter}{Snap}{Enter}A{Enter}{Down}{Enter}out.asc{Enter}{F2}E{Enter}{Wait}"
        "{Snap}{Alt+O}{F2}E{Enter}{F2}E{Enter}{Wait}{Snap}{Esc}{Wait}{Snap}{Esc}{Esc}" +
        LeaveFields + "{Esc}");
    ASSERT_GE(run.screens.size(), 4u);
    const Screen& screen = run.screens.at(0);
    EXPECT_EQ(screen[0].substr(33, 14), "Export Records");
    EXPECT_EQ(screen[14].substr(16, 14), "\xFE Export type:");
    EXPECT_EQ(screen[14].substr(41, 15), "Vellumar       ");
    EXPECT_EQ(screen[15].substr(16, 19), "_ Destination file:");
    EXPECT_EQ(screen[24], Row("  _ Export  _ Resume exporting"));
    // The run ends on the browse screen at the last record exported.
    const Screen& after = run.screens.at(1);
    EXPECT_EQ(Count(after), "      2 Records");
    EXPECT_EQ(after[3], FieldRow("Name", "Bob"));
    // Values stand between double quotes, so the one inside Den"ver goes out as an apostrophe. The
    // number is quoted as well.
    EXPECT_EQ(ReadFile(dir / "out.asc"),
              "\"Ann\",\"Boston\",\"12\"\r\n\"Bob\",\"Den'ver\",\"-7.5\"\r\n");
    // Exporting again asks before the file is replaced; Esc keeps it.
    const std::string question = "The file already exists. To replace it, press " + Enter437 +
                                 ". To cancel, press Esc.";
    EXPECT_EQ(Shown(run.screens.at(2), 24, question), question);
    EXPECT_EQ(run.screens.at(3)[0].substr(33, 14), "Export Records");
    // The two lines take 21 and 24 bytes with their CR LF, 45 together; an export that appended
    // would have doubled this.
    EXPECT_EQ(ReadFile(dir / "out.asc").size(), 45u);
}

TEST_F(ExchangeScenario, AFoundSetIsExportedToDBaseII) {
    // The find for Boston in City leaves Ann and Cy, so Bob must be missing from the exported
    // file.
    Outcome run = Run(
        "shop{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}Amount{Enter}{Right}"
        "{Enter}{Esc}{Esc}{Alt+A}Ann{Tab}Boston{Tab}12{F10}Bob{Tab}Denver{Tab}-7.5{F10}"
        "Cy{Tab}Boston{Tab}3{F10}{Esc}{Alt+F}{Tab}Boston{F10}{Wait}"
        "{Alt+O}{F2}E{Enter}{Enter}D{Enter}{Down}{Enter}found.dbf{Enter}{F2}E{Enter}{Wait}{Snap}" +
        LeaveFields + "{Esc}");
    ASSERT_GE(run.screens.size(), 1u);
    EXPECT_EQ(run.screens.at(0)[3], FieldRow("Name", "Cy"));
    const std::string dbf = ReadFile(dir / "found.dbf");
    // Two records of 50 + 50 + 15 bytes and their delete marks, the end mark.
    ASSERT_EQ(dbf.size(), 521u + 2 * 116 + 1);
    // The record count 2 follows the first byte, low byte first. The explicit length keeps the
    // zero byte, which would otherwise end the literal.
    EXPECT_EQ(dbf.substr(0, 3), std::string("\x02\x02\x00", 3));
    // 0x74 is 116, the record length with its delete mark, again low byte first.
    EXPECT_EQ(dbf.substr(6, 2), std::string("\x74\x00", 2));
    // The leading blank is the delete mark of a record that is not deleted; the second record
    // starts 116 bytes further on.
    EXPECT_EQ(dbf.substr(521, 4), " Ann");
    EXPECT_EQ(dbf.substr(521 + 116, 3), " Cy");
    EXPECT_EQ(dbf.back(), '\x1A');
}

TEST_F(ExchangeScenario, ARecordBreakingARuleIsImportedMarkedAndCounted) {
    // The second line begins with a comma, which makes its Name empty while Denver still lands in
    // City.
    WriteFile(dir / "in.asc", "\"Ann\",\"Boston\"\r\n,\"Denver\"\r\n\"Cy\",\"Austin\"\r\n");
    // Name must be entered; the second record has none.
    Outcome run = Run(
        "shop{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}{Esc}"
        "{Alt+V}{Up}{Alt+M}{Esc}{Esc}"
        "{Alt+A}{Alt+I}{Enter}A{Enter}{Down}{Enter}in.asc{Enter}{F2}S{Enter}{Wait}{Snap}"
        "{Esc}{Wait}{Snap}" +
        LeaveFields + "{Esc}");
    ASSERT_GE(run.screens.size(), 2u);
    const std::string message =
        "One record was invalid.  Select Invalid Records from the Find screen.";
    const Screen& adding = run.screens.at(0);
    EXPECT_EQ(Shown(adding, 23, message), message);
    EXPECT_EQ(adding[0].substr(34, 11), "Add Records");  // adding goes on
    // The invalid record is kept and counted with the other two; only the blank one of Add is gone
    // after {Esc}.
    EXPECT_EQ(Count(run.screens.at(1)), "      3 Records");
    const std::string dump = Tool("dump", dir / "shop.db");
    // The mark is filed under record key 3 and field 1. Key 1 went to the blank record and 2 to
    // Ann, so 3 is the record without a Name.
    EXPECT_EQ(DumpPart(dump, "(0x14)"), "(0x14)/\n(0x14)(0x03)/\n(0x14)(0x03)(0x01) = 0x08\n");
    EXPECT_EQ(DumpPart(dump, "(0x02)(0x04)"), StoredCount(3));
}

TEST_F(ExchangeScenario, ResumeExportingStartsAtTheRecordShown) {
    // After adding, browsing stands on Cy; {PgUp} moves to Bob, and R in place of E starts the
    // export there.
    Outcome run = Run(
        "shop{Enter}{Enter}{Alt+D}Name{Enter}{Enter}{Esc}{Esc}{Alt+A}Ann{F10}Bob{F10}Cy{F10}{Esc}"
        "{PgUp}{Alt+O}{F2}E{Enter}{Enter}A{Enter}{Down}{Enter}res.asc{Enter}{F2}R{Enter}{Wait}"
        "{Snap}" +
        LeaveFields + "{Esc}");
    ASSERT_GE(run.screens.size(), 1u);
    EXPECT_EQ(run.screens.at(0)[3], FieldRow("Name", "Cy"));
    // Ann comes before the record shown and is left out; Bob himself is included.
    EXPECT_EQ(ReadFile(dir / "res.asc"), "\"Bob\"\r\n\"Cy\"\r\n");
}

}  // namespace
}  // namespace vellumar::test
