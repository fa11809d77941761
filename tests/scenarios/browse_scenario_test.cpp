// Browsing as a new user meets it: a database made through the keyboard
// (Define, then Add) opens on its first record through the current layout,
// PgDn and PgUp step through every record and say where the ends are, and
// closing asks first and brings the file prompt back.
#include <chrono>

#include "scenarios/browse_scenario_support.h"

namespace vellumar::test {
namespace {

using BrowseScenario = ScenarioTest;

const std::string MenuRow =
    Row("  _ Find  _ Add  _ Modify  _ Remove  _ Sort  _ Output  _ Layout  _ Define");

TEST_F(BrowseScenario, OpeningAndPagingWithoutChangesLeavesTheFileAsItWas) {
    const fs::path file = dir / "town.db";
    Run("town{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}{Esc}{Esc}"
        "{Alt+A}Ann{Tab}Boston{F10}Bob{Tab}Denver{F10}{Esc}" +
        LeaveFields + "{Esc}");
    Run("town{Enter}{Esc}" + LeaveFields + "{Esc}");
    // Not written at all: the time of the last write stays where it was put.
    const std::string before = ReadFile(file);
    const auto stamp = fs::last_write_time(file) - std::chrono::hours(24);
    fs::last_write_time(file, stamp);
    Outcome run = Run("town{Enter}{PgDn}{PgUp}{Snap}{Esc}" + LeaveFields + "{Esc}");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.screens.at(0)[3], FieldRow("Name", "Ann"));
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(fs::last_write_time(file), stamp);
    EXPECT_EQ(Tool("check", file), "ok\n");
}

TEST_F(BrowseScenario, RecordsArePagedThroughAndTheFileIsClosedOnConfirmation) {
    const fs::path file = dir / "town.db";
    // One record first: the count says "1 Record".
    Outcome made =
        Run("town{Enter}{Enter}{Alt+D}Name{Enter}{Enter}City{Enter}{Enter}{Esc}{Esc}"
            "{Alt+A}Ann{Tab}Boston{F10}{Esc}{Snap}" +
            LeaveFields + "{Esc}");
    const Screen& one = made.screens.at(0);
    EXPECT_EQ(one[0].substr(37, 6), "Browse");
    EXPECT_EQ(one[0].substr(57, 8), "1 Record");
    EXPECT_EQ(one[0].substr(49, 8), std::string(8, ' '));
    EXPECT_EQ(Pages(one), NoPages);
    EXPECT_EQ(one[3], FieldRow("Name", "Ann"));
    EXPECT_EQ(one[4], FieldRow("City", "Boston"));
    EXPECT_EQ(one[24], MenuRow);
    EXPECT_EQ(Tool("check", file), "ok\n");

    Run("town{Enter}{Alt+A}Bob{Tab}Denver{F10}Cy{Tab}Austin{F10}{Esc}" + LeaveFields + "{Esc}");
    // Key (0x02) went to the blank record that Esc dropped in the first run.
    const std::string added = Tool("dump", file);
    EXPECT_EQ(DumpPart(added, "(0x05)"),
              "(0x05)/\n"
              "(0x05)(0x01)/\n"
              "(0x05)(0x01)(0x01) = \"Ann\"\n"
              "(0x05)(0x01)(0x02) = \"Boston\"\n"
              "(0x05)(0x03)/\n"
              "(0x05)(0x03)(0x01) = \"Bob\"\n"
              "(0x05)(0x03)(0x02) = \"Denver\"\n"
              "(0x05)(0x04)/\n"
              "(0x05)(0x04)(0x01) = \"Cy\"\n"
              "(0x05)(0x04)(0x02) = \"Austin\"\n");
    EXPECT_EQ(DumpPart(added, "(0x02)(0x04)"), StoredCount(3));

    // Opened again: the first record, then every page forward and back, the
    // close question declined once and then confirmed.
    Outcome run =
        Run("town{Enter}{Snap}{PgDn}{Snap}{PgDn}{Snap}{PgDn}{Snap}{PgUp}{Snap}{PgUp}{Snap}{PgUp}"
            "{Snap}{Esc}{Snap}{Esc}{Snap}{Esc}{Enter}{Snap}{Esc}");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 11u);
    struct Page {
        const char* name;
        const char* city;
        std::string pages;
        std::string message;  // empty: the message line is a bare rule
    };
    const Page pages[] = {
        {"Ann", "Boston", NextPage, ""},
        {"Bob", "Denver", BothPages, ""},
        {"Cy", "Austin", PreviousPage, ""},
        {"Cy", "Austin", PreviousPage, "This is the last page."},
        {"Bob", "Denver", BothPages, ""},
        {"Ann", "Boston", NextPage, ""},
        {"Ann", "Boston", NextPage, "This is the first page."},
    };
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        SCOPED_TRACE(i);
        const Screen& s = run.screens[i];
        const Page& p = pages[i];
        EXPECT_EQ(Count(s), "      3 Records");
        EXPECT_EQ(s[0].substr(37, 6), "Browse");
        EXPECT_EQ(Pages(s), p.pages);
        EXPECT_EQ(s[3], FieldRow("Name", p.name));
        EXPECT_EQ(s[4], FieldRow("City", p.city));
        for (int r = 5; r <= 22; ++r) EXPECT_EQ(s[r], Row("")) << r;
        if (p.message.empty())
            EXPECT_EQ(s[23], std::string(80, '\xC4'));
        else
            EXPECT_EQ(Shown(s, 23, p.message), p.message);
        EXPECT_EQ(s[24], MenuRow);
    }
    // Esc asks; Esc at the question goes on browsing the same record.
    EXPECT_EQ(Shown(run.screens[7], 24, CloseText), CloseText);
    EXPECT_EQ(run.screens[7][3], FieldRow("Name", "Ann"));
    EXPECT_EQ(run.screens[8][24], MenuRow);
    EXPECT_EQ(run.screens[8][3], FieldRow("Name", "Ann"));
    // Enter closes: the title screen and the file prompt are back.
    const Screen& closed = run.screens[9];
    EXPECT_EQ(closed[0].substr(32, 15), "V E L L U M A R");
    EXPECT_EQ(Shown(closed, 23, Prompt), Prompt);
    EXPECT_EQ(closed[21].substr(53, 14), "town" + std::string(10, Filler));

    // Browsing changed nothing in the file.
    EXPECT_EQ(Tool("check", file), "ok\n");
    EXPECT_EQ(Tool("dump", file), added);
}

TEST_F(BrowseScenario, AFileWithFieldsAndNoRecordsSaysHowToAdd) {
    Outcome run = Run("empty{Enter}{Enter}{Alt+D}Name{Enter}{Enter}{Esc}{Esc}{Snap}{PgDn}{Snap}" +
                      LeaveFields + "{Esc}");
    for (const Screen& s : {run.screens.at(0), run.screens.at(1)}) {
        EXPECT_EQ(Count(s), "      0 Records");
        EXPECT_EQ(Pages(s), NoPages);
        for (int r = 2; r <= 22; ++r) EXPECT_EQ(s[r], Row("")) << r;
    }
    EXPECT_EQ(Shown(run.screens[0], 23, AddRecordsText), AddRecordsText);
    EXPECT_EQ(Shown(run.screens[1], 23, "This is the last page."), "This is the last page.");
    EXPECT_EQ(Tool("check", dir / "empty.db"), "ok\n");
    EXPECT_EQ(DumpPart(Tool("dump", dir / "empty.db"), "(0x05)"), "(0x05)/\n");
}

}  // namespace
}  // namespace vellumar::test
