// Validation as a new user meets it, on a file whose records were typed in:
// rules set through Define Fields' Validate entry (City a list of Boston and
// Denver, Amount a range of 1 to 1000, Code unique, Name must enter);
// leaving validation mode checks the existing records, and the invalid set
// (20) holds exactly the rule bits each record breaks. Then a value picked
// from the list, an out-of-range amount highlighted and overridden through
// the menu that offers Override, and Modify counting the invalid fields.
#include <array>
#include <memory>

#include "platform/files.h"
#include "platform/headless.h"
#include "scenarios/browse_scenario_support.h"
#include "shell/application.h"

namespace vellumar::test {
namespace {

using ValidationScenario = ScenarioTest;

std::string Dots(int n) {
    return std::string(static_cast<std::size_t>(n), Filler);
}

// Name, City, Amount (Number), Code and four records: Bob's city is not on
// the list, Cy's amount is out of range, the fourth record has no name and
// repeats Ann's code. Esc then drops the blank fifth record (key 5).
const std::string MakeClub =
    "club{Enter}{Enter}{Alt+D}"
    "Name{Enter}{Enter}City{Enter}{Enter}Amount{Enter}{Right}{Enter}Code{Enter}{Enter}{Esc}{Esc}"
    "{Alt+A}Ann{Tab}Boston{Tab}10{Tab}A1{F10}Bob{Tab}Chicago{Tab}20{Tab}A2{F10}"
    "Cy{Tab}Denver{Tab}5000{Tab}A3{F10}{Tab}Boston{Tab}30{Tab}A1{F10}{Esc}" +
    LeaveFields + "{Esc}";

// Define, Validate; on each field its rule through the validation menu;
// Esc leaves validation mode, Esc leaves Define Fields.
const std::string SetRules =
    "club{Enter}{Alt+D}{Alt+V}"
    "{Down}{Alt+L}Boston{Enter}Denver{Enter}{Enter}{Esc}{Snap}"
    "{Down}{Alt+R}{Alt+S}1{Enter}{Alt+L}1000{Enter}{Snap}{Esc}"
    "{Down}{Alt+U}{Snap}"
    "{Up}{Up}{Up}{Alt+M}{Snap}{Esc}{Esc}{Snap}" +
    LeaveFields + "{Esc}";

const std::string InvalidAfterRules =
    "(0x14)/\n"
    "(0x14)(0x02)/\n"
    "(0x14)(0x02)(0x02) = 0x02\n"
    "(0x14)(0x03)/\n"
    "(0x14)(0x03)(0x03) = 0x04\n"
    "(0x14)(0x04)/\n"
    "(0x14)(0x04)(0x01) = 0x08\n"
    "(0x14)(0x04)(0x04) = 0x01\n";

const std::string RangeReason =
    "This field is invalid.  Its value should be in the validation range.";

// Add Dee: City picked from the list (its second item), Amount 5000, which
// fails the range; F2 shows the menu with Override, which is chosen; F10
// keeps the record and Esc drops the next blank one.
const std::string AddDee =
    "{Alt+A}Dee{Tab}{Alt+V}{Snap}{Down}{Enter}{Snap}{Tab}5000{Tab}{Snap}{F2}{Snap}o{Enter}{Snap}"
    "{F10}{Snap}{Esc}";

TEST_F(ValidationScenario, RulesCheckRecordsAndAFailureIsOverridden) {
    const fs::path file = dir / "club.db";
    Run(MakeClub);
    EXPECT_EQ(Tool("check", file), "ok\n");
    EXPECT_EQ(DumpPart(Tool("dump", file), "(0x14)"), "") << "no rules, no invalid set";

    Outcome rules = Run(SetRules);
    ASSERT_EQ(rules.screens.size(), 6u);
    const Screen& list = rules.screens[0];
    EXPECT_EQ(list[3].substr(42, 24), "\xBA   Validation Type:    ");
    EXPECT_EQ(list[4].substr(42, 38), Row("\xBA   List").substr(0, 38));
    EXPECT_EQ(list[8].substr(44, 8), "_ Boston");
    EXPECT_EQ(list[9].substr(44, 8), "_ Denver");
    const Screen& range = rules.screens[1];
    EXPECT_EQ(range[4].substr(46, 11), "      Range");
    EXPECT_EQ(range[7].substr(46, 14), "Smallest: 1   ");
    EXPECT_EQ(range[8].substr(46, 14), "Largest : 1000");
    EXPECT_EQ(rules.screens[2][4].substr(46, 19), std::string(13, ' ') + "Unique");
    EXPECT_EQ(rules.screens[3][4].substr(46, 34), std::string(21, ' ') + "Must Enter" + "   ");
    EXPECT_EQ(rules.screens[3][5].substr(8, 6), "\xFE Name");
    // Back in browsing on the first record.
    EXPECT_EQ(rules.screens[4][0].substr(37, 6), "Browse");
    EXPECT_EQ(rules.screens[4][3], FieldRow("Name", "Ann"));

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string ruled = Tool("dump", file);
    EXPECT_EQ(DumpPart(ruled, "(0x03)(0x05)(0x01)(0x07)") +
                  DumpPart(ruled, "(0x03)(0x05)(0x02)(0x07)") +
                  DumpPart(ruled, "(0x03)(0x05)(0x03)(0x07)") +
                  DumpPart(ruled, "(0x03)(0x05)(0x04)(0x07)"),
              "(0x03)(0x05)(0x01)(0x07) = 0x08\n"
              "(0x03)(0x05)(0x02)(0x07) = 0x02\n"
              "(0x03)(0x05)(0x03)(0x07) = 0x04\n"
              "(0x03)(0x05)(0x04)(0x07) = 0x01\n");
    EXPECT_EQ(DumpPart(ruled, "(0x03)(0x05)(0x02)(0x09)"),
              "(0x03)(0x05)(0x02)(0x09)/\n"
              "(0x03)(0x05)(0x02)(0x09)(Boston) = \"Boston\"\n"
              "(0x03)(0x05)(0x02)(0x09)(Denver) = \"Denver\"\n");
    EXPECT_EQ(DumpPart(ruled, "(0x03)(0x05)(0x03)(0x0A)(0x03)") +
                  DumpPart(ruled, "(0x03)(0x05)(0x03)(0x0A)(0x04)"),
              "(0x03)(0x05)(0x03)(0x0A)(0x03) = \"1\"\n"
              "(0x03)(0x05)(0x03)(0x0A)(0x04) = \"1000\"\n");
    EXPECT_EQ(DumpPart(ruled, "(0x03)(0x06)") + DumpPart(ruled, "(0x03)(0x07)"),
              "(0x03)(0x06)/\n(0x03)(0x06)(0x01)\n(0x03)(0x07)/\n(0x03)(0x07)(0x02)\n");
    // Exactly the rules each record breaks: Bob's list, Cy's range, the
    // fourth record's must-enter name and its repeated code.
    EXPECT_EQ(DumpPart(ruled, "(0x14)"), InvalidAfterRules);

    Outcome entry = Run("club{Enter}" + AddDee + "{Snap}" + LeaveFields + "{Esc}");
    ASSERT_EQ(entry.screens.size(), 8u);
    const Screen& picking = entry.screens[0];
    EXPECT_EQ(picking[2].substr(42, 20), "\xBA   Field Name: City");
    EXPECT_EQ(picking[4].substr(42, 8), "\xBA   List");
    EXPECT_EQ(picking[8].substr(44, 8), "\xFE Boston");
    EXPECT_EQ(picking[9].substr(44, 8), "_ Denver");
    const std::string pickPrompt =
        "To select an item from the list, press " + Enter437 + ".  To cancel, press Esc.";
    EXPECT_EQ(Shown(picking, 24, pickPrompt), pickPrompt);
    const Screen& picked = entry.screens[1];
    EXPECT_EQ(picked[4], FieldRow("City", "Denver" + Dots(44)));
    EXPECT_EQ(picked[2], Row("")) << "the panel's area is put back";

    const Screen& failed = entry.screens[2];
    EXPECT_EQ(Shown(failed, 23, RangeReason), RangeReason);
    EXPECT_EQ(failed[5], FieldRow("Amount", "5000" + Dots(11)));
    EXPECT_EQ(failed[24],
              Row("  _ Show index  _ Import from file  _ Ditto  _ Validation  _ Override"));
    EXPECT_EQ(entry.screens[3][24],
              Row("  \xFE Show index  _ Import from file  _ Ditto  _ Validation  _ Override"));
    const Screen& overridden = entry.screens[4];
    EXPECT_EQ(Shown(overridden, 23, "Validation overridden."), "Validation overridden.");
    EXPECT_EQ(overridden[24], Row("  _ Show index  _ Import from file  _ Ditto  _ Validation"));
    EXPECT_EQ(Shown(entry.screens[5], 23, "Record added."), "Record added.");
    const Screen& kept = entry.screens[6];
    EXPECT_EQ(Count(kept), "      5 Records");
    EXPECT_EQ(kept[3], FieldRow("Name", "Dee"));
    EXPECT_EQ(kept[5], FieldRow("Amount", "5000"));

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string added = Tool("dump", file);
    EXPECT_EQ(DumpPart(added, "(0x05)(0x06)"),
              "(0x05)(0x06)/\n"
              "(0x05)(0x06)(0x01) = \"Dee\"\n"
              "(0x05)(0x06)(0x02) = \"Denver\"\n"
              "(0x05)(0x06)(0x03) = \"5000\"\n");
    EXPECT_EQ(DumpPart(added, "(0x14)"), InvalidAfterRules +
                                             "(0x14)(0x06)/\n"
                                             "(0x14)(0x06)(0x03) = 0x04\n");
    EXPECT_EQ(DumpPart(added, "(0x02)(0x04)"), StoredCount(5));

    // Opened again, Modify counts the invalid fields of each record; in
    // Modify a second out-of-range amount offers Override too, and a value
    // in the range clears the mark.
    Outcome modify =
        Run("club{Enter}{Ctrl+PgDn}{Alt+M}{Snap}{Tab}{Tab}{Ctrl+Del}2000{Tab}{Snap}"
            "{Home}{Ctrl+Del}500{Tab}{Snap}{Esc}{PgUp}{Alt+M}{Snap}{Esc}{Snap}" +
            LeaveFields + "{Esc}");
    ASSERT_EQ(modify.screens.size(), 6u);
    const Screen& dee = modify.screens[0];
    EXPECT_EQ(dee[0].substr(33, 13), "Modify Record");
    EXPECT_EQ(dee[3], FieldRow("Name", "Dee" + Dots(47)));
    const std::string one = "There is 1 invalid field in this record.";
    EXPECT_EQ(Shown(dee, 23, one), one);
    const Screen& again = modify.screens[1];
    EXPECT_EQ(Shown(again, 23, RangeReason), RangeReason);
    EXPECT_EQ(again[5], FieldRow("Amount", "2000" + Dots(11)));
    EXPECT_EQ(again[24], Row("  _ Show index  _ Ditto  _ Validation  _ Undo  _ Override"));
    const Screen& corrected = modify.screens[2];
    EXPECT_EQ(corrected[5], FieldRow("Amount", "500" + Dots(12)));
    EXPECT_EQ(corrected[23], std::string(80, '\xC4'));
    EXPECT_EQ(corrected[24], Row("  _ Show index  _ Ditto  _ Validation  _ Undo"));
    const Screen& fourth = modify.screens[3];
    EXPECT_EQ(fourth[3], FieldRow("Name", Dots(50)));
    const std::string two = "There are      2 invalid fields in this record.";
    EXPECT_EQ(Shown(fourth, 23, two), two);
    // The must-enter name marked when the rules were set does not stop Esc.
    EXPECT_EQ(modify.screens[4][0].substr(37, 6), "Browse");
    EXPECT_EQ(Count(modify.screens[4]), "      5 Records");

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string last = Tool("dump", file);
    EXPECT_EQ(DumpPart(last, "(0x05)(0x06)(0x03)"), "(0x05)(0x06)(0x03) = \"500\"\n");
    EXPECT_EQ(DumpPart(last, "(0x14)"), InvalidAfterRules);
    EXPECT_EQ(DumpPart(last, "(0x02)(0x04)"), StoredCount(5));
}

// The same program in this process, on a console that keeps the cells with
// their attributes at every {Snap}: the failed field is shown inverted.
class CellConsole : public HeadlessConsole {
  public:
    using Grid = std::array<std::array<Cell, Cols>, Rows>;
    std::vector<Grid> grids;
    std::vector<std::pair<int, int>> cursors;

