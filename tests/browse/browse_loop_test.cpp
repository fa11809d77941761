// The browse loop: file-state messages, the status line, closing and
// reopening with a found set, recovery after an abort, the Modify bracket.
#include "browse_fixture.h"
#include "platform/recovery.h"

namespace vellumar::browsetest {
namespace {

using BrowseLoop = BrowseFixture;

// One row of the test below. The database is built from fields and layout, script holds the keys
// to send, and name only labels a failure through SCOPED_TRACE.
struct FileStateCase {
    const char* name;
    int fields;   // fields to define
    bool layout;  // standard layout made
    const char* script;
    std::string_view message;
};

// Each case gets its own database and Browse, but the console, screen, menus and key reader are
// the fixture's and are shared by the cases. Run is not usable here because it opens the fixture's
// database.
TEST_F(BrowseLoop, FileStateMessages) {
    const FileStateCase cases[] = {
        {"no fields", 0, false, "", DefineFieldsMessage},
        {"no fields, Ctrl+PgUp", 0, false, "{Ctrl+PgUp}", DefineFieldsMessage},
        {"no fields, Ctrl+PgDn", 0, false, "{Ctrl+PgDn}", DefineFieldsMessage},
        {"no fields, PgUp", 0, false, "{PgUp}", "This is the first page."},
        {"blank layout", 1, false, "", BlankLayoutMessage},
        {"no records", 1, true, "", AddRecordsMessage},
    };
    for (const FileStateCase& c : cases) {
        SCOPED_TRACE(c.name);
        vellumar::testing::TestDatabase fresh;
        FieldCatalogue catalogue(fresh.store, fresh.events);
        for (int i = 0; i < c.fields; ++i) catalogue.CreateField("Name", TextField);
        if (c.layout) LayoutModel(catalogue).MakeStandardLayout();
        // Last() takes the newest frame, so frames kept from the previous case must go before this
        // one starts.
        console.frames.clear();
        console.pushKeys(c.script);
        Browse b(fresh.store, fresh.events, screen, menus, keys);
        // FrameConsole keeps the frame before it asks for the key, so even an empty script leaves
        // one frame to look at when ScriptEnded is thrown.
        EXPECT_THROW(b.BrowseFile(), ScriptEnded);
        const Grid& g = Last();
        // The column depends on the length: the 23 characters of "This is the first page." are
        // framed by two blanks, 25 cells from column 3, so the text starts at column 4.
        const int at = MessageColumn(c.message.size());
        EXPECT_EQ(Bytes(g, 23, at, static_cast<int>(c.message.size())), c.message);
        EXPECT_EQ(Attrs(g, 23, at, static_cast<int>(c.message.size())),
                  Fill(static_cast<int>(c.message.size()), 14));
    }
}

TEST_F(BrowseLoop, StatusLineCountsRecords) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    Run("");
    // The 43 cells from column 30 are 27 for the mode, 8 for the count and 8 blanks, which puts
    // "Browse" at column 37 and "1 Record" at columns 57 to 64.
    EXPECT_EQ(Bytes(Last(), 0, 30, 43),
              Padded("       Browse", 27) + "1 Record" + std::string(8, ' '));
    EXPECT_EQ(Attrs(Last(), 0, 30, 43), Fill(43, 6));

    // With the first record this makes 12. AddRecord also rewrites the stored count, and the next
    // Run reads the file through a new Browse.
    for (int i = 0; i < 11; ++i) AddRecord({{name, "Bob"}});
    Run("");
    EXPECT_EQ(Bytes(Last(), 0, 49, 15), "     12 Records");
    // The plural text ends at column 63, one column before the singular one did. The same console
    // is used for both runs, so a "d" left over from "1 Record" would show here.
    EXPECT_EQ(Bytes(Last(), 0, 64, 2), "  ");
    EXPECT_EQ(Bytes(Last(), 0, 37, 6), "Browse");
}

// Closes the file while a found set is browsed, then opens it with a new Browse, so whatever the
// second run knows about the set comes from the database.
TEST_F(BrowseLoop, FoundSetSurvivesClosing) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    const std::string a = AddRecord({{name, "Ann"}});
    const std::string b = AddRecord({{name, "Bob"}});
    // This record is in neither found set, so the set of two is still smaller than the whole file.
    AddRecord({{name, "Cy"}});

