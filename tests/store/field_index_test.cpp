#include "store/field_index.h"

#include <gtest/gtest.h>

#include "store/db_test_support.h"

namespace vellumar::testing {
namespace {

using Strings = std::vector<std::string>;

class FieldIndex : public DatabaseTest {
  protected:
    std::string text, number, date;
    void SetUp() override {
        DatabaseTest::SetUp();
        text = AddField(1);
        number = AddField(2);
        date = AddField(3);
    }
    bool Exists(const Key& key) { return store.StoreExists(Db, key); }
};

TEST_F(FieldIndex, IndexRecordMarksEveryTermOfEveryField) {
    const std::string r1 =
        PutRecord({{text, "Smith and JONES"}, {number, "1,000.50"}, {date, "7/4/85"}});
    const std::string r2 = PutRecord({{text, "smith"}});
    IndexRecord(store, events, Db, r1);
    IndexRecord(store, events, Db, r2);
    EXPECT_EQ(Terms(text), (Strings{"And", "Jones", "Smith"}));
    EXPECT_EQ(Marked(text, "Smith"), (Strings{r1, r2}));
    EXPECT_EQ(Marked(text, "Jones"), (Strings{r1}));
    EXPECT_EQ(Terms(number), (Strings{"\x84\x21\x11\x60"}));
    EXPECT_EQ(Terms(date), (Strings{"\x13\xAA\xE4"}));
    EXPECT_EQ(events.fileErrors, 0);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(FieldIndex, AValueStoredAsLinesIsReadLineByLine) {
    const std::string r = PutRecord({});
    const Key value = Key().add(TopRecords).append(r).append(text);
    store.StorePut(Db, Key(value).level(), {});
    store.StorePut(Db, Key(value).addWord(1), "Hello ");
    store.StorePut(Db, Key(value).addWord(2), "wide world");
    IndexRecord(store, events, Db, r);
    EXPECT_EQ(Terms(text), (Strings{"Hello", "Wide", "World"}));
    UnindexRecord(store, events, Db, r);
    EXPECT_EQ(Terms(text), Strings{});
}

TEST_F(FieldIndex, UnindexRemovesTheTermLevelOfItsLastUser) {
    const std::string r1 = PutRecord({{text, "Smith Jones"}});
    const std::string r2 = PutRecord({{text, "Smith"}});
    IndexRecord(store, events, Db, r1);
    IndexRecord(store, events, Db, r2);
    UnindexRecord(store, events, Db, r1);
    EXPECT_EQ(Terms(text), (Strings{"Smith"}));
    EXPECT_EQ(Marked(text, "Smith"), (Strings{r2}));
    UnindexRecord(store, events, Db, r2);
    EXPECT_EQ(Terms(text), Strings{});
    EXPECT_TRUE(Exists(Key().add(TopIndexes).append(text)));  // the field's own level stays
}

TEST_F(FieldIndex, UpdateKeepsSharedTermsAndChangesTheOthers) {
    const std::string r1 = PutRecord({{text, "Smith and Jones"}, {number, "12"}});
    const std::string r2 = PutRecord({{text, "Smith"}});
    IndexRecord(store, events, Db, r1);
    IndexRecord(store, events, Db, r2);

    // The old copy as Modify keeps it: every changed field, an empty entry
    // for one that had no value.
    const Key copy = Key().add(TopSettings).add(SettingUndoA);
    store.StorePut(Db, Key(copy).level(), {});
    store.StorePut(Db, Key(copy).append(text), "Smith and Jones");
    store.StorePut(Db, Key(copy).append(number), "12");
    store.StoreMark(Db, Key(copy).append(date));

    store.StorePut(Db, Key().add(TopRecords).append(r1).append(text), "Jones Brown");
    store.StoreDelete(Db, Key().add(TopRecords).append(r1).append(number));
    store.StorePut(Db, Key().add(TopRecords).append(r1).append(date), "1/2/1999");

    ChannelGuard old(store);
    store.StoreOpenLevel(Db, copy, old);
    UpdateRecordIndex(store, events, Db, old, r1);

    EXPECT_EQ(Terms(text), (Strings{"Brown", "Jones", "Smith"}));
    EXPECT_EQ(Marked(text, "Smith"), (Strings{r2}));
    EXPECT_EQ(Marked(text, "Jones"), (Strings{r1}));
    EXPECT_EQ(Marked(text, "Brown"), (Strings{r1}));
    EXPECT_EQ(Terms(number), Strings{});
    EXPECT_EQ(Terms(date), (Strings{"\x13\xC6\x22"}));
    EXPECT_FALSE(Exists(Key().add(TopIndexes).add(IndexScratchKey)));
    EXPECT_EQ(events.fileErrors, 0);
}

TEST_F(FieldIndex, AFieldWithoutIndexLevelOrTypeIsAnErrorInFileAndPassedOver) {
    const std::string noIndex = AddField(1);
    const std::string noType = AddField(1);
    store.StoreDelete(Db, Key().add(TopIndexes).append(noIndex));
    store.StoreDelete(Db, Key().add(TopFields).add(ItemsKey).append(noType).add(2));
    const std::string r = PutRecord({{noIndex, "a"}, {noType, "b"}, {text, "kept"}});
    IndexRecord(store, events, Db, r);
    EXPECT_EQ(events.fileErrors, 2);
    EXPECT_EQ(Terms(text), (Strings{"Kept"}));
    EXPECT_FALSE(Exists(Key().add(TopIndexes).append(noIndex)));
    EXPECT_EQ(Terms(noType), Strings{});
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(FieldIndex, AVeryLongNumberIsFiledUnderItsFirst63Bytes) {
    const std::string r = PutRecord({{number, std::string(150, '7')}});
    IndexRecord(store, events, Db, r);
    const Strings terms = Terms(number);
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].size(), 63u);
    EXPECT_EQ(terms[0].substr(0, 2), "\xE3\x88");
    UnindexRecord(store, events, Db, r);
    EXPECT_EQ(Terms(number), Strings{});
}

}  // namespace
}  // namespace vellumar::testing
