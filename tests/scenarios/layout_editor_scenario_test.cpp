// The layout editor as a new user meets it: a second layout designed from a
// blank one (text typed, three fields included, one moved, a text field
// reshaped to three lines, the title highlighted, a number formatted, a
// Header and a Sub-summary added), then a record browsed and added through
// it, and the file reopened unchanged.
#include "scenarios/browse_scenario_support.h"

namespace vellumar::test {
namespace {

using LayoutEditorScenario = ScenarioTest;

std::string Times(int n, const std::string& k) {
    std::string s;
    for (int i = 0; i < n; ++i) s += k;
    return s;
}

const std::string Bar(int n) {
    return std::string(static_cast<std::size_t>(n), '\x16');
}

TEST_F(LayoutEditorScenario, DesignASecondLayoutThenBrowseAndAddThroughIt) {
    const fs::path file = dir / "shop.db";
    const std::string define =
        "shop{Enter}{Enter}{Alt+D}Name{Enter}{Enter}Age{Enter}{Right}{Enter}"
        "Notes{Enter}{Enter}{Esc}{Esc}";
    const std::string design =
        "{Alt+L}{Snap}{F2}c{Enter}b{Enter}{Snap}"
        "{Ctrl+Home}Customer card"
        "{Down}{Down}{Ctrl+Left}Name:" + Times(4, "{Right}") + "{F2}i{Enter}{Enter}"
        "{Down}{Down}{Ctrl+Left}Age:" + Times(5, "{Right}") + "{F2}i{Enter}{Down}{Enter}"
        "{Down}{Down}{Ctrl+Left}Notes:" + Times(3, "{Right}") + "{F2}i{Enter}{Down}{Down}{Enter}"
        // Age moves ten columns right; Notes becomes three lines of 30.
        "{Up}{Up}{F2}m{Enter}{Enter}" + Times(10, "{Right}") + "{Enter}"
        "{Down}{Down}{F2}r{Enter}{Down}{Down}" + Times(19, "{Right}") + "{Enter}"
        // The title in yellow; Age with two decimals.
        "{Ctrl+Home}{F2}h{Enter}{Enter}y{Enter}"
        "{Down}{Down}{Down}{Down}{Tab}{F2}f{Enter}2{Enter}{Snap}"
        // A Header on line 1 and a Sub-summary by Name on lines 10 and 11.
        "{F2}p{Enter}{Ctrl+Home}{F2}c{Enter}{Enter}h{Enter}" + Times(9, "{Down}") +
        "{F2}c{Enter}{Down}{Enter}s{Enter}{Enter}{Snap}{Esc}{Esc}{Snap}";
    const std::string add = "{Alt+A}Ann{Tab}42{Tab}hello world{F10}{Esc}{Snap}";
    Outcome run = Run(define + design + add + LeaveFields + "{Esc}");
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 7u);

    // The standard layout of the new file, then the blank one created.
    const Screen& standard = run.screens[0];
    EXPECT_EQ(standard[0].substr(35, 37), "  Layout       line 1    position 1  ");
    EXPECT_EQ(standard[3], Row("Name                " + Bar(50)));
    EXPECT_EQ(Pages(standard), NoPages);
    const Screen& blank = run.screens[1];
    EXPECT_EQ(Shown(blank, 23, "Layout created."), "Layout created.");
    EXPECT_EQ(Pages(blank), PreviousPage);
    EXPECT_EQ(blank[3], Row(""));

    const Screen& designed = run.screens[2];
    EXPECT_EQ(designed[2], Row("Customer\xFA" "card"));
    EXPECT_EQ(designed[4], Row("Name:    " + Bar(50)));
    EXPECT_EQ(designed[6], Row("Age:               " + Bar(15)));
    for (int row = 8; row <= 10; ++row) {
        EXPECT_EQ(designed[row], Row((row == 8 ? "Notes:   " : "         ") + Bar(30))) << row;
    }

    const Screen& partitions = run.screens[3];
    EXPECT_EQ(partitions[0].substr(35, 10), "Partitions");
    EXPECT_EQ(partitions[2].substr(59), "\xB3 Header" + std::string(13, ' '));
    EXPECT_EQ(partitions[3].substr(59), "\xB3 Body" + std::string(15, ' '));
    EXPECT_EQ(partitions[11].substr(59), "\xB3 Name" + std::string(15, ' '));
    EXPECT_EQ(partitions[12].substr(59), "\xB3 Name" + std::string(15, ' '));
    EXPECT_EQ(partitions[17].substr(59), "\xB3 Footer" + std::string(13, ' '));