    struct Case {
        std::vector<std::string> found;
        std::string_view message;
        std::string status;
        int column;
    } cases[] = {
        {{b}, FoundOneMessage, "1 Record found", 51},
        {{a, b}, FoundManyMessage, "     2 Records found", 44},
    };
    for (const Case& c : cases) {
        db.store.StorePut(DatabaseChannel, Key().add(TopFoundSet).level(), {});
        // The second set contains the first, so a mark remaining from the first pass cannot spoil
        // it. The keys are listed in store order because the check below compares the two vectors
        // element by element.
        for (const std::string& k : c.found)
            db.store.StoreMark(DatabaseChannel, Key().add(TopFoundSet).append(k));
        ASSERT_EQ(db.Keys(Key().add(TopFoundSet)), c.found);
        // Run gives true only when BrowseFile returns, which means the close question was
        // answered. A script that merely ran out would give false.
        ASSERT_TRUE(Run("{Esc}{Enter}"));  // close while the found set is browsed
        EXPECT_TRUE(db.Exists(Key().add(TopFoundSet)));
        EXPECT_FALSE(db.Exists(Key().add(TopSortTree)));  // unsorted: the order goes
        EXPECT_FALSE(Run(""));
        EXPECT_EQ(Message(Last(), c.message.size()), c.message);
        EXPECT_EQ(Bytes(Last(), 0, c.column, static_cast<int>(c.status.size())), c.status);
        // The first found record is on screen.
        EXPECT_EQ(Bytes(Last(), 3, 20, 3), Value(c.found.front(), name));
    }
}

TEST_F(BrowseLoop, ClosingAllRecordsDropsTheFoundSetAndAsksFirst) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    // Esc asks; Esc again continues browsing; the next Esc and Enter close.
    EXPECT_TRUE(Run("{Esc}{Esc}{Esc}{Enter}"));
    // One frame is kept for each key read, showing the screen before that key acts. Frame 1 is
    // therefore the result of the first Esc and frame 2 that of the second.
    ASSERT_EQ(console.frames.size(), 4u);
    const Grid& asked = console.frames[1].cells;
    EXPECT_EQ(Bytes(asked, 24, 4, static_cast<int>(CloseQuestion.size())), CloseQuestion);
    EXPECT_EQ(Bytes(console.frames[2].cells, 24, 3, 6), " Find ");  // back to the menu
    EXPECT_FALSE(db.Exists(Key().add(TopFoundSet)));
}

// A command that fails the way a store error does.
class FailingAdd : public BrowseCommands {
  public:
    // The view and the mode are changed before the throw, so the test can tell a real reset from
    // values that were never touched.
    void Add(Browse& b) override {
        b.CurrentView = FoundSetChannel;
        b.BrowseMode = BrowsingMode::Add;
        throw Abort{};
    }
};

TEST_F(BrowseLoop, AbortResetsToBrowsingAllRecords) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    FailingAdd failing;
    // Run catches only ScriptEnded, so a result of false means the loop dealt with the Abort
    // itself and went on to read the next key.
    EXPECT_FALSE(Run("{Alt+A}", &failing));
    EXPECT_EQ(Message(Last(), CancelledMessage.size()), CancelledMessage);
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
    EXPECT_EQ(browse->CurrentView, AllRecordsChannel);
    EXPECT_EQ(Bytes(Last(), 3, 20, 3), "Ann");
}

TEST_F(BrowseLoop, ReplayBufferTypesThenStepsRight) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    struct Typist : BrowseCommands {
        std::string typed;
        void TypeKey(Browse& b) override {
            typed.push_back(static_cast<char>(b.LastCommand));
            b.LastCommand = NoCommand;
        }
    } typist;
    Browse& b = NewBrowse(&typist);
    b.OpenBrowse();
    b.Redisplay();
    // No keys are pushed to the console, so the three commands below have to come from this
    // buffer.
    b.ReplayBuffer = "ab ";
    for (int i = 0; i < 3; ++i) {
        b.ReadCommand();
        b.DispatchKey();
    }
    // Only the two letters reach TypeKey; the last blank is turned into a cursor step before that.
    // TypeKey here does not move the cursor.
    EXPECT_EQ(typist.typed, "ab");
    EXPECT_EQ(b.CursorColumn, 22);  // the final blank became Right
}

