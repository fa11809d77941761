// Layout model: item and partition encodings, placing fields, finding items,
// making, copying and deleting layouts, default partitions; all checked on
// the bytes the store holds.
#include "layouts/layout_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fields/field_catalogue.h"
#include "support/test_database.h"
#include "fields/propagation_tables.h"

namespace vellumar {
namespace {

using testing::K;
using Keys = std::vector<std::string>;

// Key of field n, as the three bytes 02 01 n. Tests that use FK(2) for a created field rely on
// numbers being given out from 1 in order of creation.
std::string FK(int n) {
    return std::string{'\x02', '\x01', static_cast<char>(n)};
}

// Key of the item row at (line, column), as stored.
std::string Pos(int line, int column) {
    return ItemPosition{line, column}.StoreKey();
}

// The stored value of a new field placement of field n.
std::string PlacementBytes(int width, int type, int n) {
    // The last three bytes are the item's text with its count: 02, then 01 n, which is the field
    // key without its leading 02 byte. Twelve bytes in all.
    return std::string{static_cast<char>(width),
                       '\x0B',
                       static_cast<char>(type),
                       '\x01',
                       '\x00',
                       '\x01',
                       '\x00',
                       '\xFF',
                       '\x00',
                       '\x02',
                       '\x01',
                       static_cast<char>(n)};
}

// Stored value of a plain text item. The length appears twice, first as the item's width and again
// as the count before the text, and each is a single byte.
std::string TextBytes(const std::string& text) {
    return std::string{static_cast<char>(text.size()),
                       '\x03',
                       '\x00',
                       '\x01',
                       '\x00',
                       '\x01',
                       '\x00',
                       '\xFF',
                       '\x00',
                       static_cast<char>(text.size())} +
           text;
}

TEST(LayoutEncodings, ItemsAndPositions) {
    // The line is stored high byte first and the column in one byte, so items sort by line and
    // then by column. The explicit length matters in literals like these, since many hold zero
    // bytes that would end the string early.
    EXPECT_EQ(Pos(0x0102, 7), std::string("\x03\x01\x02\x07", 4));
    EXPECT_EQ(ItemPosition::FromKey(Pos(300, 240)), (ItemPosition{300, 240}));
    // Three bytes starting with 02 is the form of a partition key, which must not be taken for an
    // item position.
    EXPECT_FALSE(ItemPosition::FromKey(std::string("\x02\x01\x02", 3)));

    EXPECT_EQ(LayoutItem::Placement(FK(2), NumberField, 15).Encode(), PlacementBytes(15, 2, 2));
    EXPECT_EQ(LayoutItem::Text("Name").Encode(), TextBytes("Name"));
    // Row 3 of a five-row field adds 02 00 03 after the two field bytes. A field of a single row
    // has no such ending.
    EXPECT_EQ(LayoutItem::PlacementText(FK(2), 3, 5), std::string("\x01\x02\x02\x00\x03", 5));
    EXPECT_EQ(LayoutItem::PlacementText(FK(2), 1, 1), std::string("\x01\x02", 2));

    // A further string sits at offset 21, the gap before it zero.
    LayoutItem item = LayoutItem::Placement(FK(2), CalculationField, 15);
    item.further = "ab";
    const std::string bytes = item.Encode();
    // The placement takes 12 bytes and the gap 8, so the count 02 lands at offset 20 and the
    // string at 21. The literal is split because a and b are hex digits and would otherwise be
    // read as part of the escape.
    EXPECT_EQ(bytes, PlacementBytes(15, 4, 2) + std::string(8, '\0') +
                         "\x02"
                         "ab");
    std::optional<LayoutItem> back = LayoutItem::Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->further, "ab");
    // The stored text holds only 01 02, so Field has to put the leading 02 back to give the full
    // key.
    EXPECT_EQ(back->Field(), FK(2));
    EXPECT_EQ(back->type, CalculationField);

    // A multi-line row still names its field.
    LayoutItem row = LayoutItem::Placement(FK(9), TextField, 30);
    row.text = LayoutItem::PlacementText(FK(9), 2, 3);
    EXPECT_EQ(LayoutItem::Decode(row.Encode())->Field(), FK(9));

