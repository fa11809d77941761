#include "output/output_screens.h"

#include "output_fixture.h"

namespace vellumar::outputtest {
namespace {

class OutputScreens : public OutputFixture {
  protected:
    void SetUp() override {
        name = AddField("Name", TextField);
        StandardLayout();
        AddRecord({{name, "Ann"}});
    }
    // Runs the Output Records screen with the keys; true when it returned
    // before the keys ran out.
    bool RunOutput(const std::string& script) {
        Browse& b = OpenBrowse();
        OutputContext c = Context(b);
        c.exportRecords = exportHook;
        console.frames.clear();
        console.pushKeys(script);
        try {
            OutputRecords(c);
            return true;
        } catch (const ScriptEnded&) {
            return false;
        }
    }
    // The highlighted row of the settings list in a frame, -1 for none.
    static int Highlighted(const Grid& g) {
        for (int r = 14; r <= 21; ++r)
            if (g[r][16].ch == 0xFE && g[r][16].attr == 11) return r;
        return -1;
    }
    std::string OutputLayoutSetting() {
        return db.Get(Key().add(TopSettings).add(SettingOutputLayout).bytes());
    }

    FieldKey name;
    ExportRecordsHook exportHook;
};

TEST_F(OutputScreens, NewLayoutShowsTheDefaults) {
    RunOutput("{F2}P{Enter}");
    const Grid& g = Last();
    EXPECT_EQ(Bytes(g, 0, 33, 14), "Print Records ");
    const char* labels[] = {"Destination:",      "Printer model:",       "Paper length:",
                            "Line spacing:",     "Character spacing:",   "Pause between pages:",
                            "Number of labels:", "Label width:"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bytes(g, 14 + i, 18, 20), Padded(labels[i], 20));
    EXPECT_EQ(Bytes(g, 14, 41, 14), "LPT1:         ");
    EXPECT_EQ(Bytes(g, 15, 41, 39), Padded("Other (no control codes)", 39));
    EXPECT_EQ(Bytes(g, 16, 41, 11), " 66 lines  ");
    EXPECT_EQ(Bytes(g, 17, 41, 15), Padded("<none>", 15));
    EXPECT_EQ(Bytes(g, 18, 41, 25), Padded("<none>", 25));
    EXPECT_EQ(Bytes(g, 19, 41, 15), Padded("No", 15));
    EXPECT_EQ(Bytes(g, 20, 41, 1), "1");
    EXPECT_EQ(Bytes(g, 21, 41, 2), "  ");
    EXPECT_EQ(Attrs(g, 14, 41, 14), Fill(14, 3));
    EXPECT_EQ(Bytes(g, 12, 0, 80), std::string(80, '\xC4'));
    EXPECT_EQ(Highlighted(g), 14);
    EXPECT_EQ(Message(g, 58), "To change a setting, position the cursor, then press \x11\xC4\xC4\xD9.");
    EXPECT_EQ(Bytes(g, 24, 0, 80).substr(0, 8), "  _ Prin");
    // The settings are in the file with their defaults.
    EXPECT_EQ(Get(DestinationSetting), "LPT1:");
    EXPECT_EQ(Get(PrinterModelSetting), "\x01");
    EXPECT_EQ(Get(PaperLengthSetting), "66");
    EXPECT_EQ(Get(CharSpacingSetting), "\x02");
    EXPECT_EQ(Get(LineSpacingSetting), std::string(1, '\0'));
    EXPECT_EQ(Get(PauseSetting), std::string(1, '\0'));
    EXPECT_EQ(Get(LabelsSetting), "1");
    EXPECT_EQ(Get(LabelWidthSetting), "");
}

TEST_F(OutputScreens, LettersCycleThroughTheSettings) {
    RunOutput("{F2}P{Enter}PPPPDLCN");
    // Frames: F2 and the menu's two keys, then one per key read by the
    // settings list (the last when the keys ran out).
    ASSERT_EQ(console.frames.size(), 12u);
    const int rows[] = {14, 15, 16, 19, 15, 14, 17, 18, 20};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Highlighted(console.frames[3 + static_cast<std::size_t>(i)].cells), rows[i]);
    }
}

TEST_F(OutputScreens, PaperLengthFollowsThePrinter) {
    // Epson FX, then 200 lines: 127.  Okidata 82 afterwards: 99.
    RunOutput("{F2}P{Enter}P{Enter}E{Enter}P{Enter}200{Enter}PP{Enter}O{Enter}");
    EXPECT_EQ(Get(PrinterModelSetting), "\x14");
    EXPECT_EQ(Get(PaperLengthSetting), " 99");
    EXPECT_EQ(Bytes(Last(), 15, 41, 39), Padded("Okidata 82, 84, 92, 93", 39));
    EXPECT_EQ(Bytes(Last(), 16, 41, 11), " 99 lines  ");
    EXPECT_EQ(Bytes(Last(), 17, 41, 15), "Normal (6 lpi) ");
}

