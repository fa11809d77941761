// The record commands as a new user meets them, step by step on one file:
// fields defined and five records added by typing, one record modified with
// a change undone and a city dittoed from the previous record, one record
// removed, then all of them with both confirmations. After every step the
// screens, the stored count (2)(4), the records, the field indexes and the
// structure check agree.
#include "scenarios/browse_scenario_support.h"

namespace vellumar::test {
namespace {

using RecordsScenario = ScenarioTest;

const std::string BrowseMenu =
    Row("  _ Find  _ Add  _ Modify  _ Remove  _ Sort  _ Output  _ Layout  _ Define");
const std::string AddMenu = Row("  _ Show index  _ Import from file  _ Ditto  _ Validation");

// Used for the unfilled tail of a field being edited, so the count is the field's width less the
// text in it: Amount is 15 wide, and "99" is followed by Dots(13). A negative count would become a
// huge size, so texts longer than their field must not be passed through such a subtraction.
std::string Dots(int n) {
    return std::string(static_cast<std::size_t>(n), Filler);
}

// The first Enter gives the file name and the second confirms creating it. The order of the names
// fixes the field numbers 1 to 5 that the dumps below show as the last key of a record's values.
// Amount and Due need Right once and twice to move off the type first offered; the other fields
// accept it.
const std::string DefineShopFields =
    "shop{Enter}{Enter}{Alt+D}"
    "Name{Enter}{Enter}City{Enter}{Enter}Amount{Enter}{Right}{Enter}"
    "Due{Enter}{Right}{Right}{Enter}Notes{Enter}{Enter}{Esc}{Esc}";

// Each step is a separate run of the program on the same file, so a step sees only what the one
// before it stored. The steps can't be reordered or run alone: record keys, the counts and the
// dumps kept in first and third carry over.
TEST_F(RecordsScenario, AddModifyDittoAndRemoveKeepScreensCountsAndFileInStep) {
    const fs::path file = dir / "shop.db";

    // 1. Five records typed in Add mode.
    Outcome add = Run(DefineShopFields +
                      "{Alt+A}Ann{Tab}Boston{Tab}12{Tab}1/2/85{Tab}first{F10}"
                      "Bob{Tab}Denver{Tab}7{Tab}3/4/85{F10}"
                      "Cy{Tab}Austin{Tab}30{Tab}5/6/85{F10}{Snap}"
                      "Dee{Tab}Boston{Tab}45{Tab}7/8/85{F10}"
                      "Eve{Tab}Denver{Tab}2.5{Tab}9/10/85{Tab}last{F10}{Esc}{Snap}" +
                      LeaveFields + "{Esc}");
    // Taken after Cy's F10 and before Dee is typed: the form is already blank for the next record
    // while the message still speaks of the last one.
    const Screen& adding = add.screens.at(0);
    EXPECT_EQ(adding[0].substr(30, 43), Row("    Add Records").substr(0, 43));
    EXPECT_EQ(adding[3], FieldRow("Name", Dots(50)));
    EXPECT_EQ(adding[5], FieldRow("Amount", Dots(15)));
    EXPECT_EQ(adding[6], FieldRow("Due", Dots(10)));
    EXPECT_EQ(Shown(adding, 23, "Record added."), "Record added.");
    EXPECT_EQ(adding[24], AddMenu);
    // Esc has left Add mode here, and the screen stands on Eve, the record added last.
    const Screen& added = add.screens.at(1);
    EXPECT_EQ(Count(added), "      5 Records");
    EXPECT_EQ(Pages(added), PreviousPage);
    EXPECT_EQ(added[3], FieldRow("Name", "Eve"));
    EXPECT_EQ(added[5], FieldRow("Amount", "2.5"));
    EXPECT_EQ(added[7], FieldRow("Notes", "last"));
    EXPECT_EQ(added[24], BrowseMenu);

    EXPECT_EQ(Tool("check", file), "ok\n");
    // Kept beyond this step: the Amount index in it is compared again after the modification.
    const std::string first = Tool("dump", file);
    EXPECT_EQ(DumpPart(first, "(0x02)(0x04)"), StoredCount(5));
    EXPECT_EQ(DumpPart(first, "(0x05)(0x01)"),
              "(0x05)(0x01)/\n"
              "(0x05)(0x01)(0x01) = \"Ann\"\n"
              "(0x05)(0x01)(0x02) = \"Boston\"\n"
              "(0x05)(0x01)(0x03) = \"12\"\n"
              "(0x05)(0x01)(0x04) = \"1/2/85\"\n"
              "(0x05)(0x01)(0x05) = \"first\"\n");
    // Bob was saved without Notes, and an empty field has no node at all, so the list ends at
    // field 4.
    EXPECT_EQ(DumpPart(first, "(0x05)(0x02)"),
              "(0x05)(0x02)/\n"
              "(0x05)(0x02)(0x01) = \"Bob\"\n"
              "(0x05)(0x02)(0x02) = \"Denver\"\n"
              "(0x05)(0x02)(0x03) = \"7\"\n"
              "(0x05)(0x02)(0x04) = \"3/4/85\"\n");
    EXPECT_EQ(DumpPart(first, "(0x05)(0x06)"), "");  // no blank record left behind
    // An index holds the value first and the record key below it. Two records with one city share
    // its level: Boston has keys 1 and 4, Denver 2 and 5.
    EXPECT_EQ(DumpPart(first, "(0x01)(0x02)"),
              "(0x01)(0x02)/\n"
              "(0x01)(0x02)(Austin)/\n"
              "(0x01)(0x02)(Austin)(0x03)\n"
              "(0x01)(0x02)(Boston)/\n"
              "(0x01)(0x02)(Boston)(0x01)\n"
              "(0x01)(0x02)(Boston)(0x04)\n"
              "(0x01)(0x02)(Denver)/\n"
              "(0x01)(0x02)(Denver)(0x02)\n"
              "(0x01)(0x02)(Denver)(0x05)\n");

    // 2. Ann modified: Amount typed over and undone, City replaced; on the
    // next page Bob's City dittoed from Ann.
    Outcome modify =
        Run("shop{Enter}{Alt+M}{Tab}{Tab}99{Tab}{Snap}{ShiftTab}{Alt+U}{Snap}"
            "{ShiftTab}{Ctrl+Del}Salem{PgDn}{Snap}{Alt+D}{Snap}{Esc}{Snap}" +
            LeaveFields + "{Esc}");
    // Two Tabs lead from Name to Amount, where 99 replaces the old 12 instead of joining it. The
    // snapshot comes after a further Tab, so the undo that follows is tried on a field that has
    // been left and entered again.
    const Screen& typed = modify.screens.at(0);
    EXPECT_EQ(typed[0].substr(33, 13), "Modify Record");
    EXPECT_EQ(typed[5], FieldRow("Amount", "99" + Dots(13)));
    EXPECT_EQ(modify.screens.at(1)[5], FieldRow("Amount", "12" + Dots(13)));
    // Bob before the ditto. PgDn was pressed in City and the cursor stays in that field on the new
    // record, which is why Alt+D needs no Tab before it.
    const Screen& bob = modify.screens.at(2);
    EXPECT_EQ(bob[3], FieldRow("Name", "Bob" + Dots(47)));
    EXPECT_EQ(bob[4], FieldRow("City", "Denver" + Dots(44)));
    EXPECT_EQ(modify.screens.at(3)[4], FieldRow("City", "Salem" + Dots(45)));
    const Screen& modified = modify.screens.at(4);
    EXPECT_EQ(modified[0].substr(37, 6), "Browse");
    EXPECT_EQ(Count(modified), "      5 Records");
    EXPECT_EQ(modified[3], FieldRow("Name", "Bob"));
    EXPECT_EQ(modified[4], FieldRow("City", "Salem"));

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string second = Tool("dump", file);
    EXPECT_EQ(DumpPart(second, "(0x02)(0x04)"), StoredCount(5));
    EXPECT_EQ(DumpPart(second, "(0x02)(0x07)") + DumpPart(second, "(0x02)(0x08)"), "");
    // The prefix stops inside the last key, so it picks the five values but not the line of the
    // record's own level.
    EXPECT_EQ(DumpPart(second, "(0x05)(0x01)(0x0"),
              "(0x05)(0x01)(0x01) = \"Ann\"\n"
              "(0x05)(0x01)(0x02) = \"Salem\"\n"
              "(0x05)(0x01)(0x03) = \"12\"\n"
              "(0x05)(0x01)(0x04) = \"1/2/85\"\n"
              "(0x05)(0x01)(0x05) = \"first\"\n");
    EXPECT_EQ(DumpPart(second, "(0x05)(0x02)(0x02)"), "(0x05)(0x02)(0x02) = \"Salem\"\n");
    // Both changed records must leave their old city as well as enter the new one: key 1 moves
    // from Boston and key 2 from Denver to Salem, while keys 4 and 5 stay.
    EXPECT_EQ(DumpPart(second, "(0x01)(0x02)"),
              "(0x01)(0x02)/\n"
              "(0x01)(0x02)(Austin)/\n"
              "(0x01)(0x02)(Austin)(0x03)\n"
              "(0x01)(0x02)(Boston)/\n"
              "(0x01)(0x02)(Boston)(0x04)\n"
              "(0x01)(0x02)(Denver)/\n"
              "(0x01)(0x02)(Denver)(0x05)\n"
              "(0x01)(0x02)(Salem)/\n"
              "(0x01)(0x02)(Salem)(0x01)\n"
              "(0x01)(0x02)(Salem)(0x02)\n");
    // The amount typed over and undone left no trace in its index.
    EXPECT_EQ(DumpPart(second, "(0x01)(0x03)"), DumpPart(first, "(0x01)(0x03)"));

    // 3. Cy removed with one confirmation.
    Outcome one = Run("shop{Enter}{PgDn}{PgDn}{Alt+R}{Snap}{Enter}{Snap}{Enter}{Snap}" +
                      LeaveFields + "{Esc}");
    // Browsing opens on Ann, so two PgDn reach Cy, the record with key 3.
    const Screen& menu = one.screens.at(0);
    EXPECT_EQ(menu[0].substr(33, 13), "Remove Record");
    EXPECT_EQ(menu[3], FieldRow("Name", "Cy"));
    EXPECT_EQ(menu[24], Row("  \xFE One record  _ ALL records"));
    const std::string removeOne =
        "To remove this record, press " + Enter437 + ".  To cancel, press Esc.";
    EXPECT_EQ(Shown(one.screens.at(1), 24, removeOne), removeOne);
    // The record after the removed one takes its place on the screen.
    const Screen& removed = one.screens.at(2);
    EXPECT_EQ(Count(removed), "      4 Records");
    EXPECT_EQ(removed[3], FieldRow("Name", "Dee"));
    EXPECT_EQ(Shown(removed, 23, "Record removed."), "Record removed.");

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string third = Tool("dump", file);
    EXPECT_EQ(DumpPart(third, "(0x02)(0x04)"), StoredCount(4));
    EXPECT_EQ(DumpPart(third, "(0x05)(0x03)"), "");
    // Cy was the only record in Austin, so the whole Austin level goes with the entry. The other
    // records keep their keys; nothing is renumbered to close the gap at 3.
    EXPECT_EQ(DumpPart(third, "(0x01)(0x02)"),
              "(0x01)(0x02)/\n"
              "(0x01)(0x02)(Boston)/\n"
              "(0x01)(0x02)(Boston)(0x04)\n"
              "(0x01)(0x02)(Denver)/\n"
              "(0x01)(0x02)(Denver)(0x05)\n"
              "(0x01)(0x02)(Salem)/\n"
              "(0x01)(0x02)(Salem)(0x01)\n"
              "(0x01)(0x02)(Salem)(0x02)\n");
    // Index entries carry no value, so their lines end right after the key. Stored values go on
    // with " = " and levels with "/", so this one search covers the indexes of all five fields
    // without matching field 3 of another record.
    EXPECT_EQ(third.find("(0x03)\n"), std::string::npos) << "no index lists Cy any more";

    // 4. All records: Esc at the second question changes nothing; then both
    // questions are confirmed.
    Outcome all = Run("shop{Enter}{Alt+R}a{Snap}{Enter}{Snap}{Enter}{Snap}{Esc}{Snap}" +
                      LeaveFields + "{Esc}");
    const std::string removeAll =
        "To remove ALL RECORDS IN THIS FILE, press " + Enter437 + ".  To cancel, press Esc.";
    const std::string confirmAll =
        "To confirm the removal of ALL RECORDS, press " + Enter437 + ".  To cancel, press Esc.";
    // The letter a moves the mark from One record, where the menu starts, to ALL records.
    EXPECT_EQ(all.screens.at(0)[24], Row("  _ One record  \xFE ALL records"));
    EXPECT_EQ(Shown(all.screens.at(1), 24, removeAll), removeAll);
    EXPECT_EQ(Shown(all.screens.at(2), 24, confirmAll), confirmAll);
    // Enter answered the first question and Esc the second, so nothing may be removed yet.
    // Comparing the whole dump with the previous one also catches a change that leaves the count
    // at 4.
    EXPECT_EQ(Count(all.screens.at(3)), "      4 Records");
    EXPECT_EQ(Tool("dump", file), third);

    Outcome gone =
        Run("shop{Enter}{Alt+R}a{Enter}{Enter}{Snap}{Enter}{Snap}" + LeaveFields + "{Esc}");
    EXPECT_EQ(Shown(gone.screens.at(0), 24, confirmAll), confirmAll);
    const Screen& empty = gone.screens.at(1);
    EXPECT_EQ(Count(empty), "      0 Records");
    EXPECT_EQ(Pages(empty), NoPages);
    // Fields are still defined, but with no record to show, not even their labels are drawn.
    for (int r = 2; r <= 22; ++r) EXPECT_EQ(empty[r], Row("")) << r;
    EXPECT_EQ(Shown(empty, 23, AddRecordsText), AddRecordsText);
    EXPECT_EQ(empty[24], BrowseMenu);

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string last = Tool("dump", file);
    EXPECT_EQ(DumpPart(last, "(0x02)(0x04)"), StoredCount(0));
    // The top level itself must survive; only what is below it is removed.
    EXPECT_EQ(DumpPart(last, "(0x05)"), "(0x05)/\n");
    // The same holds for the indexes: the five field levels stay, each without a value below it.
    EXPECT_EQ(DumpPart(last, "(0x01)"),
              "(0x01)/\n"
              "(0x01)(0x01)/\n"
              "(0x01)(0x02)/\n"
              "(0x01)(0x03)/\n"
              "(0x01)(0x04)/\n"
              "(0x01)(0x05)/\n");
    EXPECT_EQ(DumpPart(last, "(0x00)"), "") << "the record-key counter starts again";
}

}  // namespace
}  // namespace vellumar::test
