// The record commands through the browse loop: each case checks the screen,
// the record count (2)(4), the records level and the field indexes.
#include <gtest/gtest.h>

#include "records_fixture.h"

namespace vellumar::browsetest {
namespace {

class Commands : public RecordsFixture {
  protected:
    void SetUp() override {
        name = AddField("Name", TextField);
        age = AddField("Age", NumberField);
        twice = AddCalculation("Twice", "Age*2");
        StandardLayout();
    }
    // Numbers are indexed under a term made from the text, not under the text itself, so lookups
    // in a number index go through the same TermReader and take its first term.
    std::string NumberTerm(const std::string& text) {
        TermReader terms;
        terms.StartTerms(NumberField, text);
        EXPECT_TRUE(terms.NextTerm());
        return terms.term();
    }
    // Puts a record in the found set directly, without running a find.
    void MarkFound(const std::string& record) {
        db.store.StoreMark(DatabaseChannel, Key().add(TopFoundSet).append(record));
    }
    // A sort tree of one sort field holding the records under one term.
    void SortTree(const std::vector<std::string>& records) {
        // The records share the term "Ann" whatever their names are, so the tests that use this
        // tree do not depend on sorting by name.
        for (const std::string& r : records)
            db.store.StoreMark(DatabaseChannel, Key().add(TopSortTree).add(1).add("Ann").append(r));
    }
    // The row of a prompt on row 24 holds the text.
    static bool Prompted(const Grid& g, std::string_view text) {
        // The text may start at any column of the row.
        return Bytes(g, 24, 0, 80).find(text) != std::string::npos;
    }
    // Looks through the frames of the whole run, because a message may be gone from the last one.
    // Both row 23 and row 24 are searched.
    bool AnyFrameShows(std::string_view message) {
        for (const auto& f : console.frames)
            if (Bytes(f.cells, 23, 0, 80).find(message) != std::string::npos ||
                Bytes(f.cells, 24, 0, 80).find(message) != std::string::npos)
                return true;
        return false;
    }
    FieldKey name;
    FieldKey age;
    FieldKey twice;
};

TEST_F(Commands, AddByKeyboardStoresCountsAndIndexes) {
    // The second F10 stores Bob and opens a third, blank record; Esc takes that one back, which is
    // why the count is 2 and Bob is on the screen at the end.
    RunScript("{F2}a{Enter}Ann{Tab}42{F10}Bob{Tab}7{F10}{Esc}");
    EXPECT_TRUE(AnyFrameShows(RecordAddedMessage));
    EXPECT_EQ(RecordKeys(), (std::vector<std::string>{Record(1), Record(2)}));
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_EQ(Value(Record(1), name), "Ann");
    EXPECT_EQ(Value(Record(1), age), "42");
    EXPECT_EQ(Value(Record(1), twice), "84");
    EXPECT_TRUE(Indexed(name, "Ann", Record(1)));
    EXPECT_TRUE(Indexed(age, NumberTerm("42"), Record(1)));
    // The calculated field is indexed too: 42 * 2 gives the term of 84.
    EXPECT_TRUE(Indexed(twice, NumberTerm("84"), Record(1)));
    EXPECT_TRUE(Indexed(name, "Bob", Record(2)));
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
    EXPECT_EQ(Bytes(Last(), 0, 49, 15), "      2 Records");
    EXPECT_EQ(Cells(Last(), 2, 21, 3), "Bob");
    EXPECT_EQ(StructureCheck(), "ok");
}

// Leaving a field after typing recomputes the calculations over it and
// redraws them at once, in Add and in Modify mode, before the record is done.
TEST_F(Commands, LeavingATypedFieldRedrawsTheCalculationsOverIt) {
    // Frame n is the screen after n keys. Keys 0 to 10 add the record and keys 11 to 18 modify it,
    // so the 3 is key 7 and the Tab that leaves Age is key 8, first seen in frame 9.
    RunScript("{F2}a{Enter}Ann{Tab}3{Tab}{F10}{Esc}{F2}m{Enter}{Tab}5{Tab}{F10}{Esc}");
    // Twice on row 5 at the key reads: 8 after typing 3, 9 after leaving Age
    // with Tab (Add); 16 after typing 5, 17 after leaving Age (Modify).
    const auto twice = [&](std::size_t read) {
        // This local name hides the fixture's field key, so the last check of the test has to
        // write this->twice.
        return Bytes(console.frames.at(read).cells, 5, 20, 3);
    };
    ASSERT_GE(console.frames.size(), 18u);
    EXPECT_EQ(Bytes(console.frames[8].cells, 4, 20, 1), "3");
    EXPECT_EQ(twice(8), "   ");
    EXPECT_EQ(twice(9), "6  ");
    EXPECT_EQ(Bytes(console.frames[16].cells, 4, 20, 1), "5");
    // The old result, 6, stands while the 5 is being typed; leaving the field replaces it with 10.
    EXPECT_EQ(twice(16), "6  ");
    EXPECT_EQ(twice(17), "10 ");
    EXPECT_EQ(Value(Record(1), this->twice), "10");
}

TEST_F(Commands, BlankRecordIsRefusedAndTakenBack) {
    const std::string ann = AddRecord({{name, "Ann"}});
    // F10 on the blank record is refused; Esc then takes the record and its
    // count back and shows the previous record.
    RunScript("{F2}a{Enter}{F10}{Snap}{Esc}");
    // The snapshot is taken between F10 and Esc, while the refusal is still on the screen.
    ASSERT_EQ(console.snapshots().size(), 1u);
    EXPECT_NE(console.snapshots()[0].find(std::string(BlankRecordMessage)), std::string::npos);
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{ann});
    EXPECT_EQ(StoredCount(), 1u);
    // The stored count and the browse's own count must both go back, or the two would disagree
    // from here on.
    EXPECT_EQ(browse->RecordCount, 1);
    EXPECT_EQ(browse->CurrentRecordKey, ann);
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
    EXPECT_EQ(Cells(Last(), 2, 21, 3), "Ann");
    EXPECT_EQ(Bytes(Last(), 0, 57, 8), "1 Record");
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(Commands, RemoveOneKeepsIndexesAndCountsRight) {
    const std::string ann = AddRecord({{name, "Ann"}, {age, "3"}});
    const std::string bob = AddRecord({{name, "Bob"}, {age, "4"}});
    // The three Enters choose Remove, choose its first entry and answer the confirmation. Ann is
    // the record on the screen, so she goes and Bob takes her place.
    RunScript("{F2}r{Enter}{Enter}{Enter}");
    EXPECT_EQ(MessageText(Last(), RecordRemovedMessage), RecordRemovedMessage);
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{bob});
    EXPECT_EQ(StoredCount(), 1u);
    // Not just the record's entry but the term itself must go once no record uses it.
    EXPECT_FALSE(TermListed(name, "Ann"));
    EXPECT_FALSE(TermListed(age, NumberTerm("3")));
    EXPECT_TRUE(Indexed(name, "Bob", bob));
    EXPECT_EQ(Cells(Last(), 2, 21, 3), "Bob");
    EXPECT_EQ(StructureCheck(), "ok");

