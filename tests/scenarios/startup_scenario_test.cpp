// Start-up: choosing and creating a database file, the messages of a failed
// choice, the conversion questions, help on the file prompt, browsing an
// opened file and the end of the program.
#include "scenarios/scenario_fixture.h"

namespace vellumar::test {
namespace {

using StartupScenario = ScenarioTest;

TEST_F(StartupScenario, TypeANewNameAndCreateTheFile) {
    Outcome run = Run("{Snap}NewDB{Enter}{Snap}{Enter}" + LeaveFields + "{Snap}{Esc}");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 4u);

    const Screen& start = run.screens[0];
    EXPECT_EQ(start[0].substr(32, 15), "V E L L U M A R");
    EXPECT_EQ(start[21].substr(43, 9), "Filename:");
    EXPECT_EQ(Shown(start, 23, Prompt), Prompt);
    EXPECT_EQ(start[24].find("Show files"), 4u);

    EXPECT_EQ(Shown(run.screens[1], 24, CreateQuestion), CreateQuestion);

    // Created and closed again: the prompt is back and the name is kept in the field.
    const Screen& after = run.screens[2];
    EXPECT_EQ(Shown(after, 23, Prompt), Prompt);
    EXPECT_EQ(after[21].substr(53, 14), "NewDB" + std::string(9, Filler));

    // Esc at the prompt ends the program with a clean screen.
    for (const std::string& row : run.final()) EXPECT_EQ(row, std::string(80, ' '));

