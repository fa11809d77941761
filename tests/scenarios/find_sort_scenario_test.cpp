// Finding and sorting records through the whole program: pattern pages typed
// in Find mode and searched with F10, Find all, Clear, Also find, Invalid
// records, Esc in Find mode; the Sort Records screen with its sort-field
// dialog, sorted browsing, and what a closed and reopened file keeps. After
// each step the screens, the found set (7), the sort tree (8) and the
// status line agree.
#include <string>

#include "platform/files.h"
#include "scenarios/browse_scenario_support.h"
#include "store/keyed_store.h"
#include "support/store_doubles.h"

namespace vellumar::test {
namespace {

// Four fields and four records:
//   1 Smith     Boston  100    1/1/85
//   2 Smithers  Denver  99     12/31/85
//   3 Jones     Boston  250    6/15/84
//   4 Brown     Austin  100.5  1/1/86
const std::string MakeShop =
    "shop{Enter}{Enter}{Alt+D}"
    "Name{Enter}{Enter}City{Enter}{Enter}Amount{Enter}{Right}{Enter}"
    "Due{Enter}{Right}{Right}{Enter}{Esc}{Esc}"
    "{Alt+A}Smith{Tab}Boston{Tab}100{Tab}1/1/85{F10}"
    "Smithers{Tab}Denver{Tab}99{Tab}12/31/85{F10}"
    "Jones{Tab}Boston{Tab}250{Tab}6/15/84{F10}"
    "Brown{Tab}Austin{Tab}100.5{Tab}1/1/86{F10}{Esc}" +
    LeaveFields + "{Esc}";

const std::string FoundManyMessage = "Now browsing the found records.";
// Both titles are padded to exactly 17 characters because Title cuts 17 columns. Changing the
// blanks here breaks the comparison even if the words still match.
const std::string FindRecordsTitle = "   Find Records  ";
const std::string AlsoFindTitle = "Also Find Records";
const std::string EmptyPattern =
    "This pattern is empty.  To browse all the records, select Find All.";
// Expected in two cases: a pattern search without a hit, and Invalid records when no record is
// marked.
const std::string NoMatch = "No records match this pattern.";
const std::string DateLook = "The date in this field should look like 12/25/84 or 12/25/1985.";
const std::string SortCancelled = "Sorting cancelled.  The records are now not sorted.";
const std::string FirstQuestion =
    "Which field is sorted number 1?  Select a field or press Esc when done.";

// Cuts columns 31 to 47 of the top row, so the result includes the blanks around a shorter title
// and must be compared with a padded string.
std::string Title(const Screen& s) {
    return s.at(0).substr(31, 17);
}
// Returns the six columns that hold "sorted" while a sorted view is browsed. Otherwise they are
// six blanks, not an empty string.
std::string SortedMark(const Screen& s) {
    return s.at(0).substr(66, 6);
}
// Gives the unfilled rest of a pattern field. A value and its dots add up to the field's width:
// "smi" plus 47 dots fill the 50 columns of Name.
std::string Dots(int n) {
    return std::string(static_cast<std::size_t>(n), Filler);
}

// Builds shop.db through the program itself before each test, so every test starts with the same
// four records in a closed file. Record numbers follow the order of entry, and the expected dumps
// rely on that.
class FindSortScenario : public ScenarioTest {
  protected:
    fs::path file;

    void SetUp() override {
        ScenarioTest::SetUp();
        file = dir / "shop.db";
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a
        // half-built file.
        ASSERT_EQ(Run(MakeShop).status, 0);
    }
    // Opens shop, runs the keys, closes the file and ends the program.
    Outcome Shop(const std::string& keys) { return Run("shop{Enter}" + keys + LeaveFields + "{Esc}"); }
    // Dumps the file anew at each call, so it shows what the last finished run stored. The prefix
    // is matched as text and may stop inside a key; an empty result means that no key begins with
    // it.
    std::string Part(const std::string& prefix) { return DumpPart(Tool("dump", file), prefix); }