    // The count promises four characters but only "Na" follows. Decode gives no item here, not one
    // with a shortened text.
    EXPECT_FALSE(LayoutItem::Decode(std::string("\x05\x03\x00\x01\x00\x01\x00\xFF\x00\x04Na", 12)));
    EXPECT_EQ(ItemShapeName(HeightVariable), "Height variable");
    EXPECT_EQ(ItemShapeName(WidthVariable), "Width variable");
    EXPECT_EQ(ItemShapeName(FixedSize), "Fixed size");
}

TEST(LayoutEncodings, Partitions) {
    const PartitionEntry sub{8, 0x0107, SubSummaryPartition, FK(2)};
    // The key carries only the first line, high byte first, so partitions sort from the top of the
    // layout down.
    EXPECT_EQ(sub.StoreKey(), std::string("\x02\x00\x08", 3));
    // The value has the kind, then the last line low byte first (0x0107 becomes 07 01), then the
    // sort field as a count and its key without the leading 02. This byte order is the reverse of
    // the key's.
    EXPECT_EQ(sub.Encode(), std::string("\x02\x07\x01\x02\x01\x02", 6));
    // Decode needs both parts, because the first line is found only in the key.
    std::optional<PartitionEntry> back = PartitionEntry::Decode(sub.StoreKey(), sub.Encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, 8);
    EXPECT_EQ(back->last, 0x0107);
    EXPECT_EQ(back->sortField, FK(2));
    // Without a sort field the count is zero and nothing follows it.
    EXPECT_EQ((PartitionEntry{1, 7, BodyPartition, {}}).Encode(),
              std::string("\x01\x07\x00\x00", 4));
}

// Each test gets a new database with its current layout already open, so it can place items at
// once. Results are read back from the store, past the model, so that the stored bytes themselves
// are checked.
class LayoutTest : public ::testing::Test {
  protected:
    LayoutTest() { layouts.OpenLayout(layouts.CurrentLayoutKey()); }

    std::string Item(const LayoutKey& layout, int line, int column) {
        return db.Get(Key(K({4, 5})).append(layout).add(5).append(Pos(line, column)));
    }
    // Writes a field of `height` rows at (top, column) on the open layout.
    void PutTallField(const FieldKey& key, int top, int column, int width, int height) {
        // A tall field is stored as one item per row, all with the same height and each with its
        // own row number, on consecutive lines.
        for (int r = 1; r <= height; ++r) {
            LayoutItem row = LayoutItem::Placement(key, TextField, width);
            row.row = static_cast<std::uint16_t>(r);
            row.height = static_cast<std::uint16_t>(height);
            row.text = LayoutItem::PlacementText(key, r, height);
            layouts.PutItem({top + r - 1, column}, row);
        }
    }

    // The order of these members matters: the catalogue refers to the database and the model to
    // the catalogue, so each must be built after, and destroyed before, what it uses.
    testing::TestDatabase db;
    FieldCatalogue fields{db.store, db.events};
    LayoutModel layouts{fields};
    const LayoutKey first = std::string("\x01\x01", 2);
};

TEST_F(LayoutTest, StandardLayoutOfNameAgeBorn) {
    fields.CreateField("Name", TextField);
    fields.CreateField("Age", NumberField);
    fields.CreateField("Born", DateField);
    layouts.MakeStandardLayout();

    const LayoutKey made = std::string("\x01\x02", 2);
    // The entry at (2)(1) holds the key of the current layout, so making a layout also switches to
    // it.
    EXPECT_EQ(db.Get(K({2, 1})), made);
    EXPECT_EQ(layouts.OpenLayoutKey(), made);
    EXPECT_EQ(db.Keys(Key(K({4, 5})).append(made).add(5)),
              (Keys{Pos(2, 1), Pos(2, 21), Pos(3, 1), Pos(3, 21), Pos(4, 1), Pos(4, 21)}));
    EXPECT_EQ(Item(made, 2, 1), TextBytes("Name"));
    EXPECT_EQ(Item(made, 2, 21), PlacementBytes(50, 1, 1));
    EXPECT_EQ(Item(made, 3, 1), TextBytes("Age"));
    EXPECT_EQ(Item(made, 3, 21), PlacementBytes(15, 2, 2));
    EXPECT_EQ(Item(made, 4, 21), PlacementBytes(10, 3, 3));
    // The first layout is left as it was.
    EXPECT_EQ(db.Keys(Key(K({4, 5})).append(first).add(5)), Keys{});
}

TEST_F(LayoutTest, PlaceWithoutLabelCutsTheWidth) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    const FieldKey note = fields.CreateField("Note", TextField);
    layouts.PutItem({5, 18}, LayoutItem::Text("xy"));