    ExpectNewDatabase(dir / "newdb.db");
}

TEST_F(StartupScenario, FailedChoicesShowTheirMessages) {
    std::string oldVersion = NewStoreImage();
    oldVersion[512 + 16] = '2';  // "HBAM2..."
    struct Case {
        const char* file;  // created before the run, or nullptr
        std::string content;
        const char* typed;
        std::string message;
    };
    const Case cases[] = {
        {"junk.db", std::string(1024, 'x'), "junk",
         "This is not a Vellumar file.  Type another filename or press Esc to exit."},
        {"old.db", oldVersion, "old",
         "This file was made by an old version.  Type another, or press Esc to exit."},
        {nullptr, "", "nodir/x",
         "This path was not found.  Type a new path, or press Esc to exit."},
        {nullptr, "", "c:", "This is not a valid filename.  Type another or press Esc to exit."},
        {nullptr, "", "a*b", "This is not a valid filename.  Type another or press Esc to exit."},
    };
    for (const Case& c : cases) {
        if (c.file) WriteFile(dir / c.file, c.content);
        Outcome run = Run(std::string(c.typed) + "{Enter}");
        EXPECT_EQ(run.status, 0) << c.typed;
        EXPECT_EQ(Shown(run.final(), 23, c.message), c.message) << c.typed;
        if (c.file) {
            EXPECT_EQ(ReadFile(dir / c.file), c.content) << "the file is left as it was";
        }
    }
}

TEST_F(StartupScenario, MissingFileAsksAndEscGivesThePromptAgain) {
    Outcome run = Run("missing{Enter}{Snap}{Esc}");
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    EXPECT_EQ(Shown(run.final(), 23, Prompt), Prompt);
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
    EXPECT_EQ(run.status, 0);
}

TEST_F(StartupScenario, AnEmptyFileIsOfferedForCreation) {
    WriteFile(dir / "empty.db", "");
    Outcome run = Run("empty.db{Enter}{Snap}{Enter}" + LeaveFields);
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    ExpectNewDatabase(dir / "empty.db");
}

TEST_F(StartupScenario, AnExistingDatabaseOpensWithoutQuestions) {
    Run("people{Enter}{Enter}" + LeaveFields + "{Esc}");
    const std::string made = ReadFile(dir / "people.db");
    Outcome run = Run("people{Enter}" + LeaveFields + "{Snap}{Esc}");
    EXPECT_EQ(Shown(run.screens.at(0), 23, Prompt), Prompt);
    EXPECT_EQ(run.screens.at(0)[24].find("Show files"), 4u);  // no question was asked
    ExpectNewDatabase(dir / "people.db");  // stamped once only
}

TEST_F(StartupScenario, AStoreWithoutAVersionAsksForVersion1) {
    // A bare store has no creator version (2)(5): declining leaves it as it was.
    WriteFile(dir / "bare.db", NewStoreImage());
    Outcome declined = Run("bare{Enter}{Snap}{Esc}");
    EXPECT_EQ(Shown(declined.screens.at(0), 24, Version1Question), Version1Question);
    const std::string message7 =
        "This file was made by an old version.  Use another file, or press Esc to exit.";
    EXPECT_EQ(Shown(declined.final(), 23, message7), message7);
    EXPECT_EQ(ReadFile(dir / "bare.db"), NewStoreImage());

    // Accepted, it lacks the origin setting too: the second question follows,
    // and Enter there converts and stamps it.
    Outcome accepted = Run("bare{Enter}{Enter}{Snap}{Enter}" + LeaveFields + "{Esc}");
    EXPECT_EQ(Shown(accepted.screens.at(0), 24, ConvertQuestion), ConvertQuestion);
    EXPECT_EQ(Tool("check", dir / "bare.db"), "ok\n");
    EXPECT_EQ(Tool("dump", dir / "bare.db"),
              "(0x02)/\n"
              "(0x02)(0x06) = \"1\"\n"
              "(0x02)(0x09) = \"?\"\n"
              "(0x02)(0x0A)/\n"
              "(0x02)(0x0A)(2.00 )\n");

    // Declining the second question leaves the file unchanged and the prompt shown.
    WriteFile(dir / "bare.db", NewStoreImage());
    Outcome second = Run("bare{Enter}{Enter}{Esc}{Snap}");
    EXPECT_EQ(Shown(second.screens.at(0), 23, Prompt), Prompt);
    EXPECT_EQ(ReadFile(dir / "bare.db"), NewStoreImage());
}

TEST_F(StartupScenario, F1OnTheFilePromptShowsPageOne) {
    Outcome run = Run("{F1}{Snap}{Esc}{Snap}");
    ASSERT_GE(run.screens.size(), 2u);
    const std::string help = ReadFile(build / "VELLUMAR.HLP");
    ASSERT_GE(help.size(), 1426u);
    for (int k = 1; k <= 23; ++k)
        EXPECT_EQ(run.screens[0][k].substr(20, 60), help.substr((k - 1) * 62, 60)) << "line " << k;
    // Closed again: the title screen is back under it.
    EXPECT_EQ(run.screens[1][21].substr(43, 9), "Filename:");
}

TEST_F(StartupScenario, ACommandLineNameWithALongPathIsUsedWhole) {
    const fs::path deep = dir / "a_directory_with_a_rather_long_name" / "and_another_one_below_it";
    fs::create_directories(deep);
    const std::string name = (deep / "my_long_database_name").string();
    Outcome run = Run("{Snap}{Enter}" + LeaveFields + "{Snap}", {name});
    EXPECT_EQ(Shown(run.screens.at(0), 24, CreateQuestion), CreateQuestion);
    ExpectNewDatabase(deep / "my_long_database_name.db");
    // Used once: the prompt follows, with a field that cannot hold that name left empty.
    EXPECT_EQ(Shown(run.screens.at(1), 23, Prompt), Prompt);
    EXPECT_EQ(run.screens.at(1)[21].substr(53, 14), std::string(14, Filler));
    EXPECT_EQ(run.status, 0);
}

TEST_F(StartupScenario, ACommandLineNameOpensWithoutThePrompt) {
    Run("people{Enter}{Enter}" + LeaveFields + "{Esc}");
    Outcome run = Run(LeaveFields + "{Snap}{Esc}", {"people"});
    const Screen& s = run.screens.at(0);
    EXPECT_EQ(Shown(s, 23, Prompt), Prompt);
    EXPECT_EQ(s[21].substr(53, 14), "people" + std::string(8, Filler));
    EXPECT_EQ(run.status, 0);
}


TEST_F(StartupScenario, F2OnTheFilePromptPicksAFileFromTheList) {
    Run("beta{Enter}{Enter}" + LeaveFields + "{Esc}");
    Run("alpha{Enter}{Enter}" + LeaveFields + "{Esc}");
    // F2, "Show files", then Enter on the first name: alpha comes before beta.
    Outcome run = Run("{F2}{Enter}{Snap}{Enter}" + LeaveFields + "{Snap}{Esc}");
    const Screen& list = run.screens.at(0);
    EXPECT_NE(list[12].find("alpha    .db"), std::string::npos) << list[12];
    EXPECT_NE(list[13].find("beta     .db"), std::string::npos) << list[13];
    // Chosen without its extension, opened and closed: the prompt is back with the name.
    const Screen& after = run.screens.at(1);
    EXPECT_EQ(Shown(after, 23, Prompt), Prompt);
    EXPECT_EQ(after[21].substr(53, 5), "alpha");
    EXPECT_EQ(run.status, 0);
}


TEST_F(StartupScenario, ABrowsedDatabaseShowsItsStateAndClosesOnConfirmation) {
    Outcome run = Run("people{Enter}{Enter}{Snap}{Esc}{Snap}{Esc}{Snap}{Esc}{Enter}{Snap}{Esc}");
    const std::string noFields = "To define fields for this file, press F2, then select Define.";
    const std::string close =
        "To close this file, press " + Enter437 + ".  To continue, press Esc.";
    const Screen& browse = run.screens.at(0);
    EXPECT_EQ(Shown(browse, 23, noFields), noFields);
    EXPECT_EQ(browse[24].substr(0, 9), "  _ Find ");
    EXPECT_EQ(Shown(run.screens.at(1), 24, close), close);
    // Esc at the question goes on browsing; Enter closes and the prompt is back.
    EXPECT_EQ(run.screens.at(2)[24].substr(0, 9), "  _ Find ");
    EXPECT_EQ(Shown(run.screens.at(3), 23, Prompt), Prompt);
    ExpectNewDatabase(dir / "people.db");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace vellumar::test
