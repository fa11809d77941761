/*
 * Indexes, unindexes and updates records in a keyed store, then reads the index levels back to see
 * which terms each field holds and which records are marked under each term. Data runs from a
 * record's values below TopRecords, through the term rules of the field's type, to marks below
 * TopIndexes. The steps of a test share one store and one event recorder, so a record has to be
 * stored before it is indexed, and old values set aside before an update. Checks on file errors
 * and channels in use catch side effects that the terms don't show.
 */
#include "store/field_index.h"

#include <gtest/gtest.h>

#include "store/db_test_support.h"

namespace vellumar::testing {
namespace {

using Strings = std::vector<std::string>;

class FieldIndex : public DatabaseTest {
  protected:
    // Keys of one field each of type 1 (words), 2 (numbers) and 3 (dates). AddField also leaves an
    // index level and a type entry for its field; the test of missing entries below deletes one of
    // each.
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
    // Four digits before the point give 0x84, then each digit is held plus one in half a byte: 1 0
    // 0 0 5 becomes 2 1 1 1 6, filled up with a 0.
    EXPECT_EQ(Terms(number), (Strings{"\x84\x21\x11\x60"}));
    // Century 19 is 0x13; year 85, month 7 and day 4 follow in 7, 4 and 5 bits: 1010101 0111 00100
    // is 0xAA 0xE4.
    EXPECT_EQ(Terms(date), (Strings{"\x13\xAA\xE4"}));
    EXPECT_EQ(events.fileErrors, 0);
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

// One indexer for many records (which opens them from a channel of its own
// on the records level) leaves the same file, block for block, as a fresh
// indexing of each record; taking them out again through it leaves no term.
TEST(RecordIndexerRun, ManyRecordsLeaveTheBytesOfOneAtATime) {
    const char* words[] = {"Smith", "Jones", "Miller", "Brown", "Lee", "Garcia", "Young"};
    // Builds the same database from scratch on each call, so that only the way of indexing
    // differs, and returns a copy of its blocks.
    auto build = [&](bool oneIndexer, std::vector<std::string>* terms) {
        MemoryFileSystem files;
        RecordingEvents events;
        KeyedStore store{files, events, KeyedStore::MinBuffers};
        EXPECT_TRUE(CreateDatabase(store, DatabaseChannel, "t.db"));
        const int db = DatabaseChannel;
        std::string field;
        {
            ChannelGuard fields(store);
            store.StoreOpenLevel(db, Key().add(TopFields), fields);
            field = NextSerial(store, events, fields);
        }
        store.StorePut(db, Key().add(TopFields).add(ItemsKey).append(field).add(2),
                       std::string(1, '\x01'));
        // Indexing needs this level to be there: a field without one counts as a file error and is
        // passed over.
        store.StorePut(db, Key().add(TopIndexes).append(field).level(), {});
        std::vector<std::string> records;
        for (int i = 0; i < 600; ++i) {
            records.push_back(NextSerial(store, events, db));
            store.StorePut(db, Key().add(TopRecords).append(records.back()).level(), {});
            // Record 1 holds "Jones Brown" (1 % 7 = 1, 3 % 7 = 3). When i is a multiple of 7 both
            // picks are words[0], so "Smith Smith" covers a term that occurs twice in one value.
            store.StorePut(db, Key().add(TopRecords).append(records.back()).append(field),
                           std::string(words[i % 7]) + " " + words[(i * 3) % 7]);
        }
        // Key order, with two records taken out of turn.
        std::swap(records[10], records[490]);
        if (oneIndexer) {
            RecordIndexer indexer(store, events, db);
            for (const std::string& r : records) indexer.IndexRecord(r);
        } else {
            for (const std::string& r : records) IndexRecord(store, events, db, r);
        }
        store.StoreFlushAll();
        std::vector<std::array<std::uint8_t, BlockSize>> blocks(store.StoreBlockCount(db));
        for (std::uint32_t n = 1; n <= blocks.size(); ++n)
            store.StoreReadBlock(db, n, blocks[n - 1].data());
        // The blocks are copied by now, so taking the terms out here doesn't change what is
        // compared.
        if (terms) {
            RecordIndexer indexer(store, events, db);
            for (const std::string& r : records) indexer.UnindexRecord(r);
            ChannelGuard level(store);
            store.StoreOpenLevel(db, Key().add(TopIndexes).append(field), level);
            std::string key;
            store.StoreSeekFirst(level);
            while (store.StoreNextKey(level, MaxKeyLength, key)) terms->push_back(key);
        }
        EXPECT_EQ(store.ChannelsInUse(), 0);
        EXPECT_EQ(events.fileErrors, 0);
        return blocks;
    };
    std::vector<std::string> left;
    const auto one = build(true, &left);
    const auto each = build(false, nullptr);
    ASSERT_GT(one.size(), 20u);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole files.
    EXPECT_TRUE(one == each);
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(FieldIndex, AValueStoredAsLinesIsReadLineByLine) {
    const std::string r = PutRecord({});
    const Key value = Key().add(TopRecords).append(r).append(text);
    // The value is a level of numbered lines instead of a string. The blank that ends the first
    // line parts Hello from wide without relying on the line break.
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
    // Jones was marked by r1 alone and goes; Smith still has the mark of r2 and stays.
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

    // The record now differs from the copy in all three fields. And disappears, Smith keeps only
    // r2, Jones keeps r1 and Brown gains it; the number's term goes and a date's term is new.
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
    // noIndex keeps its type but loses its index level, noType the reverse. Each adds one file
    // error, and neither stops the text field from being indexed.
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
    // At two digits to a byte, 150 digits and the leading byte would need 76 bytes. The cut to 63
    // keeps 124 digits, and unindexing has to arrive at the same cut to find the term again.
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
