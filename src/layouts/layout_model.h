// The layout model (FORMS): how layouts, their items and their partitions are
// stored, and the operations the layout editor, Define Fields, browsing and
// printing share (placing a field, finding the item under a position or the
// items in a rectangle, making, copying and deleting layouts, default
// partitions).
//
// A layout is a sheet of lines 1..65,535 by columns 1..240. Its level
// (4)(5)(layout key) holds the items (5), keyed by ItemPosition, and the
// partitions (10), keyed by their first line. Every operation keeps the
// invariants: no two items share a cell and no item passes column 240;
// layout text is never empty; the rows of a multi-line field are contiguous
// and complete (rows 1 to H, same column, width, attribute, digits, shape).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"
#include "store/catalogue.h"
#include "store/keyed_store.h"

namespace vellumar {

// Fixed channels of the layout and browse code.
inline constexpr int LayoutItemsChannel = 11;        // items of the open (or output) layout
inline constexpr int BrowseItemsChannel = 12;        // items of the current layout while browsing
inline constexpr int BrowseItemsSecondChannel = 13;  // a second position on the same level
inline constexpr int BrowsePartitionsChannel = 14;   // partitions of the current layout
inline constexpr int PrintPartitionsChannel = 15;    // partitions of the layout being printed
inline constexpr int RecordsLevelChannel = 16;       // the records level (5)
inline constexpr int AllRecordsChannel = 17;         // a second channel on (5), paging all records
inline constexpr int FoundSetChannel = 18;           // the found set (7)
inline constexpr int FieldDirectoryChannel = 19;     // the field directory (3)(5)
static_assert(LayoutItemsChannel == FirstFixedChannel && FieldDirectoryChannel == LastFixedChannel);

// Keys of the layout catalogue (4) and of one layout's level.
struct LayoutCatKey {
    static constexpr std::uint8_t Catalogue = TopLayouts;     // top level
    static constexpr std::uint8_t Counter = LevelCounterKey;  // (4)(0)
    static constexpr std::uint8_t Directory = ItemsKey;       // (4)(5)(layout key)
    static constexpr std::uint8_t Items = 5;                  // (4)(5)(layout key)(5)
    static constexpr std::uint8_t Partitions = 10;            // (4)(5)(layout key)(10)
    static constexpr std::uint8_t MoveScratch = 254;          // inside the items during Move
};

// A layout key: one component (with its length byte), as stored in (2)(1).
using LayoutKey = std::string;

inline constexpr int MaxLayoutLine = 65535;
inline constexpr int MaxLayoutColumn = 240;

// Attributes of new items.
inline constexpr std::uint8_t LayoutTextAttribute = 3;
inline constexpr std::uint8_t FieldAttribute = 11;

// Offset from a label to its field when a field is placed with its label.
inline constexpr int LabelColumns = 20;

// The key of an item row: line (high byte, low byte) and column in one
// 3-byte component, so key order is line order, then column order.
struct ItemPosition {
    int line = 0;
    int column = 0;

    // The one-component store key (length byte 3, then the three bytes).
    std::string StoreKey() const;
    // Nothing when the key is not one 3-byte component.
    static std::optional<ItemPosition> FromKey(std::string_view key);
    bool operator==(const ItemPosition&) const = default;
    auto operator<=>(const ItemPosition&) const = default;
};

enum ItemShape : std::uint8_t { FixedSize = 0, HeightVariable = 5, WidthVariable = 17 };
// "Fixed size", "Height variable", "Width variable"; empty for another code.
std::string_view ItemShapeName(int shape);

// The value of an item row.
struct LayoutItem {
    std::uint8_t width = 1;
    std::uint8_t attribute = LayoutTextAttribute;
    std::uint8_t type = 0;  // FieldType of the field shown; 0 for layout text
    std::uint16_t row = 1;
    std::uint16_t height = 1;
    std::int8_t digits = -1;  // digits right of the decimal point; -1 no formatting
    std::uint8_t shape = FixedSize;
    // The string at offset 10 without its length byte: the text of layout
    // text; for a placement the field's component, followed on the rows of a
    // multi-line field by a 2-byte row component (high byte first).
    std::string text;
    // The further string at offset 21, carried when present.
    std::optional<std::string> further;

    bool IsText() const { return type == 0; }
    // The placement's field key string (without the row component).
    FieldKey Field() const;

    // Layout text of the given run of characters (width its length, attribute 3).
    static LayoutItem Text(std::string_view text);
    // A new field placement: attribute 11, row 1 of height 1, no formatting, fixed size.
    static LayoutItem Placement(std::string_view fieldKey, int type, int width);
    // The string at offset 10 of row `row` of a field of height `height`.
    static std::string PlacementText(std::string_view fieldKey, int row, int height);

    // The stored value: 10 + the string's length, or 21 + the further
    // string's length when it is present (the gap before offset 21 zero).
    std::string Encode() const;
    // Nothing when the value is too short for its strings.
    static std::optional<LayoutItem> Decode(std::string_view value);
};

enum PartitionKind : std::uint8_t {
    HeaderPartition = 0,
    BodyPartition = 1,
    SubSummaryPartition = 2,
    GrandSummaryPartition = 3,
    FooterPartition = 4,
};

// A partition: its key is the first line (2 bytes, high byte first); its
// value the kind, the last line (16 bits, low byte first) and the sort field
// key string of a Sub-summary (empty for the other kinds).
struct PartitionEntry {
    int first = 1;
    int last = 1;
    std::uint8_t kind = BodyPartition;
    FieldKey sortField;