    struct Case {
        FieldKey key;
        int line, column;
        bool placed;
        int width;
    };
    // The cases share one layout and run in order, so each placed field can block a later one.
    // Column 231 leaves 240 - 231 + 1 = 10 cells, and column 10 leaves 18 - 10 = 8 before "xy".
    // The note at 20 covers columns 20 to 69, which is why 69 is refused.
    const std::vector<Case> cases = {
        {age, 1, 231, true, 10},                          // cut at column 240
        {age, 2, 240, true, 1},  {age, 5, 10, true, 8},   // cut before the item at column 18
        {note, 5, 20, true, 50},                          // just after the item: free
        {age, 5, 18, false, 0},                           // the item's own cell
        {age, 5, 19, false, 0},  {age, 5, 69, false, 0},  // inside the note just placed
        {note, 6, 17, true, 50},                          // nothing on this line
        {FK(9), 7, 1, false, 0},                          // no such field
        {age, 8, 241, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layouts.PlaceField(c.key, c.line, c.column, false), c.placed) << c.column;
        if (!c.placed) continue;
        // The field number is the third byte of the key, read as unsigned so that it can't turn
        // negative.
        EXPECT_EQ(
            Item(first, c.line, c.column),
            PlacementBytes(c.width, fields.FieldType(c.key), static_cast<unsigned char>(c.key[2])))
            << c.line << "," << c.column;
    }
    // A refused placement must leave nothing in the store, beyond returning false.
    EXPECT_FALSE(db.Exists(Key(K({4, 5})).append(first).add(5).append(Pos(5, 19))));
}

TEST_F(LayoutTest, PlaceWithLabel) {
    const FieldKey name = fields.CreateField("Customer name", TextField);
    EXPECT_TRUE(layouts.PlaceField(name, 9, 3, true));
    EXPECT_EQ(Item(first, 9, 3), TextBytes("Customer name"));
    // With a label the field starts 20 columns to the right of it, 3 + 20 = 23, even though this
    // label is only 13 characters long.
    EXPECT_EQ(Item(first, 9, 23), PlacementBytes(50, 1, 1));
    // Near the right edge the field is cut at column 240.
    EXPECT_TRUE(layouts.PlaceField(name, 10, 200, true));
    // The field starts at 220, which leaves 240 - 220 + 1 = 21 cells.
    EXPECT_EQ(Item(first, 10, 220), PlacementBytes(21, 1, 1));
    // Here the field would start at column 241, past the edge, so the label isn't written either.
    EXPECT_FALSE(layouts.PlaceField(name, 11, 221, true));
    EXPECT_FALSE(db.Exists(Key(K({4, 5})).append(first).add(5).append(Pos(11, 221))));
}

TEST_F(LayoutTest, ItemAtRelations) {
    layouts.PutItem({3, 10}, LayoutItem::Text("abcd"));  // columns 10..13
    layouts.PutItem({3, 20}, LayoutItem::Text("x"));
    struct Case {
        int line, column;
        ItemRelation relation;
        int start;
    };
    const std::vector<Case> cases = {
        {3, 9, ItemRelation::Outside, 0},     {3, 10, ItemRelation::Inside, 10},
        {3, 13, ItemRelation::Inside, 10},    {3, 14, ItemRelation::JustAfter, 10},
        {3, 15, ItemRelation::Outside, 0},    {3, 20, ItemRelation::Inside, 20},
        {3, 21, ItemRelation::JustAfter, 20}, {4, 1, ItemRelation::Outside, 0},
        {2, 240, ItemRelation::Outside, 0},
    };
    for (const Case& c : cases) {
        ItemLookup at = layouts.ItemAt(c.line, c.column);
        EXPECT_EQ(at.relation, c.relation) << c.column;
        // Outside means no item was found, so the start of 0 in those cases is only a filler and
        // isn't compared.
        if (c.relation != ItemRelation::Outside) {
            EXPECT_EQ(at.found.position, (ItemPosition{c.line, c.start}));
        }
    }
    EXPECT_EQ(layouts.ItemAt(3, 12).found.item.text, "abcd");
}