TEST_F(OutputScreens, PaperLengthHintsAndRule) {
    Set(PrinterModelSetting, "\x0F");
    RunOutput("{F2}P{Enter}PP{Enter}200{Enter}");
    EXPECT_EQ(Get(PaperLengthSetting), "127");
    // The hint of form 1 stood beside the field while it was edited.
    const Grid& editing = console.frames[console.frames.size() - 4].cells;
    EXPECT_EQ(Bytes(editing, 16, 52, 9), "(1 - 127)");
    EXPECT_EQ(Bytes(editing, 16, 44, 8), " lines  ");
    EXPECT_EQ(Bytes(Last(), 16, 52, 9), B(9));
    for (const char* typed : {"0", "   "}) {
        SCOPED_TRACE(typed);
        console.frames.clear();
        RunOutput(std::string("{F2}P{Enter}PP{Enter}") + typed + "{Del}{Del}{Enter}");
        EXPECT_EQ(Get(PaperLengthSetting), " 66");
    }
    // Esc keeps the stored value.
    RunOutput("{F2}P{Enter}PP{Enter}5{Esc}");
    EXPECT_EQ(Get(PaperLengthSetting), " 66");
}

TEST_F(OutputScreens, SpacingOffersWhatThePrinterHas) {
    // C. Itoh F10 has no wide codes: menu 13.
    RunOutput("{F2}P{Enter}P{Enter}CCCCC{Enter}C{Enter}");
    EXPECT_EQ(Get(PrinterModelSetting), "\x07");
    const std::string menu = Bytes(Last(), 24, 0, 80);
    EXPECT_EQ(menu.substr(0, 28), "  \xFE Normal  _ Compressed    ");
    EXPECT_EQ(menu.find("Wide"), std::string::npos);
    RunOutput("{F2}P{Enter}C{Enter}C{Enter}");
    EXPECT_EQ(Get(CharSpacingSetting), "\x03");
    // Epson FX has them: menu 14, "Wide" is code 0.
    Set(PrinterModelSetting, "\x0F");
    RunOutput("{F2}P{Enter}C{Enter}W{Enter}");
    EXPECT_EQ(Get(CharSpacingSetting), std::string(1, '\0'));
    EXPECT_EQ(Bytes(Last(), 18, 41, 25), "Wide (5 cpi)             ");
    RunOutput("{F2}P{Enter}L{Enter}D{Enter}");
    EXPECT_EQ(Get(LineSpacingSetting), "\x01");
    RunOutput("{F2}P{Enter}PPP{Enter}Y{Enter}");
    EXPECT_EQ(Get(PauseSetting), "\x01");
    EXPECT_EQ(Bytes(Last(), 19, 41, 3), "Yes");
}

TEST_F(OutputScreens, ANewPrinterWithoutWideCodesTakesTheNearestSpacing) {
    struct Case {
        int before, after;
    };
    for (const Case c : {Case{0, 2}, Case{1, 3}, Case{3, 3}}) {
        SCOPED_TRACE(c.before);
        Set(PrinterModelSetting, "\x0F");
        Set(CharSpacingSetting, std::string(1, static_cast<char>(c.before)));
        RunOutput("{F2}P{Enter}P{Enter}CCCCC{Enter}");  // C. Itoh F10
        EXPECT_EQ(Get(CharSpacingSetting), std::string(1, static_cast<char>(c.after)));
    }
    // "Other" keeps the values and shows "<none>".
    Set(CharSpacingSetting, std::string(1, '\0'));
    RunOutput("{F2}P{Enter}P{Enter}{Ctrl+End}{Enter}");
    EXPECT_EQ(Get(PrinterModelSetting), "\x01");
    EXPECT_EQ(Get(CharSpacingSetting), std::string(1, '\0'));
    EXPECT_EQ(Bytes(Last(), 18, 41, 6), "<none>");
}

TEST_F(OutputScreens, ThePrinterList) {
    RunOutput("{F2}P{Enter}P{Enter}{Snap}x{PgDn}T{Esc}");
    // The list at its first key: the models in list order from row 14.
    // Frames: F2, the menu's P and Enter, the settings list's P and Enter, then the model list's keys.
    ASSERT_EQ(console.frames.size(), 10u);
    const Grid& list = console.frames[5].cells;
    EXPECT_EQ(Bytes(list, 14, 16, 20), "\xFE Brother HR-15/25  ");
    EXPECT_EQ(Bytes(list, 15, 16, 26), "_ C. Itoh 8510 (Prowriter)");
    EXPECT_EQ(Bytes(list, 20, 16, 21), "_ Canon Color Ink Jet");
    EXPECT_EQ(Bytes(list, 21, 16, 11), "_ Comrex II");
    EXPECT_EQ(Bytes(list, 24, 4, 58), "To select a printer, position the cursor, then press \x11\xC4\xC4\xD9.");
    // Other keys beep and the list goes on; T jumps to the next model with T.
    EXPECT_EQ(Bytes(console.frames[7].cells, 14, 18, 9), "Daisy M45");
    int highlighted = -1;
    for (int r = 14; r <= 21; ++r)
        if (console.frames[8].cells[r][16].ch == 0xFE) highlighted = r;
    ASSERT_GE(highlighted, 14);
    EXPECT_EQ(Bytes(console.frames[8].cells, highlighted, 18, 3), "TI ");
    // Esc leaves the model as it was; rows 13 to 22 are cleared and the settings drawn again.
    EXPECT_EQ(Get(PrinterModelSetting), "\x01");
    EXPECT_EQ(Bytes(Last(), 15, 41, 24), "Other (no control codes)");
}