    // Esc at the confirmation changes nothing.
    RunScript("{F2}r{Enter}{Enter}{Esc}");
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{bob});
    EXPECT_EQ(StoredCount(), 1u);
}

TEST_F(Commands, RemovingTheOnlyFoundRecordReturnsToAllRecords) {
    const std::string ann = AddRecord({{name, "Ann"}});
    const std::string bob = AddRecord({{name, "Bob"}});
    MarkFound(bob);
    // Bob is the only record in the found set, so removing him leaves the set empty and the view
    // has to change to all records, where Ann is still to be shown.
    RunScript("{PgDn}{F2}r{Enter}{Enter}{Enter}");
    EXPECT_EQ(MessageText(Last(), RemovedNowAllMessage), RemovedNowAllMessage);
    EXPECT_EQ(browse->CurrentView, AllRecordsChannel);
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{ann});
    EXPECT_TRUE(db.Keys(Key().add(TopFoundSet)).empty());
    EXPECT_FALSE(TermListed(name, "Bob"));
    EXPECT_EQ(Cells(Last(), 2, 21, 3), "Ann");
    EXPECT_EQ(Bytes(Last(), 0, 57, 8), "1 Record");
}

TEST_F(Commands, RemovingTheLastRecord) {
    struct Case {
        const char* name;
        bool sorted;
        bool found;
        std::string_view message;
    };
    // With a sort order or a found set, removing the last record ends with the message to add
    // records; without either, the plain removal message stays.
    const Case cases[] = {
        {"sorted", true, false, AddRecordsMessage},
        {"found set", false, true, AddRecordsMessage},
        {"all records unsorted", false, false, RecordRemovedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string r = AddRecord({{name, "Ann"}});
        if (c.sorted) SortTree({r});
        if (c.found) MarkFound(r);
        RunScript("{F2}r{Enter}{Enter}{Enter}");
        EXPECT_EQ(MessageText(Last(), c.message), c.message);
        EXPECT_TRUE(RecordKeys().empty());
        EXPECT_EQ(StoredCount(), 0u);
        EXPECT_FALSE(TermListed(name, "Ann"));
        // Rows 2 to 22 are the window's 21 rows; nothing of the removed record may stay there.
        for (int row = 2; row <= 22; ++row)
            EXPECT_EQ(Bytes(Last(), row, 0, 80), std::string(80, ' '));
        EXPECT_EQ(StructureCheck(), "ok");
        // The next case chooses its own sort tree and found set, so neither may remain from this
        // one. The fixture's records member goes back to 0 to match the emptied file.
        db.store.StoreDelete(DatabaseChannel, Key().add(TopSortTree));
        db.store.StoreDelete(DatabaseChannel, Key().add(TopFoundSet));
        records = 0;
    }
}

TEST_F(Commands, RemoveOneInSortedOrderGoesToTheNeighbour) {
    const std::string ann = AddRecord({{name, "Ann"}});
    const std::string bob = AddRecord({{name, "Bob"}});
    const std::string cy = AddRecord({{name, "Cy"}});
    SortTree({ann, bob, cy});
    // Bob stands in the middle of the order, so both neighbours exist; the one after him, Cy, is
    // shown rather than Ann.
    RunScript("{PgDn}{F2}r{Enter}{Enter}{Enter}");
    EXPECT_EQ(MessageText(Last(), RecordRemovedMessage), RecordRemovedMessage);
    EXPECT_EQ(browse->CurrentRecordKey, cy);
    EXPECT_EQ(Cells(Last(), 2, 21, 2), "Cy");
    // The sort tree must lose the removed record as well, or paging would still lead to it.
    EXPECT_EQ(db.Keys(Key().add(TopSortTree).add(1).add("Ann")),
              (std::vector<std::string>{ann, cy}));
    EXPECT_EQ(StoredCount(), 2u);
}

TEST_F(Commands, RemoveFoundRecordsAsksTwiceWithTheCount) {
    std::vector<std::string> found;
    const std::string keep = AddRecord({{name, "Keep"}});
    for (int i = 0; i < 12; ++i) {
        found.push_back(AddRecord({{name, "Gone"}, {age, std::to_string(i)}}));
        MarkFound(found.back());
    }
    // This script stops at the second question, so the last frame holds the one with the count and
    // the frame before it the first question.
    RunScript("{F2}r{Enter}a{Enter}{Enter}");
    EXPECT_TRUE(Prompted(Last(), RemoveFoundManyConfirmQuestion(12)));
    // The bytes before the full stop draw the Enter key's bent arrow in the PC character set.
    EXPECT_EQ(RemoveFoundManyConfirmQuestion(12),
              "To confirm removal of 12 records, press \x11\xC4\xC4\xD9.  To cancel, press Esc.");
    EXPECT_TRUE(Prompted(console.frames[console.frames.size() - 2].cells, RemoveFoundQuestion));
    // Two questions shown and one answered: the 12 found records and Keep are all still there.
    EXPECT_EQ(RecordKeys().size(), 13u);

    RunScript("{F2}r{Enter}a{Enter}{Enter}{Enter}");
    EXPECT_EQ(MessageText(Last(), FoundRemovedMessage), FoundRemovedMessage);
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{keep});
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_FALSE(TermListed(name, "Gone"));
    EXPECT_TRUE(Indexed(name, "Keep", keep));
    EXPECT_TRUE(db.Keys(Key().add(TopFoundSet)).empty());
    EXPECT_EQ(browse->CurrentView, AllRecordsChannel);
    EXPECT_EQ(Cells(Last(), 2, 21, 4), "Keep");
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(Commands, RemoveAllRecordsResetsEverything) {
    for (const char* who : {"Ann", "Bob", "Cy"}) AddRecord({{name, who}, {age, "5"}});
    // One mark is set beforehand so that the check for the invalid marks below has something to
    // see removed.
    checker.MarkInvalid(Record(2), name, ValidateUnique);
    // Esc is tried at the first question and then at the second; neither may change a record or
    // the count.
    for (const char* stop : {"{Esc}", "{Enter}{Esc}"}) {
        SCOPED_TRACE(stop);
        RunScript(std::string("{F2}r{Enter}a{Enter}") + stop);
        EXPECT_EQ(RecordKeys().size(), 3u);
        EXPECT_EQ(StoredCount(), 3u);
    }
    RunScript("{F2}r{Enter}a{Enter}{Enter}{Enter}");
    EXPECT_TRUE(AnyFrameShows(RemoveAllQuestion));
    EXPECT_TRUE(AnyFrameShows(RemoveAllConfirmQuestion));
    EXPECT_EQ(MessageText(Last(), AddRecordsMessage), AddRecordsMessage);
    EXPECT_TRUE(RecordKeys().empty());
    EXPECT_EQ(StoredCount(), 0u);
    for (const FieldKey& f : {name, age, twice})
        EXPECT_TRUE(db.Keys(Key().add(TopIndexes).append(FieldKeyPath(f))).empty());
    // The counter has to go too, since new record keys start again from the first one after this.
    // The sort tree's entry exists afterwards, although this test never sorted.
    EXPECT_FALSE(db.Exists(Key().add(TopCounter)));
    EXPECT_FALSE(db.Exists(Key().add(TopInvalid)));
    EXPECT_TRUE(db.Exists(Key().add(TopSortTree)));
    EXPECT_EQ(StructureCheck(), "ok");

    // Adding starts again from the first record key.
    RunScript("{F2}a{Enter}Dee{F10}{Esc}");
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{Record(1)});
    EXPECT_TRUE(Indexed(name, "Dee", Record(1)));
    EXPECT_EQ(StoredCount(), 1u);
}