TEST_F(LayoutTest, RegionTakesMultiLineFieldsWhole) {
    const FieldKey memo = fields.CreateField("Memo", TextField);
    PutTallField(memo, 3, 5, 30, 5);  // lines 3..7, columns 5..34
    layouts.PutItem({5, 40}, LayoutItem::Text("side"));
    layouts.PutItem({8, 5}, LayoutItem::Text("below"));

    RegionItems region;
    ASSERT_TRUE(layouts.ItemsInRegion(5, 5, 10, 10, region));
    std::vector<ItemPosition> got;
    for (const PlacedItem& p : region.items) got.push_back(p.position);
    EXPECT_EQ(got, (std::vector<ItemPosition>{{3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}));
    EXPECT_EQ(region.anchor, (ItemPosition{5, 5}));
    EXPECT_EQ(region.items[2].item.text, std::string("\x01\x01\x02\x00\x03", 5));

    // A rectangle over the text and the lowest row: the anchor is the first taken.
    ASSERT_TRUE(layouts.ItemsInRegion(5, 8, 36, 45, region));
    // The memo ends at column 34, left of this rectangle, so only "side" is taken.
    ASSERT_EQ(region.items.size(), 1u);
    EXPECT_EQ(region.anchor, (ItemPosition{5, 40}));
    ASSERT_TRUE(layouts.ItemsInRegion(7, 8, 1, 6, region));
    EXPECT_EQ(region.items.size(), 6u);
    EXPECT_EQ(region.anchor, (ItemPosition{7, 5}));

    // The region still holds the six items of the last call, so this also checks that a search
    // without a hit empties it.
    EXPECT_FALSE(layouts.ItemsInRegion(1, 2, 1, 240, region));
    EXPECT_TRUE(region.items.empty());
    // Columns 35 to 39 are the gap between the memo's last column and "side" at 40.
    EXPECT_FALSE(layouts.ItemsInRegion(5, 5, 35, 39, region));
}

TEST_F(LayoutTest, DefaultPartitionsAfterLastLine) {
    layouts.DefaultPartitions();  // no items: nothing
    EXPECT_EQ(db.Keys(Key(K({4, 5})).append(first).add(10)), Keys{});

    layouts.PutItem({2, 1}, LayoutItem::Text("top"));
    layouts.PutItem({7, 30}, LayoutItem::Text("last"));
    layouts.DefaultPartitions();
    const std::string level = Key(K({4, 5})).append(first).add(10);
    EXPECT_EQ(db.Keys(level), (Keys{std::string("\x02\x00\x01", 3), std::string("\x02\x00\x08", 3),
                                    std::string("\x02\x00\x0E", 3)}));
    EXPECT_EQ(db.Get(Key(level).addWord(1)), std::string("\x01\x07\x00\x00", 4));
    EXPECT_EQ(db.Get(Key(level).addWord(8)), std::string("\x00\x0D\x00\x00", 4));
    EXPECT_EQ(db.Get(Key(level).addWord(14)), std::string("\x04\x13\x00\x00", 4));

    // Existing partitions are kept as they are.
    layouts.PutItem({20, 1}, LayoutItem::Text("later"));
    layouts.DefaultPartitions();
    EXPECT_EQ(layouts.Partitions().size(), 3u);
    EXPECT_EQ(layouts.Partitions()[0].last, 7);
}

TEST_F(LayoutTest, DefaultPartitionsStopAtTheLastLine) {
    layouts.PutItem({65530, 1}, LayoutItem::Text("deep"));
    layouts.DefaultPartitions();
    std::vector<PartitionEntry> parts = layouts.Partitions();
    // The body ends at 65530 and six more lines would run to 65536, which a 16-bit line number
    // can't hold. The second partition is cut at 65535 and no line is left for a third.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].kind, HeaderPartition);
    EXPECT_EQ(parts[1].first, 65531);
    EXPECT_EQ(parts[1].last, 65535);
}

TEST_F(LayoutTest, CopyDeleteAndNeighbours) {
    const FieldKey age = fields.CreateField("Age", NumberField);
    layouts.PlaceField(age, 2, 1, true);
    layouts.DefaultPartitions();
    layouts.CopyLayout();
    const LayoutKey second = std::string("\x01\x02", 2);
    EXPECT_EQ(db.Get(K({2, 1})), second);
    EXPECT_EQ(Item(second, 2, 1), TextBytes("Age"));
    EXPECT_EQ(Item(second, 2, 21), PlacementBytes(15, 2, 1));
    EXPECT_EQ(db.Keys(Key(K({4, 5})).append(second).add(10)).size(), 3u);

    layouts.MakeBlankLayout();
    const LayoutKey third = std::string("\x01\x03", 2);
    EXPECT_EQ(db.Keys(Key(K({4, 5})).append(third).add(5)), Keys{});
    // A blank layout has no items but does have its partitions level from the start.
    EXPECT_TRUE(db.Exists(Key(K({4, 5})).append(third).add(10)));

    LayoutNeighbours n = layouts.OpenLayout(second);
    EXPECT_TRUE(n.previous);
    EXPECT_TRUE(n.next);
    n = layouts.OpenLayout(first);
    EXPECT_FALSE(n.previous);
    EXPECT_TRUE(n.next);

    // Deleting takes the next layout, or the previous one for the last.
    layouts.OpenLayout(second);
    // The second layout is deleted while the third exists, so the third becomes current. Deleting
    // that one, now the last, falls back to the first.
    EXPECT_TRUE(layouts.DeleteLayout());
    EXPECT_EQ(db.Get(K({2, 1})), third);
    EXPECT_EQ(layouts.OpenLayoutKey(), third);
    EXPECT_FALSE(db.Exists(Key(K({4, 5})).append(second)));
    EXPECT_TRUE(layouts.DeleteLayout());
    EXPECT_EQ(db.Get(K({2, 1})), first);
    EXPECT_FALSE(layouts.DeleteLayout());  // the only layout stays
    EXPECT_EQ(db.Keys(K({4, 5})), Keys{first});
    // Deleting the copy must not touch the items of the layout it was copied from.
    EXPECT_EQ(Item(first, 2, 21), PlacementBytes(15, 2, 1));
    // Only the partitions channel stays taken while the model is alive.
    EXPECT_EQ(db.store.ChannelsInUse(), 1);
}

TEST_F(LayoutTest, CurrentLayoutFallsBackToTheFirst) {
    // Makes the current layout one that doesn't exist. Asking for the key then gives the first
    // layout and also writes it back to the store.
    db.store.StorePut(DatabaseChannel, K({2, 1}), std::string("\x01\x09", 2));
    EXPECT_EQ(layouts.CurrentLayoutKey(), first);
    EXPECT_EQ(db.Get(K({2, 1})), first);
}

TEST_F(LayoutTest, AppendNewFieldsAfterTheLastItem) {
    const FieldKey old = fields.CreateField("Old", TextField);
    layouts.PlaceField(old, 4, 1, true);
    fields.CreateField("New one", NumberField);
    fields.CreateField("New two", DateField);
    // The argument is the last field known before, so only fields created after it are added, each
    // with its label, on the lines below the lowest item: 4 + 1 = 5, then 6.
    layouts.AppendNewFields(old);
    EXPECT_EQ(Item(first, 5, 1), TextBytes("New one"));
    EXPECT_EQ(Item(first, 5, 21), PlacementBytes(15, 2, 2));
    EXPECT_EQ(Item(first, 6, 1), TextBytes("New two"));
    EXPECT_EQ(Item(first, 6, 21), PlacementBytes(10, 3, 3));
    EXPECT_EQ(db.Keys(Key(K({4, 5})).append(first).add(5)).size(), 6u);
}

TEST_F(LayoutTest, AppendNewFieldsOnAnEmptyLayoutStartsOnLine2) {
    fields.CreateField("First", TextField);
    // Number 0 sorts before the first field's key, so every field counts as new.
    layouts.AppendNewFields(std::string("\x02\x01\x00", 3));
    EXPECT_EQ(db.Keys(Key(K({4, 5})).append(first).add(5)), (Keys{Pos(2, 1), Pos(2, 21)}));
}

TEST_F(LayoutTest, PlacementTableListsFirstRowsOfCalculations) {
    fields.CreateField("A", NumberField);
    const FieldKey b = fields.CreateField("B", CalculationField);
    layouts.PlaceField(FK(1), 2, 1, false);
    layouts.PlaceField(b, 3, 1, true);
    layouts.PlaceField(b, 5, 40, false);
    LayoutItem extra = LayoutItem::Placement(b, CalculationField, 15);
    extra.further = "link";
    layouts.PutItem({6, 1}, extra);
    LayoutItem lower = LayoutItem::Placement(b, CalculationField, 15);
    lower.row = 2;
    layouts.PutItem({7, 1}, lower);

    PropagationTables tables(fields);
    tables.BuildPlacementTable();
    // Only B is listed, under its field number 2, since A is not a calculation. Its first position
    // is column 21, not 1, because it was placed with a label.
    EXPECT_EQ(db.Keys(K({15, 5})), Keys{K({2})});
    EXPECT_EQ(db.Keys(K({15, 5, 2})), (Keys{Pos(3, 21), Pos(5, 40)}));

    // The table follows the current layout.
    layouts.MakeBlankLayout();
    // Building again must also clear the entries of the layout shown before, as the blank one has
    // nothing to list.
    tables.BuildPlacementTable();
    EXPECT_EQ(db.Keys(K({15, 5})), Keys{});
}

}  // namespace
}  // namespace vellumar
