// Defining fields through the whole program: the browse menu's Define entry,
// creating fields of every type, renaming, deleting with both confirmations,
// and the definitions found again after the file was closed and reopened.
#include "scenarios/scenario_fixture.h"

namespace vellumar::test {
namespace {

using DefineFieldsScenario = ScenarioTest;

// Creates Name (Text), Age (Number), Born (Date), Total (Calculation
// "Age*2") and Sum (Summary, Total of Age) from the browse screen.
const std::string CreateFiveFields =
    "{Alt+D}"
    "Name{Enter}{Enter}"
    "Age{Enter}{Right}{Enter}"
    "Born{Enter}{Right}{Right}{Enter}"
    "Total{Enter}{Right}{Right}{Right}{Enter}Age*2{Enter}"
    "Sum{Enter}{End}{Enter}{Enter}{Up}{Up}{Enter}"
    "{Esc}";

TEST_F(DefineFieldsScenario, FieldsOfEveryTypeAreKeptAcrossReopening) {
    // Rename Sum to AgeSum, delete Born with both confirmations, leave, close.
    Outcome run = Run("people{Enter}{Enter}" + CreateFiveFields + "{Snap}" +
                      "{Alt+R}{Ctrl+Del}AgeSum{Enter}" + "{Up}{Up}{Alt+D}{Snap}{Enter}{Snap}{Enter}" +
                      "{Snap}{Esc}" + LeaveFields + "{Esc}");
    EXPECT_EQ(run.status, 0);
    const Screen& created = run.screens.at(0);
    EXPECT_EQ(created[5].substr(10, 24), "Name                Text");
    EXPECT_EQ(created[6].substr(10, 26), "Age                 Number");
    EXPECT_EQ(created[7].substr(10, 24), "Born                Date");
    EXPECT_EQ(created[8].substr(10, 27), "Total               = Age*2");
    EXPECT_EQ(created[9].substr(10, 34), "Sum                 = Total of Age");

    const std::string first =
        "To delete this field and ALL ITS DATA, press " + Enter437 + ".  To cancel, press Esc.";
    const std::string second =
        "To confirm the deletion of this field, press " + Enter437 + ".  To cancel, press Esc.";
    EXPECT_EQ(Shown(run.screens.at(1), 24, first), first);
    EXPECT_EQ(Shown(run.screens.at(2), 24, second), second);
    const Screen& deleted = run.screens.at(3);
    EXPECT_EQ(deleted[7].substr(10, 5), "Total");
    EXPECT_EQ(deleted[8].substr(10, 34), "AgeSum              = Total of Age");
    EXPECT_EQ(deleted[9].substr(10, 6), "      ");

    EXPECT_EQ(Tool("check", dir / "people.db"), "ok\n");
    // Reopened: the list shows the four fields left, in creation order.
    Outcome again = Run("people{Enter}{Alt+D}{Snap}{Esc}" + LeaveFields + "{Esc}");
    const Screen& list = again.screens.at(0);
    EXPECT_EQ(list[5].substr(10, 24), "Name                Text");
    EXPECT_EQ(list[6].substr(10, 26), "Age                 Number");
    EXPECT_EQ(list[7].substr(10, 27), "Total               = Age*2");
    EXPECT_EQ(list[8].substr(10, 34), "AgeSum              = Total of Age");
    EXPECT_EQ(Tool("check", dir / "people.db"), "ok\n");
}

}  // namespace
}  // namespace vellumar::test