// A value copied with Ditto is a change like a typed one: leaving the field
// recomputes and redraws the calculation over it before the page is done.
TEST_F(Commands, DittoThenLeavingTheFieldRedrawsTheCalculation) {
    AddRecord({{name, "Ann"}, {age, "30"}});
    // In the new record Tab passes Name, so Ditto works on Age and copies the 30 there.
    RunScript("{F2}a{Enter}{Tab}{F2}d{Enter}{Tab}{Snap}{F10}{Esc}");
    ASSERT_EQ(console.snapshots().size(), 1u);
    // The reads of the Tab after Ditto and of {F10}.
    const Grid& copied = console.frames.at(console.frames.size() - 4).cells;
    const Grid& left = console.frames.at(console.frames.size() - 3).cells;
    EXPECT_EQ(Bytes(copied, 4, 20, 2), "30");
    // Ditto alone does not compute: Twice is still blank here and becomes 30 * 2 = 60 when Tab
    // leaves Age.
    EXPECT_EQ(Bytes(copied, 5, 20, 3), "   ");
    EXPECT_EQ(Bytes(left, 5, 20, 3), "60 ");
    EXPECT_EQ(Value(Record(2), twice), "60");
}

TEST_F(Commands, Ditto) {
    const std::string ann = AddRecord({{name, "Ann"}, {age, "30"}});
    // In Add mode the source is the record shown when Add was chosen.
    RunScript("{F2}a{Enter}{F2}d{Enter}{Tab}{F2}d{Enter}{F10}{Esc}");
    EXPECT_EQ(Value(Record(2), name), "Ann");
    EXPECT_EQ(Value(Record(2), age), "30");
    EXPECT_TRUE(Indexed(name, "Ann", Record(2)));
    EXPECT_EQ(StoredCount(), 2u);

    struct Case {
        const char* script;
        std::string_view message;
    };
    const Case refusals[] = {
        {"{F2}a{Enter}{Down}{Down}{F2}d{Enter}", DittoTypeMessage},
        {"{F2}a{Enter}{Ctrl+Left}{F2}d{Enter}", DittoPositionMessage},
        {"{F2}a{Enter}{Down}{Down}{Down}{F2}d{Enter}", DittoPositionMessage},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.script);
        RunScript(c.script);
        EXPECT_EQ(MessageText(Last(), c.message), c.message);
    }

    // Right after Modify was chosen there is no record to copy from.
    db.store.StorePut(DatabaseChannel,
                      Key().add(TopRecords).append(Record(2)).append(FieldKeyPath(name)), "Zed");
    // The first record holds "Ann", so with "Zed" here a wrong copy from it would show.
    RunScript("{PgDn}{F2}m{Enter}{F2}d{Enter}{Esc}");
    EXPECT_EQ(Value(Record(2), name), "Zed");
    EXPECT_EQ(Cells(Last(), 2, 21, 3), "Zed");
}