    // Back in browsing, through the new layout; then the record added.
    const Screen& browsing = run.screens[4];
    EXPECT_EQ(browsing[0].substr(35, 10), "  Browse  ");
    EXPECT_EQ(Shown(browsing, 23, AddRecordsText), AddRecordsText);
    const Screen& added = run.screens[5];
    EXPECT_EQ(added[0].substr(57, 8), "1 Record");
    EXPECT_EQ(added[4], Row("Name:    Ann"));
    EXPECT_EQ(added[6], Row("Age:                         42.00"));
    EXPECT_EQ(added[8], Row("Notes:   hello world"));

    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string dump = Tool("dump", file);
    EXPECT_EQ(DumpPart(dump, "(0x02)(0x01)"), "(0x02)(0x01) = 0x01 0x02\n");
    EXPECT_EQ(DumpPart(dump, "(0x04)(0x05)(0x02)"),
              "(0x04)(0x05)(0x02)/\n"
              "(0x04)(0x05)(0x02)(0x05)/\n"
              // "Customer card" in yellow (14)
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x01 0x01) = 0x0D 0x0E 0x00 0x01 0x00 0x01 0x00 "
              "0xFF 0x00 0x0D 0x43 0x75 0x73 0x74 0x6F 0x6D 0x65 0x72 0x20 0x63 0x61 0x72 0x64\n"
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x03 0x01) = 0x05 0x03 0x00 0x01 0x00 0x01 0x00 "
              "0xFF 0x00 0x05 0x4E 0x61 0x6D 0x65 0x3A\n"
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x03 0x0A) = 0x32 0x0B 0x01 0x01 0x00 0x01 0x00 "
              "0xFF 0x00 0x02 0x01 0x01\n"
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x05 0x01) = 0x04 0x03 0x00 0x01 0x00 0x01 0x00 "
              "0xFF 0x00 0x04 0x41 0x67 0x65 0x3A\n"
              // Age at column 20 with two decimals
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x05 0x14) = 0x0F 0x0B 0x02 0x01 0x00 0x01 0x00 "
              "0x02 0x00 0x02 0x01 0x02\n"
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x07 0x01) = 0x06 0x03 0x00 0x01 0x00 0x01 0x00 "
              "0xFF 0x00 0x06 0x4E 0x6F 0x74 0x65 0x73 0x3A\n"
              // Notes: rows 1 to 3 of height 3, each key string with its row
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x07 0x0A) = 0x1E 0x0B 0x01 0x01 0x00 0x03 0x00 "
              "0xFF 0x00 0x05 0x01 0x03 0x02 0x00 0x01\n"
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x08 0x0A) = 0x1E 0x0B 0x01 0x02 0x00 0x03 0x00 "
              "0xFF 0x00 0x05 0x01 0x03 0x02 0x00 0x02\n"
              "(0x04)(0x05)(0x02)(0x05)(0x00 0x09 0x0A) = 0x1E 0x0B 0x01 0x03 0x00 0x03 0x00 "
              "0xFF 0x00 0x05 0x01 0x03 0x02 0x00 0x03\n"
              "(0x04)(0x05)(0x02)(0x0A)/\n"
              "(0x04)(0x05)(0x02)(0x0A)(0x00 0x01) = 0x00 0x01 0x00 0x00\n"
              "(0x04)(0x05)(0x02)(0x0A)(0x00 0x02) = 0x01 0x09 0x00 0x00\n"
              "(0x04)(0x05)(0x02)(0x0A)(0x00 0x0A) = 0x02 0x0B 0x00 0x02 0x01 0x01\n"
              "(0x04)(0x05)(0x02)(0x0A)(0x00 0x10) = 0x04 0x15 0x00 0x00\n");
    EXPECT_EQ(DumpPart(dump, "(0x05)"),
              "(0x05)/\n"
              "(0x05)(0x01)/\n"
              "(0x05)(0x01)(0x01) = \"Ann\"\n"
              "(0x05)(0x01)(0x02) = \"42\"\n"
              "(0x05)(0x01)(0x03)/\n"
              "(0x05)(0x01)(0x03)(0x00 0x01) = \"hello world\"\n");

    // Reopened: the same record through the same layout, the layouts as they were.
    Outcome again = Run("shop{Enter}{Snap}" + LeaveFields + "{Esc}");
    ASSERT_EQ(again.status, 0);
    const Screen& reopened = again.screens.at(0);
    EXPECT_EQ(reopened[2], Row("Customer card"));
    EXPECT_EQ(reopened[4], Row("Name:    Ann"));
    EXPECT_EQ(reopened[8], Row("Notes:   hello world"));
    EXPECT_EQ(Tool("check", file), "ok\n");
    const std::string after = Tool("dump", file);
    EXPECT_EQ(DumpPart(after, "(0x04)"), DumpPart(dump, "(0x04)"));
    EXPECT_EQ(DumpPart(after, "(0x05)"), DumpPart(dump, "(0x05)"));
    EXPECT_EQ(DumpPart(after, "(0x02)(0x01)"), DumpPart(dump, "(0x02)(0x01)"));
}

}  // namespace
}  // namespace vellumar::test
