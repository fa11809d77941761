// Re-wrapping the shown record to the layout: a record is re-wrapped when it
// is shown, again whenever the store changed since, and not again when
// nothing changed; a field shown by two placements ends as the last one
// wants it.
#include <gtest/gtest.h>

#include "records_fixture.h"

namespace vellumar::browsetest {
namespace {

class RewrapRecordTest : public RecordsFixture {
  protected:
    void SetUp() override { notes = AddField("Notes", TextField); }
    FieldKey notes;

    void PutValue(const std::string& record, const std::string& value) {
        db.store.StorePut(DatabaseChannel,
                          Key().add(TopRecords).append(record).append(FieldKeyPath(notes)), value);
    }
    bool StoredAsLines(const std::string& record) {
        std::string value;
        db.store.StoreGet(DatabaseChannel,
                          Key().add(TopRecords).append(record).append(FieldKeyPath(notes)), 0,
                          value);
        return db.store.CurrentKind(DatabaseChannel) == EntryKind::Level;
    }
};

using Texts = std::vector<std::string>;

TEST_F(RewrapRecordTest, ShownRecordIsWrappedAndWrappedAgainAfterAChange) {
    Place(notes, TextField, 2, 0, 10, 3);
    const std::string r = AddRecord({{notes, "alpha beta gamma delta"}});
    RunScript("");
    EXPECT_EQ(Lines(r, notes), (Texts{"alpha ", "beta ", "gamma ", "delta"}));

    // Nothing changed: a second re-wrap writes nothing.
    const std::uint64_t before = db.store.StoreChangeCount();
    commands.RewrapRecord(*browse);
    EXPECT_EQ(db.store.StoreChangeCount(), before);

    // The value is stored again as one line: the same record is wrapped again.
    PutValue(r, "one two three");
    commands.RewrapRecord(*browse);
    EXPECT_EQ(Lines(r, notes), (Texts{"one two ", "three"}));
}

TEST_F(RewrapRecordTest, FieldOfTwoPlacementsEndsAsTheLastWantsIt) {
    // Several lines first, one line after: the lines made for the first
    // placement are joined again for the second.
    Place(notes, TextField, 2, 0, 10, 3);
    Place(notes, TextField, 8, 0, 30, 1);
    const std::string r = AddRecord({{notes, "alpha beta gamma"}});
    RunScript("");
    EXPECT_FALSE(StoredAsLines(r));
    EXPECT_EQ(Value(r, notes), "alpha beta gamma");
}

TEST_F(RewrapRecordTest, LinesOnAOneLinePlacementAreJoined) {
    Place(notes, TextField, 2, 0, 30, 1);
    const std::string r = AddRecord({});
    const Key lines = Key().add(TopRecords).append(r).append(FieldKeyPath(notes));
    db.store.StorePut(DatabaseChannel, Key(lines).level().bytes(), {});
    db.store.StorePut(DatabaseChannel, Key().add(TopRecords).append(r).append(FieldLineKey(notes, 1)),
                      "red ");
    db.store.StorePut(DatabaseChannel, Key().add(TopRecords).append(r).append(FieldLineKey(notes, 2)),
                      "green");
    RunScript("");
    EXPECT_FALSE(StoredAsLines(r));
    EXPECT_EQ(Value(r, notes), "red green");
}

}  // namespace
}  // namespace vellumar::browsetest