TEST_F(Commands, ShowIndex) {
    RunScript("{F2}a{Enter}{F2}s{Enter}{Esc}");
    // The message line shows the text without its two final blanks.
    EXPECT_TRUE(AnyFrameShows("The index for this field is empty. "));
    // Esc takes the blank record back, so looking at an empty index leaves no record behind.
    EXPECT_TRUE(RecordKeys().empty());

    AddRecord({{name, "Bob"}, {age, "1250.5"}});
    AddRecord({{name, "Ann"}, {age, "7"}});
    // The first index entry (Ann) is typed into the new record's field.
    RunScript("{F2}a{Enter}{F2}s{Enter}{Enter}{Snap}{Esc}");
    EXPECT_TRUE(AnyFrameShows(SelectItemPrompt));
    // The newest record has the last key, so back() finds it without working out its number.
    const std::string added = RecordKeys().back();
    EXPECT_EQ(RecordKeys().size(), 3u);
    EXPECT_EQ(Value(added, name), "Ann");
    EXPECT_NE(console.snapshots().back().find("Ann\u00B7"), std::string::npos);
    EXPECT_TRUE(Indexed(name, "Ann", added));

    // Numbers come back as number text.
    RunScript("{F2}a{Enter}{Tab}{F2}s{Enter}{Down}{Enter}{Esc}");
    // The stored value must be the number as it would be typed, not the term it is indexed under.
    EXPECT_EQ(Value(RecordKeys().back(), age), "1250.5");
}