    std::string StoreKey() const;
    std::string Encode() const;
    // Nothing when key or value are malformed.
    static std::optional<PartitionEntry> Decode(std::string_view key, std::string_view value);
};

// What lies at a position (ItemAt).
enum class ItemRelation : std::uint8_t { Inside = 0, Outside = 1, JustAfter = 2 };

struct PlacedItem {
    ItemPosition position;
    LayoutItem item;
};

struct ItemLookup {
    ItemRelation relation = ItemRelation::Outside;
    PlacedItem found;  // for Inside and JustAfter
};

struct RegionItems {
    std::vector<PlacedItem> items;  // in key order
    ItemPosition anchor;            // the first item row taken from the rectangle
};

struct LayoutNeighbours {
    bool previous = false;
    bool next = false;
};

// The layout module's state: the open layout with its items on channel 11
// and its partitions on a channel of its own.
class LayoutModel {
  public:
    explicit LayoutModel(FieldCatalogue& fields);
    // Closes channel 11 and the partitions channel when this model opened them.
    ~LayoutModel();
    LayoutModel(const LayoutModel&) = delete;
    LayoutModel& operator=(const LayoutModel&) = delete;

    // The current layout's key from (2)(1). When it names no layout, the
    // first layout becomes current (and is stored in (2)(1)).
    LayoutKey CurrentLayoutKey();
    // Stores the key in (2)(1).
    void SetCurrentLayout(const LayoutKey& key);

    // Resets the module's state (partitions not shown, no open layout) and
    // opens channel 11 on the current layout's items.
    void OpenCurrentItems();
    // Makes the layout the open one: its items on channel 11, its partitions
    // level (created when missing) on the partitions channel. Tells whether
    // an earlier and a later layout exist. A layout missing from the
    // directory is "Error in file".
    LayoutNeighbours OpenLayout(const LayoutKey& key);
    // Steps the layout counter (4)(0) and gives the next layout key.
    LayoutKey NextLayoutKey();

    const LayoutKey& OpenLayoutKey() const { return open_; }
    int PartitionsChannel() const { return partitionsCh_; }
    bool partitionsShown() const { return partitionsShown_; }
    void setPartitionsShown(bool shown) { partitionsShown_ = shown; }

    // What lies at (line, column) of the layout on channel 11: inside an
    // item, in the first column after an item's end on that line, or neither.
    ItemLookup ItemAt(int line, int column);
    // The item rows touching the rectangle, every multi-line field touched
    // taken whole; true when there is at least one.
    bool ItemsInRegion(int firstLine, int lastLine, int firstColumn, int lastColumn,
                       RegionItems& out);
    // Places a field on the layout on channel 11 with its default width.
    // With label: the name as layout text at (line, column) and the field at
    // column + 20 (callers use empty lines). Without label: the width is cut
    // at column 240 and before the first item to the right; false when the
    // position is taken. False also when the field does not exist or the
    // position lies off the sheet.
    bool PlaceField(std::string_view fieldKey, int line, int column, bool withLabel);
    // Opens channel 11 on the current layout and places each field with a key
    // above `since`, in field order, with its label at column 1, one per line
    // after the last item (the first on line 2 on an empty layout).
    void AppendNewFields(std::string_view since);

    // Each takes a new layout key, creates the layout, makes it current and
    // opens it: with every field placed with its label from line 2 (standard),
    // empty (blank), or as an entry-by-entry copy of the open layout.
    void MakeStandardLayout();
    void MakeBlankLayout();
    void CopyLayout();
    // Removes the open layout and makes the next one (or, for the last, the
    // previous one) current and open. False, changing nothing, when it is the
    // only layout.
    bool DeleteLayout();
    // When the open layout has items and no partitions, with L the line of
    // its last item: Body 1..L, Header L+1..L+6, Footer L+7..L+12 (cut at
    // line 65,535).
    void DefaultPartitions();

    // Item rows and partitions of the open layout.
    std::optional<LayoutItem> GetItem(const ItemPosition& at);
    void PutItem(const ItemPosition& at, const LayoutItem& item);
    void DeleteItem(const ItemPosition& at);
    // Every item row in key order.
    std::vector<PlacedItem> Items();
    // The line of the last item row, 0 when there is none.
    int LastItemLine();
    // Every partition in order of first line.
    std::vector<PartitionEntry> Partitions();
    void PutPartition(const PartitionEntry& entry);

  private:
    void CloseChannels();
    void OpenItems(const LayoutKey& key);
    LayoutKey CreateLayout();
    std::string DirectoryKey() const;

    FieldCatalogue& fields_;
    KeyedStore& store_;
    LayoutKey open_;
    int partitionsCh_ = 0;
    bool itemsOpened_ = false;
    bool partitionsShown_ = false;
};

}  // namespace vellumar