// Undo swaps the field between the value saved first and the latest one, so two calls in a row end
// where they began. The index is checked only after EndModify.
TEST_F(BrowseLoop, UndoTogglesBetweenFirstAndLatestValue) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    const std::string rec = AddRecord({{name, "Ann"}});
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.Redisplay();
    b.BrowseMode = BrowsingMode::Modify;
    b.BeginModify();
    EXPECT_EQ(b.CursorRow, 2);
    EXPECT_EQ(b.CursorColumn, 21);

    // Typing changes the field after saving its first value.
    ChannelGuard record(db.store);
    ASSERT_TRUE(b.OpenCurrentRecord(record));
    // This must come before the store below: it saves the value the field holds at that moment,
    // "Ann", which the first Undo brings back.
    b.SaveForUndo(record, name);
    db.store.StorePut(record, FieldKeyPath(name), "Anna");
    record.close();

    b.Undo();
    EXPECT_EQ(Value(rec, name), "Ann");
    // Redrawn in place: layout line 2, column 21 is screen row 3, column 20.
    EXPECT_EQ(static_cast<char>(console.cell(3, 20).ch), 'A');
    // "Ann" takes columns 20 to 22, so column 23 is the first cell after the value.
    EXPECT_EQ(console.cell(3, 23).ch, 0xFA);
    b.Undo();
    EXPECT_EQ(Value(rec, name), "Anna");
    EXPECT_TRUE(b.FieldEditActive);

    // The index follows the latest value when the record is left.
    b.EndModify(rec);
    // An index key holds the value ahead of the record's key, so a changed value means a different
    // entry: the new one has to be added and the old one removed.
    const std::string anna =
        Key().add(TopIndexes).append(FieldKeyPath(name)).add("Anna").append(rec).bytes();
    const std::string ann =
        Key().add(TopIndexes).append(FieldKeyPath(name)).add("Ann").append(rec).bytes();
    EXPECT_TRUE(db.Exists(anna));
    EXPECT_FALSE(db.Exists(ann));
    EXPECT_FALSE(db.Exists(Key().add(TopSettings).add(SettingUndoA)));
}

// The first refusal has the cursor in a field with nothing saved. The second differs only in the
// cursor column, so the position is what selects the other message.
TEST_F(BrowseLoop, UndoRefusals) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.Redisplay();
    b.BrowseMode = BrowsingMode::Modify;
    b.BeginModify();
    b.Undo();
    EXPECT_EQ(b.PendingMessage, "There is nothing to Undo.");
    b.CursorColumn = 1;  // on the label
    b.Undo();
    EXPECT_EQ(b.PendingMessage,
              "Position the cursor within a modifiable field before selecting Undo.");
    b.EndModify(b.CurrentRecordKey);
}

// The marks are written straight into the store without any rules, so the count comes from the
// marks under the record and not from checking values. C and D count although the record has no
// value for them.
TEST_F(BrowseLoop, InvalidCountMessages) {
    const FieldKey a = AddField("A", TextField);
    const FieldKey c = AddField("C", TextField);
    const FieldKey d = AddField("D", TextField);
    StandardLayout();
    const std::string rec = AddRecord({{a, "x"}});
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.BrowseMode = BrowsingMode::Modify;
    b.ShowInvalidCount();
    EXPECT_EQ(b.PendingMessage, "");
    db.store.StoreMark(DatabaseChannel, Key().add(TopInvalid).append(rec).append(FieldKeyPath(a)));
    b.ShowInvalidCount();
    EXPECT_EQ(b.PendingMessage, "There is 1 invalid field in this record.");
    db.store.StoreMark(DatabaseChannel, Key().add(TopInvalid).append(rec).append(FieldKeyPath(c)));
    db.store.StoreMark(DatabaseChannel, Key().add(TopInvalid).append(rec).append(FieldKeyPath(d)));
    b.ShowInvalidCount();
    EXPECT_EQ(b.PendingMessage, "There are      3 invalid fields in this record.");
}

}  // namespace
}  // namespace vellumar::browsetest