TEST_F(Commands, ShowIndexReplayThatDoesNotFit) {
    {
        // The standard layout is emptied first, so the narrow Name field placed below is the only
        // item on it.
        LayoutModel model(fields);
        model.OpenLayout(model.CurrentLayoutKey());
        for (const PlacedItem& p : model.Items()) model.DeleteItem(p.position);
    }
    // The last argument is the field's width: two cells, one too few for "Ann".
    Place(name, TextField, 3, 10, 2);
    AddRecord({{name, "Ann"}});
    RunScript("{F2}a{Enter}{F2}s{Enter}{Enter}");
    EXPECT_EQ(MessageText(Last(), ItemDidNotFitMessage), ItemDidNotFitMessage);
    // What fitted stays in the field, so the new record keeps "An" although the message reports
    // the failure.
    EXPECT_EQ(Value(RecordKeys().back(), name), "An");
}

TEST_F(Commands, MustEnterFieldOffTheLayoutRefusesAddAndModify) {
    // Code is added after SetUp built the layout, so it has no place on it and could not be filled
    // in there.
    const FieldKey code = AddField("Code", TextField);
    db.store.StorePut(DatabaseChannel,
                      Key()
                          .add(TopFields)
                          .add(ItemsKey)
                          .append(FieldKeyPath(code))
                          .add(FieldDefKey::ValidationFlags),
                      std::string(1, static_cast<char>(ValidateMustEnter)));
    // The rule is stored twice, as a flag in the field's definition above and as an entry in the
    // list of must-enter fields; the test writes both.
    db.store.StoreMark(
        DatabaseChannel,
        Key().add(TopFields).add(FieldCatKey::MustEnterList).append(FieldKeyPath(code)));
    AddRecord({{name, "Ann"}});
    for (const char* script : {"{F2}a{Enter}", "{F2}m{Enter}"}) {
        SCOPED_TRACE(script);
        RunScript(script);
        EXPECT_EQ(MessageText(Last(), MustEnterOnLayoutMessage), MustEnterOnLayoutMessage);
        EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
        // Add is refused before a record is created, so the count does not move.
        EXPECT_EQ(StoredCount(), 1u);
    }
}


