/*
 * Drives the sort dialog with key scripts and checks what it leaves behind: the sort places in the
 * field definitions, the entries of the sort tree, the sorted flag and the message. A test makes
 * fields, adds indexed records where it needs them, and passes a script to the fixture, which
 * opens the record level and calls SortRecords on it. {Snap} in a script keeps a picture of the
 * screen at that moment, for states that are gone when the run ends. Store, flag and message carry
 * over from one run to the next within a test.
 */
#include "define/sort_records.h"

#include <gtest/gtest.h>

#include "define/define_fixture.h"
#include "platform/cp437.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/sort_tree.h"

namespace vellumar::testing {
namespace {

// Starts with the question mark because it is matched as the continuation of "Which field is
// sorted number 1".
const std::string Refusal = "?  Summary fields cannot be used for sorting.";

class SortRecordsTest : public DefineFieldsTest {
  protected:
    // Starts true, so a test that finds false has seen SortRecords clear it.
    bool sorted = true;
    std::string message = "old";

    // Runs Sort Records over all records (5); false when the script ran out.
    bool RunSort(const std::string& script) {
        console.pushKeys(script);
        SortRecordsContext context{*store, screen, menus, keys, events};
        ChannelGuard records(*store);
        store->StoreOpenLevel(DatabaseChannel, Key().add(TopRecords), records);
        try {
            SortRecords(context, records, sorted, message);
        } catch (const ScriptEnded&) {
            return false;
        }
        return true;
    }
    // Empty both when the field does not exist and when it has no place in the sort order.
    std::optional<SortSpec> SortPlace(const FieldKey& field) {
        std::optional<FieldDefinition> def = catalogue->ReadField(field);
        return def ? def->sort : std::nullopt;
    }
    void Record(int n, const FieldKey& field, const std::string& value) {
        PutValue(n, field, value);
        // Must follow PutValue: the call is given just the record's key, so the value has to be in
        // the store already.
        IndexRecord(*store, events, DatabaseChannel, Key().add(n).bytes());
    }
    // A row of a snapshot, as code page 437 bytes.
    std::string SnapRow(std::size_t snap, int row) {
        // Converting first makes one byte per cell, so 80 bytes are 80 columns; in UTF-8 a
        // line-drawing character takes several. The row must exist: a failed find gives npos, and
        // adding 1 wraps back to the start of the text.
        std::string text = cp437::FromUtf8(console.snapshots().at(snap));
        std::size_t at = 0;
        for (int r = 0; r < row; ++r) at = text.find('\n', at) + 1;
        return text.substr(at, 80);
    }
    // The number of entries below (8).
    int TreeEntries() {
        // -1 tells a missing tree from one that exists but is empty, which gives 0.
        if (!Exists(Key().add(TopSortTree))) return -1;
        ChannelGuard tree(*store);
        store->StoreOpenLevel(DatabaseChannel, Key().add(TopSortTree), tree);
        int n = 0;
        std::string key;
        store->StoreSeekFirst(tree);
        while (store->StoreNextKey(tree, MaxKeyLength, key)) ++n;
        return n;
    }
};

TEST_F(SortRecordsTest, OnlyTextNumberDateCalculationAndTheirCopiesCanBeSortFields) {
    std::vector<FieldKey> fields;
    for (int type = 1; type <= 15; ++type) fields.push_back(Make("T" + std::to_string(type), type));
    // Down to each refused type in turn and Enter: refused, still sort field 1.
    std::string script = "{Alt+M}";
    for (int type = 1; type <= 15; ++type) {
        if (!SortFieldTypes.contains(type)) script += "{Enter}{Snap}";
        script += "{Down}";
    }
    // Then every field from the top to the last sortable one: the seven take
    // 1 to 7, after which the dialog ends by itself.
    script += "{Ctrl+Home}";
    for (int type = 1; type <= 13; ++type) {
        script += "{Enter}";
        if (SortFieldTypes.contains(type)) script += "{Enter}";
        script += "{Down}";
    }
    EXPECT_FALSE(RunSort(script + "{Snap}"));
    // Eight refused types with one picture each, plus the one at the end of the script.
    ASSERT_EQ(console.snapshots().size(), 9u);
    for (int i = 0; i < 8; ++i) {
        const std::string& shot = console.snapshots()[static_cast<std::size_t>(i)];
        EXPECT_NE(shot.find("Which field is sorted number 1" + Refusal), std::string::npos) << i;
    }
    int position = 0;
    for (int type = 1; type <= 15; ++type) {
        const auto place = SortPlace(fields[static_cast<std::size_t>(type) - 1]);
        if (SortFieldTypes.contains(type)) {
            ASSERT_TRUE(place.has_value()) << type;
            EXPECT_EQ(place->position, ++position) << type;
        } else {
            EXPECT_FALSE(place.has_value()) << type;
        }
    }
    // Back at the Start sorting menu.
    EXPECT_NE(console.snapshots().back().find("Start sorting"), std::string::npos);
}

// Two fields are left over, so the dialog ends because of the limit and not because there is
// nothing more to choose.
TEST_F(SortRecordsTest, TheChoosingStopsAtFiftyFields) {
    std::vector<FieldKey> fields;
    for (int i = 0; i < 52; ++i) fields.push_back(Make("F" + std::to_string(i), 1));
    std::string script = "{Alt+M}";
    for (int i = 0; i < 50; ++i) script += "{Enter}{Enter}{Down}";
    EXPECT_FALSE(RunSort(script + "{Snap}"));
    // The dialog has ended by itself: the Start sorting menu is up.
    ASSERT_EQ(console.snapshots().size(), 1u);
    EXPECT_NE(console.snapshots()[0].find("Start sorting"), std::string::npos);
    for (int i = 0; i < 50; ++i) {
        const auto place = SortPlace(fields[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(place.has_value()) << i;
        EXPECT_EQ(place->position, i + 1);
    }
    EXPECT_FALSE(SortPlace(fields[50]).has_value());
    EXPECT_FALSE(SortPlace(fields[51]).has_value());
}

// {End} picks the last direction, descending. Name is the sole field, so the dialog ends without
// Esc and {Alt+S} already reaches the Start sorting menu.
TEST_F(SortRecordsTest, ACompletedSortSetsTheFlag) {
    const FieldKey name = Make("Name", 1);
    Record(1, name, "Zed");
    Record(2, name, "Ann");
    EXPECT_TRUE(RunSort("{Alt+M}{Enter}{End}{Enter}{Alt+S}"));
    EXPECT_TRUE(sorted);
    EXPECT_EQ(message, "");
    EXPECT_TRUE(SortPlace(name)->descending);
    EXPECT_GT(TreeEntries(), 0);
    EXPECT_TRUE(SortTreeHasRecords(*store, DatabaseChannel));
}

// The tree is there but empty, and the chosen order is kept although the flag is cleared.
TEST_F(SortRecordsTest, SortingNoRecordsLeavesTheRecordsUnsorted) {
    const FieldKey name = Make("Name", 1);
    EXPECT_TRUE(RunSort("{Alt+M}{Enter}{Enter}{Alt+S}"));
    EXPECT_FALSE(sorted);
    EXPECT_EQ(TreeEntries(), 0);
    EXPECT_TRUE(SortPlace(name).has_value());
}

// Five records make sure that work remains when the Esc is read; the entry made before it must be
// gone from the tree afterwards.
TEST_F(SortRecordsTest, EscDuringTheSortLeavesAnEmptyTree) {
    const FieldKey name = Make("Name", 1);
    for (int i = 1; i <= 5; ++i) Record(i, name, "N" + std::to_string(i));
    // The Esc typed ahead is read by the first poll, after one record.
    EXPECT_TRUE(RunSort("{Alt+M}{Enter}{Enter}{Alt+S}{Esc}"));
    EXPECT_FALSE(sorted);
    EXPECT_EQ(message, std::string(SortCancelledMessage));
    EXPECT_EQ(TreeEntries(), 0);
}

TEST_F(SortRecordsTest, StartSortingWithoutSortFieldsAsksForThemFirst) {
    const FieldKey name = Make("Name", 1);
    Record(1, name, "Ann");
    EXPECT_FALSE(RunSort("{Alt+S}{Snap}{Esc}{Snap}"));
    EXPECT_NE(console.snapshots()[0].find(
                  "Which field is sorted number 1?  Select a field or press Esc when done."),
              std::string::npos);
    EXPECT_NE(console.snapshots()[1].find("Start sorting"), std::string::npos);
    EXPECT_FALSE(sorted);
}

TEST_F(SortRecordsTest, ModifyOrderRemovesTheOldOrderAndTheTree) {
    const FieldKey a = Make("A", 1);
    const FieldKey b = Make("B", 2);
    Record(1, a, "x");
    EXPECT_TRUE(RunSort("{Alt+M}{Enter}{Enter}{Down}{Enter}{Enter}{Alt+S}"));
    EXPECT_TRUE(sorted);
    // A stand-alone entry below the summaries, there to show that changing the order discards
    // them.
    Put(Key().add(TopSummaries).add(1), "cached");
    // Only B this time, as sort field 1.
    EXPECT_TRUE(RunSort("{Alt+M}{Down}{Enter}{Enter}{Esc}{Esc}"));
    // The first Esc of the second script ends the choosing, since A is still free, and the other
    // leaves the menu. No sort ran, so the flag set by the first run must be cleared, and B moves
    // from place 2 to 1.
    EXPECT_FALSE(sorted);
    EXPECT_FALSE(SortPlace(a).has_value());
    EXPECT_EQ(SortPlace(b)->position, 1);
    EXPECT_EQ(TreeEntries(), 0);
    EXPECT_FALSE(Exists(Key().add(TopSummaries)));
}

// C stays unchosen, so it is the Esc that ends the dialog here, not a lack of fields. The snapshot
// holds the moment before it, while Bytes reads the screen after it, where B's number is gone and
// A's remains.
TEST_F(SortRecordsTest, EscAtTheDirectionMenuKeepsTheFieldsBefore) {
    const FieldKey a = Make("A", 1);
    const FieldKey b = Make("B", 2);
    Make("C", 3);
    EXPECT_FALSE(RunSort("{Alt+M}{Enter}{Enter}{Down}{Enter}{Snap}{Esc}{Snap}"));
    EXPECT_EQ(SortPlace(a)->position, 1);
    EXPECT_FALSE(SortPlace(b).has_value());
    // Row 6 is B's: its number shown while the menu asks for the direction.
    EXPECT_EQ(SnapRow(0, 6).substr(0, 8), "    2   ");
    EXPECT_EQ(Bytes(6, 0, 8), "        ");
    EXPECT_EQ(Bytes(5, 0, 8), "    1 \x18 ");
    EXPECT_EQ(Bytes(24, 0, 20).substr(0, 17), "  \xFE Start sorting");
}

}  // namespace
}  // namespace vellumar::testing
