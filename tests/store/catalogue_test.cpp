/*
 * Checks how serial identifiers are counted and how a database file is created, opened and stamped
 * with versions. SerialAfter is tested on component strings alone, a length byte followed by the
 * bytes; NextSerial is then run against counters kept in a store. The Catalogue tests get a new
 * in-memory database on channel Db from their fixture. Within a test the steps build on one
 * another, as several edit stored settings and look at what the next call makes of them.
 */
#include "store/catalogue.h"

#include <gtest/gtest.h>

#include "store/db_test_support.h"

namespace vellumar::testing {
namespace {

// In the growing rows the leading one bits of the first byte tell how many bytes follow, and the
// other bits carry the number. (7F) is 127, so 128 needs a second byte: (80 80). Likewise (BF FF)
// is 16383, and 16384, hex 4000, becomes (C0 40 00).
TEST(SerialAfter, StepsAndGrowsAtEachMark) {
    struct Case {
        std::string from, to;
    } cases[] = {
        {Comp({0x00}), Comp({0x01})},
        {Comp({0x01}), Comp({0x02})},
        {Comp({0x7F}), Comp({0x80, 0x80})},
        {Comp({0x80, 0xFF}), Comp({0x81, 0x00})},
        {Comp({0xBF, 0xFF}), Comp({0xC0, 0x40, 0x00})},
        {Comp({0xDF, 0xFF, 0xFF}), Comp({0xE0, 0x20, 0x00, 0x00})},
        {Comp({0xEF, 0xFF, 0xFF, 0xFF}), Comp({0xF0, 0x10, 0x00, 0x00, 0x00})},
        {Comp({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         Comp({0xFE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        // No successor: a carry out of the first byte, or not a component.
        {Comp({0xFF}), ""},
        {Comp({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), ""},
        {"", ""},
        {std::string("\x02\x01", 2), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialAfter(c.from), c.to) << ::testing::PrintToString(c.from);
}

TEST(SerialAfter, IdentifiersSortInCreationOrderAcrossLengths) {
    std::string id = Comp({0x00});
    std::string previous;
    // 20000 steps cross two growth points, 127 to 128 and 16383 to 16384.
    for (int n = 1; n <= 20000; ++n) {
        id = SerialAfter(id);
        ASSERT_FALSE(id.empty());
        if (n == 128) {
            EXPECT_EQ(id, Comp({0x80, 0x80}));
        }
        if (n == 16384) {
            EXPECT_EQ(id, Comp({0xC0, 0x40, 0x00}));
        }
        if (!previous.empty()) {
            // Without their length bytes the identifiers must still sort by content: (7F) comes
            // before (80 80) on its first byte.
            ASSERT_LT(CompareComponents(std::string_view(previous).substr(1),
                                        std::string_view(id).substr(1)),
                      0)
                << "identifier " << n;
        }
        previous = id;
    }
}

using Catalogue = DatabaseTest;

TEST_F(Catalogue, NextSerialCountsFromAnAbsentCounterAndStoresIt) {
    ChannelGuard level(store);
    store.StoreCreateLevel(Db, Key().add(TopScratchA).level(), level);
    EXPECT_EQ(NextSerial(store, events, level), Comp({0x01}));
    // Calls 2 to 127 bring the counter to (7F), so the next one has to grow to two bytes.
    for (int n = 2; n < 128; ++n) NextSerial(store, events, level);
    EXPECT_EQ(NextSerial(store, events, level), Comp({0x80, 0x80}));
    std::string stored;
    ASSERT_TRUE(store.StoreGet(level, Key().add(LevelCounterKey), MaxValueLength, stored));
    EXPECT_EQ(stored, Comp({0x80, 0x80}));
}

// A value whose first byte does not match the number of bytes after it is taken as bare content
// and gets a length byte: "AB" counts as (41 42) and steps to (41 43).
TEST_F(Catalogue, NextSerialRepairsACounterThatIsNotOneComponent) {
    struct Case {
        std::string stored, next;
    } cases[] = {
        {"AB", Comp({'A', 'C'})},      // a bare text
        {"\x05", Comp({0x06})},        // a length byte without its bytes
        {"", Comp({0x01})},            // an empty value counts as (0x00)
        {Comp({0x10}), Comp({0x11})},  // a sound counter is stepped as it is
    };
    for (const auto& c : cases) {
        store.StorePut(Db, Key().add(TopCounter), c.stored);
        EXPECT_EQ(NextSerial(store, events, Db), c.next) << c.stored;
        std::string stored;
        store.StoreGet(Db, Key().add(TopCounter), MaxValueLength, stored);
        EXPECT_EQ(stored, c.next);
    }
}

TEST_F(Catalogue, NextSerialBeyondTheCallersCapacityIsAnInternalError) {
    // The successor of (7F) is stored as 02 80 80, three bytes with its length byte, one more than
    // the capacity of 2.
    store.StorePut(Db, Key().add(TopCounter), Comp({0x7F}));
    EXPECT_THROW(NextSerial(store, events, Db, 2), Abort);
    EXPECT_EQ(events.internalErrors, 1);
    // (FF) has no successor, so this aborts whatever the capacity; the error count runs on from
    // the first abort.
    store.StorePut(Db, Key().add(TopCounter), Comp({0xFF}));
    EXPECT_THROW(NextSerial(store, events, Db), Abort);
    EXPECT_EQ(events.internalErrors, 2);
}

TEST_F(Catalogue, NewDatabaseHoldsExactlyTheInitialKeySpace) {
    // The value 01 01 is a component: length one, then the byte 01. Comparing the whole list makes
    // an extra entry fail as well as a missing one.
    const std::vector<std::string> expected = {
        "(01)/",
        "(02)/",
        "(02)(01) = 01 01",
        "(02)(02) = 01 01",
        "(02)(05) = \"2.00 \"",
        "(02)(06) = \"0\"",
        "(02)(09) = \"2.00 \"",
        "(03)/",
        "(03)(05)/",
        "(04)/",
        "(04)(00) = 01 01",
        "(04)(05)/",
        "(04)(05)(01)/",
        "(04)(05)(01)(05)/",
        "(05)/",
        "(06)/",
        "(06)(05)/",
    };
    EXPECT_EQ(Walk(store, Db), expected);
    // Walk holds a channel guard for each level it is inside, and all must be given back. Db is
    // still open here, so the count leaves it out.
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(Catalogue, OpenDatabaseChecksTheCreatorVersion) {
    struct Case {
        const char* version;  // nullptr: (2)(5) missing
        bool accepted;
    } cases[] = {
        {"2.00 ", true},  {"0.9", true}, {"1.05 ", true},  {"X", true},
        {"3.00 ", false}, {"", false},   {nullptr, false},
    };
    for (const auto& c : cases) {
        const Key version = Key().add(TopSettings).add(SettingCreatorVersion);
        if (c.version) {
            store.StorePut(Db, version, c.version);
        } else {
            store.StoreDelete(Db, version);
        }
        store.StoreClose(Db);
        // Without this reset, a code left by one refused row could satisfy the check of the next.
        store.SetStoreErrorCode(0);
        EXPECT_EQ(OpenDatabase(store, Db, "t.db"), c.accepted)
            << (c.version ? c.version : "missing");
        EXPECT_EQ(store.StoreErrorCode(), c.accepted ? 0 : StoreOldVersion);
        // A refused file stays open for the caller to accept or close.
        EXPECT_TRUE(store.ChannelOpen(Db));
    }
}

TEST_F(Catalogue, OpenDatabaseOfAMissingFileLeavesTheStoreError) {
    // Channel 2 is used because the fixture's database is open on Db.
    EXPECT_FALSE(OpenDatabase(store, 2, "none.db"));
    EXPECT_EQ(store.StoreErrorCode(), StoreNotFound);
    EXPECT_FALSE(store.ChannelOpen(2));
}

TEST_F(Catalogue, StampVersionKeepsTheFirstVersionAndMarksThisOne) {
    auto settings = [&] {
        std::vector<std::string> lines;
        for (const auto& line : Walk(store, Db)) {
            // A prefix match also catches the entries below (02)(0A). Key order puts (09) first,
            // which the front() check below relies on.
            if (line.rfind("(02)(09)", 0) == 0 || line.rfind("(02)(0A)", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    };
    StampVersion(store, Db);
    const std::vector<std::string> stamped = {"(02)(09) = \"2.00 \"", "(02)(0A)/",
                                              "(02)(0A)(32 2E 30 30 20)"};
    EXPECT_EQ(settings(), stamped);
    // The version text is itself the key, 32 2E 30 30 20 being "2.00 ", so a second stamp adds no
    // entry.
    StampVersion(store, Db);
    EXPECT_EQ(settings(), stamped);

    // A file first opened by this version while it said 1.05 keeps that text.
    store.StoreDelete(Db, Key().add(TopSettings).add(SettingFirstVersion));
    store.StoreDelete(Db, Key().add(TopSettings).add(SettingVersionsSeen));
    store.StorePut(Db, Key().add(TopSettings).add(SettingCreatorVersion), "1.05 ");
    StampVersion(store, Db);
    store.StorePut(Db, Key().add(TopSettings).add(SettingCreatorVersion), "2.00 ");
    StampVersion(store, Db);
    EXPECT_EQ(settings(), (std::vector<std::string>{"(02)(09) = \"1.05 \"", "(02)(0A)/",
                                                    "(02)(0A)(32 2E 30 30 20)"}));

    // Without a creator version the first-open text is "?".
    store.StoreDelete(Db, Key().add(TopSettings).add(SettingFirstVersion));
    store.StoreDelete(Db, Key().add(TopSettings).add(SettingCreatorVersion));
    StampVersion(store, Db);
    EXPECT_EQ(settings().front(), "(02)(09) = \"?\"");
    EXPECT_EQ(store.ChannelsInUse(), 0);
}

TEST_F(Catalogue, OriginSettingTellsFilesOfThisMake) {
    EXPECT_TRUE(HasOriginSetting(store, Db));
    // A new database has the setting; deleting it turns the answer to false, and MarkConvertedFile
    // puts it back with the text "1".
    store.StoreDelete(Db, Key().add(TopSettings).add(SettingOrigin));
    EXPECT_FALSE(HasOriginSetting(store, Db));
    MarkConvertedFile(store, Db);
    std::string origin;
    EXPECT_TRUE(store.StoreGet(Db, Key().add(TopSettings).add(SettingOrigin), 10, origin));
    EXPECT_EQ(origin, "1");
}

}  // namespace
}  // namespace vellumar::testing