namespace vellumar::browsetest {
namespace {

TEST_F(BrowseLoop, OpeningFinishesAStaleRecord) {
    const FieldKey a = AddField("A", NumberField);
    const FieldKey b2 = AddCalculation("B", "A*2");
    StandardLayout();
    const std::string rec = AddRecord({{a, "2"}});
    // AddRecord does not calculate, so B is empty until OpenBrowse finds this entry, works out 2 *
    // 2, stores and indexes the result, and removes the entry.
    db.store.StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingStaleRecord), rec);
    Browse& b = NewBrowse();
    b.OpenBrowse();
    EXPECT_EQ(Value(rec, b2), "4");
    EXPECT_FALSE(db.Exists(Key().add(TopSettings).add(SettingStaleRecord)));
    // The computed value is indexed as a number term (0x81, digit 4 + 1 as a nibble).
    EXPECT_TRUE(db.Exists(Key()
                              .add(TopIndexes)
                              .append(FieldKeyPath(b2))
                              .add(std::string("\x81\x50", 2))
                              .append(rec)));
    // Finishing the record must not count it a second time.
    EXPECT_EQ(b.RecordCount, 1);
}

// The parts have 35 and 46 characters, 82 with the blank between them, so the message cannot fit
// in 80 columns and is split at that blank over rows 23 and 24.
TEST_F(BrowseLoop, AMessageLongerThanTheLineGoesOnOverTheMenuUntilTheNextKey) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    const std::string first = "The last changes were not finished;";
    const std::string rest = "the file was returned to its last saved state.";
    console.frames.clear();
    console.pushKeys("{PgUp}");
    Browse& b = NewBrowse();
    // OpeningMessage has to be set between creating the Browse and starting the loop, which Run
    // leaves no room for, so its steps are done by hand here.
    b.OpeningMessage = first + " " + rest;
    EXPECT_THROW(b.BrowseFile(), ScriptEnded);
    ASSERT_GE(console.frames.size(), 2u);
    const Grid& shown = console.frames.front().cells;
    EXPECT_EQ(Bytes(shown, 23, MessageColumn(first.size()), static_cast<int>(first.size())), first);
    EXPECT_EQ(Bytes(shown, 24, MessageColumn(rest.size()), static_cast<int>(rest.size())), rest);
    EXPECT_EQ(Attrs(shown, 24, MessageColumn(rest.size()), static_cast<int>(rest.size())),
              Fill(static_cast<int>(rest.size()), 14));
    // The next key brings the menu back.
    const std::string menu = Bytes(Last(), 24, 0, 80);
    EXPECT_EQ(menu.substr(0, 16), "  _ Find  _ Add ");
    EXPECT_EQ(menu.find("saved state"), std::string::npos);
}

// B is calculated twice within one Modify, going from 4 to 6 to 10. The undo copy must stay at 4:
// were it replaced by 6, the value matching the existing index entry would be lost.
TEST_F(BrowseLoop, RecalcInModifyKeepsTheFirstSavedValue) {
    const FieldKey a = AddField("A", NumberField);
    const FieldKey b2 = AddCalculation("B", "A*2");
    StandardLayout();
    // B is given its right value, 2 * 2, by hand so that AddRecord indexes it; that entry is the
    // one EndModify has to remove.
    const std::string rec = AddRecord({{a, "2"}, {b2, "4"}});
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.Redisplay();
    b.BrowseMode = BrowsingMode::Modify;
    b.BeginModify();
    ChannelGuard record(db.store);
    ASSERT_TRUE(b.OpenCurrentRecord(record));
    for (const char* value : {"3", "5"}) {
        b.SaveForUndo(record, a);
        db.store.StorePut(record, FieldKeyPath(a), value);
        b.RecalcRecord(record);
    }
    EXPECT_EQ(Value(rec, b2), "10");
    std::string saved;
    db.store.StoreGet(b.UndoChannel, FieldKeyPath(b2), MaxValueLength, saved);
    EXPECT_EQ(saved, "4");  // what the index still holds
    record.close();
    b.EndModify(rec);
    const auto term = [&](const char* packed) {
        return Key()
            .add(TopIndexes)
            .append(FieldKeyPath(b2))
            .add(std::string(packed, 2))
            .append(rec)
            .bytes();
    };
    EXPECT_FALSE(db.Exists(term("\x81\x50")));  // 4
    // The digits 1 and 0, each plus 1, give the nibbles 2 and 1, and the first byte is one higher
    // than for the single digit 4.
    EXPECT_TRUE(db.Exists(term("\x82\x21")));   // 10
}

}  // namespace
}  // namespace vellumar::browsetest