TEST_F(OutputScreens, NoCodesRefusesTheSpacings) {
    RunOutput("{F2}P{Enter}L{Enter}");
    EXPECT_EQ(Message(Last(), 61), "This setting cannot be changed when using this Printer model.");
    RunOutput("{F2}P{Enter}C{Enter}");
    EXPECT_EQ(Message(Last(), 61), "This setting cannot be changed when using this Printer model.");
    EXPECT_EQ(Get(LineSpacingSetting), std::string(1, '\0'));
}

TEST_F(OutputScreens, DestinationAndLabels) {
    RunOutput("{F2}P{Enter}D{Enter}out.txt{Enter}N{Enter}3{Enter}L{Enter}30{Enter}");
    EXPECT_EQ(Get(DestinationSetting), "out.txt");
    EXPECT_EQ(Get(LabelsSetting), "3");
    EXPECT_EQ(Get(LabelWidthSetting), "30");
    EXPECT_EQ(Bytes(Last(), 14, 41, 14), "out.txt       ");
    EXPECT_EQ(Bytes(Last(), 14, 56, 24), B(24));
    // The hints while typing.
    bool destinationHint = false;
    bool labelsHint = false;
    for (const auto& f : console.frames) {
        destinationHint |= Bytes(f.cells, 14, 56, 24) == "(LPT1:, LPT2:, filename)";
        labelsHint |= Bytes(f.cells, 20, 52, 8) == "(1 - 9) ";
    }
    EXPECT_TRUE(destinationHint);
    EXPECT_TRUE(labelsHint);
    // Esc in the prompt keeps the stored name.
    RunOutput("{F2}P{Enter}D{Enter}other{Esc}");
    EXPECT_EQ(Get(DestinationSetting), "out.txt");
}

TEST_F(OutputScreens, PagingThroughLayouts) {
    // The file's first (empty) layout, the standard one, and a blank one that is current.
    LayoutModel model(fields);
    model.MakeBlankLayout();
    const LayoutKey third = model.CurrentLayoutKey();

    EXPECT_TRUE(RunOutput("{PgDn}{PgUp}{Ctrl+PgUp}{PgUp}{Ctrl+PgDn}{Esc}"));
    ASSERT_EQ(console.frames.size(), 6u);
    const auto frame = [&](int i) -> const Grid& { return console.frames[static_cast<std::size_t>(i)].cells; };
    EXPECT_EQ(Bytes(frame(0), 0, 33, 14), "Output Records");
    EXPECT_EQ(Message(frame(0), 48), "To change the Output Layout, press PgUp or PgDn.");
    EXPECT_EQ(Bytes(frame(0), 0, 72, 7), "  Pg \x18 ");
    EXPECT_EQ(Message(frame(1), 25), "This is the last layout. ");
    EXPECT_EQ(Bytes(frame(2), 0, 72, 7), "  Pg \x12 ");
    EXPECT_EQ(Bytes(frame(2), 3, 0, 4), "Name");  // the standard layout
    EXPECT_EQ(Bytes(frame(2), 3, 20, 3), "Ann");  // with the browsed record
    EXPECT_EQ(Bytes(frame(3), 0, 72, 7), "  Pg \x19 ");
    EXPECT_EQ(Bytes(frame(3), 3, 0, 4), "    ");
    EXPECT_EQ(Message(frame(4), 25), "This is the first layout.");
    EXPECT_EQ(Bytes(frame(5), 0, 72, 7), "  Pg \x18 ");
    EXPECT_EQ(OutputLayoutSetting(), third);
    EXPECT_EQ(console.frames[0].cursorRow, 2);
    EXPECT_EQ(console.frames[0].cursorCol, 0);
}

TEST_F(OutputScreens, ExportEntryCallsTheHook) {
    // Unset, the entry does nothing and the screen goes on.
    EXPECT_TRUE(RunOutput("{F2}E{Enter}{Esc}"));
    int calls = 0;
    bool ran = false;
    exportHook = [&](Browse&) {
        ++calls;
        return ran;
    };
    EXPECT_TRUE(RunOutput("{F2}E{Enter}{Esc}"));
    EXPECT_EQ(calls, 1);
    ran = true;
    EXPECT_TRUE(RunOutput("{F2}E{Enter}"));  // left at once
    EXPECT_EQ(calls, 2);
}

TEST_F(OutputScreens, OtherKeysBeep) {
    const int before = console.toneCount();
    RunOutput("x{Esc}");
    EXPECT_GT(console.toneCount(), before);
}

}  // namespace
}  // namespace vellumar::outputtest