    KeyEvent readKey() override {
        const std::size_t before = snapshots().size();
        Grid g;
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < Cols; ++c) g[r][c] = cell(r, c);
        const std::pair<int, int> cursor{cursorRow(), cursorCol()};
        const KeyEvent e = HeadlessConsole::readKey();
        if (snapshots().size() > before) {
            grids.push_back(g);
            cursors.push_back(cursor);
        }
        return e;
    }
};

TEST_F(ValidationScenario, TheFailedFieldIsHighlightedAndTheCursorStaysInIt) {
    Run(MakeClub);
    Run(SetRules);
    const fs::path start = fs::current_path();
    fs::current_path(dir);
    auto owned = std::make_unique<CellConsole>();
    CellConsole& console = *owned;
    console.pushKeys("club{Enter}" + AddDee);
    // The application owns the console: it stays until the checks are done.
    Application app(std::move(owned), std::make_unique<HostFileSystem>());
    try {
        app.Run("");
    } catch (const ScriptEnded&) {
        app.WriteBack();
    }
    fs::current_path(start);
    ASSERT_EQ(console.grids.size(), 6u);
    auto attrs = [](const CellConsole::Grid& g, int row, int col, int count) {
        std::string s;
        for (int c = col; c < col + count; ++c) s.push_back(static_cast<char>(g[row][c].attr));
        return s;
    };
    const std::string normal(15, '\x0B');
    const std::string inverted(15, '\xB0');
    // The amount field, row 5 from column 20, 15 wide: inverted once the
    // range failed, with the cursor kept in it; the city beside it is normal.
    EXPECT_EQ(attrs(console.grids[1], 5, 20, 15), normal);
    EXPECT_EQ(attrs(console.grids[2], 5, 20, 15), inverted);
    EXPECT_EQ(console.cursors[2].first, 5);
    EXPECT_EQ(attrs(console.grids[2], 4, 20, 15), normal);
    // The next record starts with its fields in their own colour.
    EXPECT_EQ(attrs(console.grids[5], 5, 20, 15), normal);
}

}  // namespace
}  // namespace vellumar::test