// ---------------------------------------------------------------- a stop

// A record whose changes were not finished is named in (2)(3) from its first
// change on; the next opening finishes it: computed, indexed, counted right.
class Unfinished : public Commands {
  protected:
    // The text for a missing entry keeps it apart from one that exists but is empty.
    std::string Stale() {
        const std::string key = Key().add(TopSettings).add(SettingStaleRecord);
        return db.Exists(key) ? db.Get(key) : "<missing>";
    }
    // The browse is given up where the script ends, as a stop would leave
    // it; the next one opens the file again.
    void StopAfter(const std::string& script) { ASSERT_FALSE(RunScript(script)); }
};

TEST_F(Unfinished, AHalfTypedNewRecordIsFinishedOnTheNextOpening) {
    // The last Tab leaves Age, so both values are stored, but the record was never finished with
    // F10 or Esc and its index entries are not yet written.
    StopAfter("{F2}a{Enter}Ann{Tab}42{Tab}");
    EXPECT_EQ(Stale(), Record(1));
    EXPECT_FALSE(Indexed(name, "Ann", Record(1)));
    // An empty script only opens the file, and that opening does the repair.
    RunScript("");
    EXPECT_EQ(Stale(), "<missing>");
    // The record was already counted when Add created it, so finishing it must not count it again.
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_EQ(Value(Record(1), twice), "84");
    EXPECT_TRUE(Indexed(name, "Ann", Record(1)));
    EXPECT_TRUE(Indexed(age, NumberTerm("42"), Record(1)));
    EXPECT_TRUE(Indexed(twice, NumberTerm("84"), Record(1)));
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(Unfinished, ABlankNewRecordIsDroppedAndUncounted) {
    StopAfter("{F2}a{Enter}Ann{Tab}42{F10}");
    // F10 finished Ann and at once opened a second record, which is counted while still blank; the
    // next opening drops it and takes the count from 2 back to 1.
    EXPECT_EQ(StoredCount(), 2u);
    EXPECT_EQ(Stale(), Record(2));
    RunScript("");
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_EQ(RecordKeys(), std::vector<std::string>{Record(1)});
    EXPECT_EQ(Stale(), "<missing>");
    EXPECT_TRUE(Indexed(name, "Ann", Record(1)));
}

TEST_F(Unfinished, AModifiedRecordKeepsOnlyItsNewIndexEntries) {
    const std::string r = AddRecord({{name, "Ann"}, {age, "42"}});
    // Three Dels empty the field before "Bob" is typed. Tab stores the new value, but Modify is
    // never finished, so the index still has to be brought into line.
    StopAfter("{F2}m{Enter}{Del}{Del}{Del}Bob{Tab}");
    EXPECT_EQ(Stale(), r);
    EXPECT_EQ(Value(r, name), "Bob");
    RunScript("");
    EXPECT_EQ(Stale(), "<missing>");
    // The undo entry of the interrupted change must not outlast the repair.
    EXPECT_FALSE(db.Exists(Key().add(TopSettings).add(SettingUndoA)));
    EXPECT_FALSE(Indexed(name, "Ann", r));
    EXPECT_FALSE(TermListed(name, "Ann"));
    EXPECT_TRUE(Indexed(name, "Bob", r));
    // Age was not touched, so the repair must leave its index entry in place.
    EXPECT_TRUE(Indexed(age, NumberTerm("42"), r));
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(Unfinished, FinishedRecordsLeaveNothingToRepair) {
    AddRecord({{name, "Ann"}});
    // Bob is added, then changed to Cy.
    RunScript("{F2}a{Enter}Bob{F10}{Esc}{F2}m{Enter}{Del}{Del}{Del}Cy{Tab}{Esc}");
    // F10 ends the added record and Esc the modified one, so no record is named as unfinished at
    // the end.
    EXPECT_EQ(Stale(), "<missing>");
    EXPECT_EQ(Value(Record(2), name), "Cy");
    EXPECT_TRUE(Indexed(name, "Cy", Record(2)));
    // The term "Bob" was indexed when the record was added, so the later change to Cy had to
    // remove it.
    EXPECT_FALSE(TermListed(name, "Bob"));
    EXPECT_TRUE(Indexed(name, "Ann", Record(1)));
}

}  // namespace
}  // namespace vellumar::browsetest
