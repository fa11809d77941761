// Printing through the whole program: Output on the browse menu, Print
// records, the destination typed as a file name, Print; and the same run to
// LPT1: with the printer pointed at a command of the user's environment.
#include <cstdlib>
#include <string>

#include "scenarios/scenario_fixture.h"

namespace vellumar::test {
namespace {

const std::string MakeTeam =
    "team{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}{Esc}{Esc}"
    "{Alt+A}Smith{Tab}Boston{F10}Jones{Tab}Denver{F10}{Esc}" +
    LeaveFields + "{Esc}";

// The standard layout (labels at column 1, fields at column 21 in attribute
// 11, bold: printed twice on a printer without codes), through default
// partitions on a 66-line page: six header lines, the records, the footer.
std::string ExpectedPrint() {
    auto line = [](const std::string& label, const std::string& value) {
        return label + std::string(20 - label.size(), ' ') + value + "\r" + std::string(20, ' ') +
               value + "\r\n";
    };
    std::string lines(12, ' ');
    std::string out;
    for (int i = 0; i < 6; ++i) out += "\r\n";
    out += "\r\n" + line("Name", "Smith") + line("City", "Boston");
    out += "\r\n" + line("Name", "Jones") + line("City", "Denver");
    for (int i = 13; i <= 66; ++i) out += "\r\n";
    return out;
}

class OutputScenario : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        ASSERT_EQ(Run(MakeTeam).status, 0);
    }
};

TEST_F(OutputScenario, PrintToAFile) {
    // Output, Print records, Destination := out.txt, Print. Keys after Print
    // are typed once it has run (the run looks for Esc before every write).
    const Outcome out = Run("team{Enter}{Alt+O}{Snap}{Alt+P}{Enter}out.txt{Enter}{Snap}{Alt+P}{Wait}{Snap}" +
                            LeaveFields + "{Esc}");
    EXPECT_EQ(out.status, 0);
    ASSERT_GE(out.screens.size(), 4u);
    EXPECT_EQ(out.screens[0].at(0).substr(33, 14), "Output Records");
    EXPECT_EQ(out.screens[1].at(0).substr(33, 14), "Print Records ");
    EXPECT_EQ(out.screens[1].at(14).substr(41, 14), "out.txt       ");
    EXPECT_EQ(out.screens[2].at(0).substr(37, 6), "Browse");  // back on the browse screen
    EXPECT_EQ(ReadFile(dir / "out.txt"), ExpectedPrint());
    EXPECT_EQ(Tool("check", dir / "team.db"), "ok\n");

    // Printing again asks before replacing the file; Esc keeps it.
    WriteFile(dir / "out.txt", "kept");
    const Outcome again = Run("team{Enter}{Alt+O}{Alt+P}{Alt+P}{Snap}{Esc}{Esc}{Esc}" + LeaveFields +
                              "{Esc}");
    EXPECT_EQ(Shown(again.screens[0], 24,
                    "The file already exists. To replace it, press " + Enter437 +
                        ". To cancel, press Esc."),
              "The file already exists. To replace it, press " + Enter437 + ". To cancel, press Esc.");
    EXPECT_EQ(ReadFile(dir / "out.txt"), "kept");
}

TEST_F(OutputScenario, PrintToACommandOnLpt1) {
    const fs::path target = dir / "lpt1.txt";
    ::setenv("VELLUMAR_LPT1", ("|tee " + target.string()).c_str(), 1);
    const Outcome out = Run("team{Enter}{Alt+O}{Alt+P}{Alt+P}{Wait}" + LeaveFields + "{Esc}");
    ::unsetenv("VELLUMAR_LPT1");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(ReadFile(target), ExpectedPrint());
}

TEST_F(OutputScenario, NoPrinterTargetIsADeviceError) {
    ::unsetenv("VELLUMAR_LPT1");
    const Outcome out = Run("team{Enter}{Alt+O}{Alt+P}{Alt+P}{Snap}{Esc}{Snap}{Esc}{Esc}" +
                            LeaveFields + "{Esc}");
    EXPECT_EQ(out.status, 0);
    ASSERT_GE(out.screens.size(), 3u);
    bool notResponding = false;
    for (const std::string& row : out.screens[0])
        notResponding |= row.find("The printer is not responding.") != std::string::npos;
    EXPECT_TRUE(notResponding);
    const std::string failed = "Printing to this Destination was unsuccessful.  Press Esc to cancel.";
    EXPECT_EQ(Shown(out.screens[1], 23, failed), failed);
}

}  // namespace
}  // namespace vellumar::test