    // Marks field 1 of record 2 as invalid in (20), as Override does.
    void MarkInvalid() {
        // Writes to the store directly, so it has to be called between program runs. A failed
        // ASSERT_TRUE returns from this helper alone; the calling test goes on.
        HostFileSystem files;
        vellumar::testing::RecordingEvents events;
        KeyedStore store(files, events);
        ASSERT_TRUE(store.StoreOpen(DatabaseChannel, file.string()));
        // The key reads as (20), record 2, field 1, which makes Smithers the one invalid record.
        store.StoreMark(DatabaseChannel, Key().add(20).add(2).add(1));
        store.StoreClose(DatabaseChannel);
    }
    // Gives the Due placement 16 columns, room for a range of two dates.
    void WidenDue() {
        HostFileSystem files;
        vellumar::testing::RecordingEvents events;
        KeyedStore store(files, events);
        ASSERT_TRUE(store.StoreOpen(DatabaseChannel, file.string()));
        const std::string item = Key()
                                     .add(4)
                                     .add(5)
                                     .add(1)
                                     .add(5)
                                     .add(std::string("\x00\x05\x15", 3))
                                     .bytes();
        std::string value;
        ASSERT_TRUE(store.StoreGet(DatabaseChannel, item, MaxValueLength, value));
        ASSERT_EQ(value[2], 3);  // a Date placement
        // Byte 0 is the width. The range 1/1/85..12/31/85 takes 6 + 2 + 8 = 16 characters. The
        // other bytes are written back as they were read.
        value[0] = 16;
        store.StorePut(DatabaseChannel, item, value);
        store.StoreClose(DatabaseChannel);
    }
};

// A stored found set is the node (7) with one key for each record number, here Smith (1) and
// Smithers (2).
const std::string FoundOneTwo = "(0x07)/\n(0x07)(0x01)\n(0x07)(0x02)\n";

// The lower-case pattern smi matches Smith and Smithers, so case does not count and the prefix
// need not be a whole word.
TEST_F(FindSortScenario, AWordPrefixFindsEveryWordItBeginsAndTheFoundSetIsKept) {
    Outcome run = Shop("{Alt+F}{Snap}smi{F10}{Wait}{Snap}{PgDn}{Snap}");
    // Screens are numbered from 0 in the order of the {Snap} keys. Adding a {Snap} in the middle
    // of a script shifts every later index; at() throws if a screen is missing.
    const Screen& find = run.screens.at(0);
    EXPECT_EQ(Title(find), FindRecordsTitle);
    EXPECT_EQ(find[3], FieldRow("Name", Dots(50)));
    EXPECT_EQ(find[24], Row("  _ Show index  _ Find all  _ Clear  _ Also find  _ Invalid records"));
    const Screen& found = run.screens.at(1);
    EXPECT_EQ(found[0].substr(37, 6), "Browse");
    EXPECT_EQ(Count(found), "2 Records found");
    EXPECT_EQ(found[3], FieldRow("Name", "Smith"));
    EXPECT_EQ(Pages(found), NextPage);
    EXPECT_EQ(run.screens.at(2)[3], FieldRow("Name", "Smithers"));
    EXPECT_EQ(Tool("check", file), "ok\n");
    EXPECT_EQ(Part("(0x07)"), FoundOneTwo);
    // Pattern pages are kept under (6)(5), then page number, then field number: page 1, field 1
    // (Name) holds the text as it was typed.
    EXPECT_EQ(Part("(0x06)(0x05)"), "(0x06)(0x05)/\n(0x06)(0x05)(0x01)/\n"
                                    "(0x06)(0x05)(0x01)(0x01) = \"smi\"\n");

    // Reopened: the found set is browsed again; the page is shown by the
    // next Find, where =smi asks for the whole word and finds nothing.
    Outcome again = Shop("{Snap}{Alt+F}{Snap}{Ctrl+Del}=smi{F10}{Wait}{Snap}{Esc}{Snap}");
    const Screen& reopened = again.screens.at(0);
    EXPECT_EQ(Shown(reopened, 23, FoundManyMessage), FoundManyMessage);
    EXPECT_EQ(Count(reopened), "2 Records found");
    EXPECT_EQ(again.screens.at(1)[3], FieldRow("Name", "smi" + Dots(47)));
    const Screen& none = again.screens.at(2);
    EXPECT_EQ(Shown(none, 23, NoMatch), NoMatch);
    EXPECT_EQ(Title(none), FindRecordsTitle);
    // A page was typed in: Esc shows all records from the first.
    const Screen& all = again.screens.at(3);
    EXPECT_EQ(Count(all), "      4 Records");
    EXPECT_EQ(all[3], FieldRow("Name", "Smith"));
    // Esc after typing also removes the stored found set, so the next opening would not bring it
    // back.
    EXPECT_EQ(Part("(0x07)"), "");
}

// Find shows the previous page again. Each later search therefore goes to the first field with
// {Ctrl+Home}, tabs twice to Amount and empties it with {Ctrl+Del} before typing the next pattern.
TEST_F(FindSortScenario, LessAndGreaterIncludeTheValueAndAnOpenRangeRunsOn) {
    Outcome run = Shop("{Alt+F}{Ctrl+Home}{Tab}{Tab}<100{F10}{Wait}{Snap}"
                       "{Alt+F}{Ctrl+Home}{Tab}{Tab}{Ctrl+Del}>100{F10}{Wait}{Snap}{PgDn}{PgDn}{Snap}"
                       "{Alt+F}{Ctrl+Home}{Tab}{Tab}{Ctrl+Del}100..{F10}{Wait}{Snap}");
    EXPECT_EQ(Count(run.screens.at(0)), "2 Records found");  // 100 and 99
    EXPECT_EQ(run.screens.at(0)[5], FieldRow("Amount", "100"));
    EXPECT_EQ(Count(run.screens.at(1)), "3 Records found");  // 100, 250, 100.5
    // Found records come in record-number order: Smith (1), Jones (3), Brown (4). Two {PgDn}
    // therefore lead from Smith to Brown.
    EXPECT_EQ(run.screens.at(1)[3], FieldRow("Name", "Smith"));
    EXPECT_EQ(run.screens.at(2)[3], FieldRow("Name", "Brown"));
    EXPECT_EQ(Count(run.screens.at(3)), "3 Records found");
    // Holds the result of the last search alone, since each search replaces the set. Of the four
    // amounts only 99 lies below 100, so record 2 is missing.
    EXPECT_EQ(Part("(0x07)"), "(0x07)/\n(0x07)(0x01)\n(0x07)(0x03)\n(0x07)(0x04)\n");
}

// Smith and Smithers lie exactly on the two ends of the range, which proves that both ends are
// included. 6/15/84 and 1/1/86 fall outside it.
TEST_F(FindSortScenario, ADateRangeFindsTheYearAndAnOpenDateRangeIsRefused) {
    WidenDue();
    Outcome run = Shop("{Alt+F}{Ctrl+Home}{Tab}{Tab}{Tab}1/1/85..12/31/85{F10}{Wait}{Snap}"
                       "{Alt+F}{Ctrl+Home}{Tab}{Tab}{Tab}{Ctrl+Del}1/1/85..{Tab}{Snap}{Esc}");
    const Screen& found = run.screens.at(0);
    EXPECT_EQ(Count(found), "2 Records found");
    EXPECT_EQ(found[6], FieldRow("Due", "1/1/85"));
    // The {Tab} out of the field triggers the check. The page stays in Find mode with the refused
    // text still in the field.
    const Screen& refused = run.screens.at(1);
    EXPECT_EQ(Shown(refused, 23, DateLook), DateLook);
    EXPECT_EQ(Title(refused), FindRecordsTitle);
    EXPECT_EQ(refused[6], FieldRow("Due", "1/1/85.." + Dots(8)));
    EXPECT_EQ(Part("(0x06)(0x05)(0x01)(0x04)"), "");  // Esc blanked the refused date
}

// Boston gives Smith and Jones, and the second page adds Smithers for Denver. With smi and Boston
// on one page, Smith alone is left: Jones fails on the name and Smithers on the city.
TEST_F(FindSortScenario, PagesAreAlternativesAndTheFieldsOfAPageMustAllMatch) {
    Outcome run = Shop("{Alt+F}{Ctrl+Home}{Tab}Boston{Alt+A}{Snap}{Tab}Denver{F10}{Wait}{Snap}"
                       "{Alt+F}{Snap}{Alt+C}{Snap}{Ctrl+Home}smi{Tab}{Ctrl+Del}Boston{GreyPlus}{Wait}{Snap}");
    const Screen& also = run.screens.at(0);
    EXPECT_EQ(Title(also), AlsoFindTitle);
    EXPECT_EQ(Pages(also), PreviousPage);
    EXPECT_EQ(also[4], FieldRow("City", Dots(50)));
    EXPECT_EQ(Count(run.screens.at(1)), "3 Records found");  // Boston or Denver
    // Find starts on the first page; Clear drops it and shows the next.
    EXPECT_EQ(run.screens.at(2)[4], FieldRow("City", "Boston" + Dots(44)));
    const Screen& cleared = run.screens.at(3);
    EXPECT_EQ(cleared[4], FieldRow("City", "Denver" + Dots(44)));
    EXPECT_EQ(Title(cleared), FindRecordsTitle);
    const Screen& both = run.screens.at(4);  // grey + searches like F10
    EXPECT_EQ(both[0].substr(51, 14), "1 Record found");
    EXPECT_EQ(both[3], FieldRow("Name", "Smith"));
    EXPECT_EQ(Part("(0x07)"), "(0x07)/\n(0x07)(0x01)\n");
    // The prefix stops inside the page byte so that it covers pages 1 to 15. It shows that page 1
    // is gone and that the remaining page keeps its number 2 instead of being renumbered.
    EXPECT_EQ(Part("(0x06)(0x05)(0x0"), "(0x06)(0x05)(0x02)/\n"
                                        "(0x06)(0x05)(0x02)(0x01) = \"smi\"\n"
                                        "(0x06)(0x05)(0x02)(0x02) = \"Boston\"\n");
}

// Three keys that must not leave Find mode: F10 on a blank page, Invalid records without a marked
// record, and Clear on the sole page, which leaves a blank page behind. The final Esc then returns
// to browsing.
TEST_F(FindSortScenario, BlankPageNoInvalidRecordsAndAClearedLastPageStayInFind) {
    Outcome run = Shop("{Alt+F}{F10}{Wait}{Snap}{Alt+I}{Snap}smi{Alt+C}{Snap}{Esc}{Snap}");
    const Screen& blank = run.screens.at(0);
    EXPECT_EQ(Shown(blank, 23, EmptyPattern), EmptyPattern);
    EXPECT_EQ(Title(blank), FindRecordsTitle);
    const Screen& invalid = run.screens.at(1);
    EXPECT_EQ(Shown(invalid, 23, NoMatch), NoMatch);
    EXPECT_EQ(Title(invalid), FindRecordsTitle);
    const Screen& cleared = run.screens.at(2);
    EXPECT_EQ(Shown(cleared, 23, "Page cleared."), "Page cleared.");
    EXPECT_EQ(cleared[3], FieldRow("Name", Dots(50)));
    const Screen& left = run.screens.at(3);
    EXPECT_EQ(Count(left), "      4 Records");
    EXPECT_EQ(left[24],
              Row("  _ Find  _ Add  _ Modify  _ Remove  _ Sort  _ Output  _ Layout  _ Define"));
}

// The first run stores the page smi and its found set. The second run starts the same search from
// the kept page without typing, so Esc afterwards counts as leaving an unchanged pattern.
TEST_F(FindSortScenario, ACancelledSearchLeavesTheFoundSetBeingBrowsedWhole) {
    ASSERT_EQ(Shop("{Alt+F}smi{F10}{Wait}").status, 0);
    // Esc typed ahead of the search stops it at its first key.
    Outcome run = Shop("{Alt+F}{F10}{Esc}{Wait}{Snap}{Esc}{Snap}{PgDn}{Snap}");
    const Screen& cancelled = run.screens.at(0);
    EXPECT_EQ(Shown(cancelled, 23, "Search cancelled."), "Search cancelled.");
    EXPECT_EQ(Title(cancelled), FindRecordsTitle);
    // Nothing was typed: Esc brings back the found set as it was.
    const Screen& back = run.screens.at(1);
    EXPECT_EQ(Count(back), "2 Records found");
    EXPECT_EQ(back[3], FieldRow("Name", "Smith"));
    EXPECT_EQ(run.screens.at(2)[3], FieldRow("Name", "Smithers"));
    // The cancelled search must not have touched the set stored by the first run, neither emptied
    // it nor left it half replaced.
    EXPECT_EQ(Part("(0x07)"), FoundOneTwo);
    EXPECT_EQ(Part("(0xFD)"), "");  // no scratch set left
}

// The second {Alt+F} is pressed inside Find mode, where the letter F selects Find all rather than
// Find.
TEST_F(FindSortScenario, FindAllReturnsToAllRecordsInKeyOrder) {
    Outcome run = Shop("{Alt+F}smi{F10}{Wait}{PgDn}{Alt+F}{Alt+F}{Snap}");
    const Screen& all = run.screens.at(0);
    EXPECT_EQ(Count(all), "      4 Records");
    EXPECT_EQ(all[3], FieldRow("Name", "Smithers"));  // the record Find started from
    EXPECT_EQ(SortedMark(all), "      ");
    EXPECT_EQ(Part("(0x07)"), "");
}

// The script picks City ascending with {Enter}{Enter}, then Amount descending with
// {Enter}{End}{Enter}. Esc ends the dialog, and the second {Alt+S} starts the sort from the Sort
// Records screen.
TEST_F(FindSortScenario, TwoSortFieldsOneDescendingAreBrowsedInOrderAndKeptAcrossClosing) {
    Outcome run = Shop("{Alt+S}{Snap}{Alt+M}{Down}{Enter}{Enter}{Down}{Enter}{End}{Enter}{Snap}"
                       "{Esc}{Alt+S}{Wait}{Snap}{PgDn}{Snap}{PgDn}{Snap}{PgDn}{Snap}");
    const Screen& screen = run.screens.at(0);
    EXPECT_EQ(screen[0].substr(34, 12), "Sort Records");
    EXPECT_EQ(screen[24], Row("  \xFE Start sorting  _ Modify order"));
    const Screen& chosen = run.screens.at(1);
    // The number is the place in the sort order, \x18 and \x19 are the up and down arrows for
    // ascending and descending, and \xFE marks the current choice.
    EXPECT_EQ(chosen[6].substr(0, 20), "    1 \x18 _ City      ");
    EXPECT_EQ(chosen[7].substr(0, 20), "    2 \x19 \xFE Amount    ");
    EXPECT_EQ(Shown(chosen, 24, "Which field is sorted number 3?  Select a field or press Esc "
                                "when done."),
              "Which field is sorted number 3?  Select a field or press Esc when done.");
    // Austin comes first, then Boston with the larger amount ahead (Jones 250, Smith 100), then
    // Denver. Sorting Amount upwards by mistake would swap Jones and Smith.
    const char* order[] = {"Brown", "Jones", "Smith", "Smithers"};
    for (int i = 0; i < 4; ++i) {
        // Screens 0 and 1 show the Sort Records screen, so the four browsed records start at index
        // 2.
        const Screen& s = run.screens.at(2 + static_cast<std::size_t>(i));
        EXPECT_EQ(s[3], FieldRow("Name", order[i])) << i;
        EXPECT_EQ(SortedMark(s), "sorted") << i;
        EXPECT_EQ(Count(s), "      4 Records");
    }
    EXPECT_EQ(Tool("check", file), "ok\n");
    // The first byte is the sort place counted from 0, the second the direction: 1 ascending, 2
    // descending. City is therefore 0, 1 and Amount 1, 2.
    EXPECT_EQ(Part("(0x03)(0x05)(0x02)(0x04)"), "(0x03)(0x05)(0x02)(0x04) = 0x00 0x01 0x00\n");
    EXPECT_EQ(Part("(0x03)(0x05)(0x03)(0x04)"), "(0x03)(0x05)(0x03)(0x04) = 0x01 0x02 0x00\n");
    EXPECT_NE(Part("(0x08)(0x01)"), "");

    // Reopened: still sorted, in the same order.
    Outcome again = Shop("{Snap}{Ctrl+PgDn}{Snap}");
    EXPECT_EQ(SortedMark(again.screens.at(0)), "sorted");
    EXPECT_EQ(again.screens.at(0)[3], FieldRow("Name", "Brown"));
    EXPECT_EQ(again.screens.at(1)[3], FieldRow("Name", "Smithers"));

    // Modify order: the old order is gone and the records are not sorted.
    Outcome modified = Shop("{Alt+S}{Alt+M}{Snap}{Esc}{Esc}{Snap}");
    // Taken right after {Alt+M}, before any field is chosen: opening the dialog already clears the
    // old sort numbers. Leaving with Esc does not restore them.
    EXPECT_EQ(modified.screens.at(0)[6].substr(0, 8), "        ");
    const Screen& unsorted = modified.screens.at(1);
    EXPECT_EQ(SortedMark(unsorted), "      ");
    EXPECT_EQ(unsorted[3], FieldRow("Name", "Smith"));
    // Joining both dumps lets one comparison prove that neither field kept its sort entry.
    EXPECT_EQ(Part("(0x03)(0x05)(0x02)(0x04)") + Part("(0x03)(0x05)(0x03)(0x04)"), "");
    EXPECT_EQ(Part("(0x08)"), "");
}

// The second {Alt+S} opens the dialog because there is nothing to sort by. The first Esc then goes
// back to the Sort Records screen and the second to browsing.
TEST_F(FindSortScenario, StartSortingWithoutSortFieldsAsksForThemAndSortsNothing) {
    Outcome run = Shop("{Alt+S}{Alt+S}{Snap}{Esc}{Snap}{Esc}{Snap}");
    EXPECT_EQ(Shown(run.screens.at(0), 24, FirstQuestion), FirstQuestion);
    EXPECT_EQ(run.screens.at(1)[24], Row("  \xFE Start sorting  _ Modify order"));
    EXPECT_EQ(SortedMark(run.screens.at(2)), "      ");
    EXPECT_EQ(Part("(0x08)"), "");
}

TEST_F(FindSortScenario, EscDuringTheSortLeavesNoTreeForAnUncleanEnd) {
    // The script ends in the middle of browsing: the file is written back
    // without the closing steps, as after a crash.
    Outcome run = Run("shop{Enter}{Alt+S}{Alt+M}{Enter}{Enter}{Esc}{Alt+S}{Esc}{Wait}{Snap}");
    const Screen& cancelled = run.screens.at(0);
    EXPECT_EQ(Shown(cancelled, 23, SortCancelled), SortCancelled);
    EXPECT_EQ(SortedMark(cancelled), "      ");
    // The bare node (8) is left without a tree (8)(1) beneath it. The next opening has to take
    // this as not sorted, which the run below checks.
    EXPECT_EQ(Part("(0x08)"), "(0x08)/\n");
    Outcome again = Shop("{Snap}");
    EXPECT_EQ(SortedMark(again.screens.at(0)), "      ");
    EXPECT_EQ(again.screens.at(0)[3], FieldRow("Name", "Smith"));
}

// Sorts on City, then Amount, and deletes City, the first sort field. The tree was built with City
// in its order, so it has to go as a whole.
TEST_F(FindSortScenario, DeletingASortFieldEndsTheSortedOrder) {
    ASSERT_EQ(Shop("{Alt+S}{Alt+M}{Down}{Enter}{Enter}{Down}{Enter}{Enter}{Esc}{Alt+S}{Wait}")
                  .status,
              0);
    EXPECT_NE(Part("(0x08)(0x01)"), "");
    Outcome run = Shop("{Snap}{Alt+D}{Down}{Alt+D}{Enter}{Enter}{Esc}{Wait}{Snap}");
    EXPECT_EQ(SortedMark(run.screens.at(0)), "sorted");
    const Screen& after = run.screens.at(1);
    EXPECT_EQ(SortedMark(after), "      ");
    // Brown is record 4 but was first in the sorted view. The view changes to record order without
    // moving to another record.
    EXPECT_EQ(after[3], FieldRow("Name", "Brown"));  // the record shown before
    EXPECT_EQ(Part("(0x08)"), "");
    // Amount moves up to sort position 1.
    EXPECT_EQ(Part("(0x03)(0x05)(0x03)(0x04)"), "(0x03)(0x05)(0x03)(0x04) = 0x00 0x01 0x00\n");
}

TEST_F(FindSortScenario, DeletingAFieldTakesItOutOfThePatternPages) {
    // Fills two fields on one page, so that deleting Name can be seen to remove its entry and
    // nothing else.
    ASSERT_EQ(Shop("{Alt+F}smi{Tab}Boston{F10}{Wait}").status, 0);
    // The open bracket at the end of the prefix selects the entries below page 1 and leaves out
    // the line of the page node itself.
    EXPECT_EQ(Part("(0x06)(0x05)(0x01)("), "(0x06)(0x05)(0x01)(0x01) = \"smi\"\n"
                                           "(0x06)(0x05)(0x01)(0x02) = \"Boston\"\n");
    ASSERT_EQ(Shop("{Alt+D}{Alt+D}{Enter}{Enter}{Esc}{Wait}").status, 0);
    // City is still field 2 after field 1 is deleted. Field numbers do not move up, so the
    // remaining pattern stays with its field.
    EXPECT_EQ(Part("(0x06)(0x05)(0x01)("), "(0x06)(0x05)(0x01)(0x02) = \"Boston\"\n");
    EXPECT_EQ(Tool("check", file), "ok\n");
}

// Uses the plain fixture because it builds its own file. Amounts 1, 2 and 3 give Twice the values
// 2, 4 and 6, and >4 includes 4 itself, so records 2 and 3 are found.
TEST_F(ScenarioTest, ACalculationFieldTakesAPatternInFindMode) {
    ASSERT_EQ(Run("calc{Enter}{Enter}{Alt+D}Amount{Enter}{Right}{Enter}"
                  "Twice{Enter}{Right}{Right}{Right}{Enter}Amount*2{Enter}{Esc}{Esc}"
                  "{Alt+A}1{F10}2{F10}3{F10}{Esc}" +
                  LeaveFields + "{Esc}")
                  .status,
              0);
    Outcome run = Run("calc{Enter}{Alt+F}{Ctrl+Home}{Tab}{Snap}>4{F10}{Wait}{Snap}" + LeaveFields +
                      "{Esc}");
    const Screen& find = run.screens.at(0);
    EXPECT_EQ(find[4], FieldRow("Twice", Dots(15)));  // the Tab stopped on the calculation
    const Screen& found = run.screens.at(1);
    EXPECT_EQ(Count(found), "2 Records found");  // 4 and 6
    EXPECT_EQ(found[3], FieldRow("Amount", "2"));
    EXPECT_EQ(DumpPart(Tool("dump", dir / "calc.db"), "(0x07)"),
              "(0x07)/\n(0x07)(0x02)\n(0x07)(0x03)\n");
}

// Invalid records needs no pattern: it is selected on a blank page. Its result is stored under (7)
// in the same form as that of a search.
TEST_F(FindSortScenario, InvalidRecordsAreBrowsedAsTheFoundSet) {
    MarkInvalid();
    Outcome run = Shop("{Alt+F}{Alt+I}{Snap}");
    const Screen& invalid = run.screens.at(0);
    const std::string browsing = "Now browsing the invalid records.  To correct them, select Modify.";
    EXPECT_EQ(Shown(invalid, 23, browsing), browsing);
    EXPECT_EQ(invalid[0].substr(51, 14), "1 Record found");
    EXPECT_EQ(invalid[3], FieldRow("Name", "Smithers"));
    EXPECT_EQ(Part("(0x07)"), "(0x07)/\n(0x07)(0x02)\n");
}

// Smith and Jones are both in Boston. They keep their record order, 1 before 3, although City is
// sorted descending.
TEST_F(FindSortScenario, EscWithoutTypingBringsBackTheSortedViewAndFindAllEndsUnsorted) {
    ASSERT_EQ(Shop("{Alt+S}{Alt+M}{Down}{Enter}{End}{Enter}{Esc}{Alt+S}{Wait}").status, 0);
    // Sorted on City descending: Smithers (Denver) first, then Smith, Jones, Brown.
    Outcome run = Shop("{PgDn}{Snap}{Alt+F}{Ctrl+End}{Enter}{Snap}{Esc}{Snap}{PgDn}{Snap}"
                       "{Alt+F}{Ctrl+Home}x{Alt+A}{Snap}{Alt+C}{Snap}{Alt+F}{Snap}");
    EXPECT_EQ(run.screens.at(0)[3], FieldRow("Name", "Smith"));
    const std::string lastLine = "To find the matching records, press F10.";
    // Enter on the last field shows a hint instead of searching, and it does not count as typing.
    // The Esc that follows can therefore bring back the sorted view.
    EXPECT_EQ(Shown(run.screens.at(1), 23, lastLine), lastLine);
    const Screen& back = run.screens.at(2);
    EXPECT_EQ(SortedMark(back), "sorted");
    EXPECT_EQ(back[3], FieldRow("Name", "Smith"));
    // One more {PgDn} proves that the position in the sorted order came back too, not just the
    // record on the screen.
    EXPECT_EQ(run.screens.at(3)[3], FieldRow("Name", "Jones"));
    // Clearing the last of two pages shows the one before it.
    EXPECT_EQ(Pages(run.screens.at(4)), PreviousPage);
    const Screen& cleared = run.screens.at(5);
    // With one page left there is neither a next nor a previous page to show.
    EXPECT_EQ(Pages(cleared), NoPages);
    EXPECT_EQ(cleared[3], FieldRow("Name", "x" + Dots(49)));
    const Screen& all = run.screens.at(6);
    EXPECT_EQ(SortedMark(all), "      ");
    EXPECT_EQ(Count(all), "      4 Records");
    EXPECT_EQ(all[3], FieldRow("Name", "Jones"));  // the record Find started from
    EXPECT_EQ(Part("(0x08)"), "");
}

// Three sortable fields and a Summary: A (Text), B (Number), C (Date), S (Total of B).
class SortDialogScenario : public ScenarioTest {
  protected:
    // Defines the fields but adds no records. The test that sorts an empty file depends on this.
    void SetUp() override {
        ScenarioTest::SetUp();
        ASSERT_EQ(Run("pay{Enter}{Enter}{Alt+D}A{Enter}{Enter}B{Enter}{Right}{Enter}"
                      "C{Enter}{Right}{Right}{Enter}S{Enter}{End}{Enter}{Enter}{Up}{Enter}{Esc}{Esc}"
                      "{Wait}" + LeaveFields + "{Esc}")
                      .status,
                  0);
    }
    // The keys have to end in browsing, since the keys for leaving the file are added after them.
    // That is why scripts that stop on the Sort Records screen finish with an Esc.
    Outcome Pay(const std::string& keys) {
        return Run("pay{Enter}{Wait}" + keys + "{Wait}" + LeaveFields + "{Esc}");
    }
};

// The cursor starts on A, and three {Down} reach S, whose refusal leaves the question at number 1.
// After A, B and C are chosen the dialog closes by itself; the last {Snap} comes before the Esc.
TEST_F(SortDialogScenario, TheSummaryIsRefusedAFieldTakesOnePlaceAndTheDialogStopsAfterTheThird) {
    Outcome run = Pay("{Alt+S}{Alt+M}{Down}{Down}{Down}{Enter}{Snap}{Up}{Up}{Up}{Enter}{Enter}"
                      "{Enter}{Snap}{Down}{Enter}{Enter}{Down}{Enter}{End}{Enter}{Snap}{Esc}");
    const std::string refused =
        "Which field is sorted number 1?  Summary fields cannot be used for sorting.";
    EXPECT_EQ(Shown(run.screens.at(0), 24, refused), refused);
    const std::string second =
        "Which field is sorted number 2?  Select a field or press Esc when done.";
    EXPECT_EQ(Shown(run.screens.at(1), 24, second), second);  // A chosen twice: still 2
    const Screen& done = run.screens.at(2);
    EXPECT_EQ(done[24], Row("  \xFE Start sorting  _ Modify order"));
    EXPECT_EQ(done[5].substr(0, 8), "    1 \x18 ");
    EXPECT_EQ(done[6].substr(0, 8), "    2 \x18 ");
    EXPECT_EQ(done[7].substr(0, 8), "    3 \x19 ");
    // Rows 5 to 8 list A, B, C and S. The refused Summary has neither a number nor an arrow.
    EXPECT_EQ(done[8].substr(0, 8), "        ");
}

// A place is complete once its direction is chosen. The first Esc drops the unfinished choice of B
// and ends the dialog as well; the second leaves the Sort Records screen.
TEST_F(SortDialogScenario, EscAtTheDirectionOfField2KeepsField1) {
    Outcome run = Pay("{Alt+S}{Alt+M}{Enter}{Enter}{Down}{Enter}{Snap}{Esc}{Snap}{Esc}");
    // The 2 is already shown, but the arrow's column is blank until a direction is picked.
    EXPECT_EQ(run.screens.at(0)[6].substr(0, 8), "    2   ");
    EXPECT_EQ(run.screens.at(0)[24], Row("  \xFE Ascending (\x18)  _ Descending (\x19)"));
    const Screen& ended = run.screens.at(1);
    EXPECT_EQ(ended[5].substr(0, 8), "    1 \x18 ");
    EXPECT_EQ(ended[6].substr(0, 8), "        ");
    EXPECT_EQ(ended[24], Row("  \xFE Start sorting  _ Modify order"));
}

// Field A is accepted as a sort field, yet with no records to sort the view is not marked as
// sorted and no tree is stored.
TEST_F(SortDialogScenario, SortingAFileWithoutRecordsLeavesItUnsorted) {
    Outcome run = Pay("{Alt+S}{Alt+M}{Enter}{Enter}{Esc}{Alt+S}{Wait}{Snap}");
    EXPECT_EQ(SortedMark(run.screens.at(0)), "      ");
    EXPECT_EQ(DumpPart(Tool("dump", dir / "pay.db"), "(0x08)"), "");
}

}  // namespace
}  // namespace vellumar::test
