// Layout model: item and partition encodings, and the shared layout operations.
#include "layouts/layout_model.h"

#include <algorithm>
#include <set>

#include "store/channel_guard.h"

namespace vellumar {

namespace {

// The fixed fields fill bytes 0 to 8, so the string's length is byte 9 and its text starts at byte
// 10.
constexpr std::size_t ItemStringOffset = 9;      // index of the length byte of the offset-10 string
// This place does not depend on the first string, which may therefore have at most 10 characters
// (bytes 10 to 19) when a further string follows.
constexpr std::size_t FurtherStringOffset = 20;  // index of the length byte of the offset-21 string

char Byte(int v) {
    return static_cast<char>(v & 0xFF);
}

// The cast keeps bytes above 127 from turning negative where char is signed: 0xFF reads as 255,
// which the shifts and lengths below rely on.
int At(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Copies every entry of the level on `from` into the level on `to`, sub-levels included.
void CopyLevel(KeyedStore& store, int from, int to) {
    ChannelGuard inner(store);
    ChannelGuard target(store);
    std::string key, value;
    store.StoreSeekFirst(from);
    while (store.StoreNext(from, MaxKeyLength, key, MaxValueLength, value)) {
        if (store.CurrentKind(from) == EntryKind::Level) {
            store.StoreOpenHere(from, inner);
            store.StoreCreateLevel(to, Key(key).level(), target);
            CopyLevel(store, inner, target);
            // The two guards serve every sub-level of this level in turn, so both are closed
            // before the next one is opened on them.
            inner.close();
            target.close();
        } else {
            store.StorePut(to, key, value);
        }
    }
}

}  // namespace

std::string ItemPosition::StoreKey() const {
    std::string c;
    c += Byte(line >> 8);
    c += Byte(line);
    c += Byte(column);
    return vellumar::Key().add(c).bytes();
}

std::optional<ItemPosition> ItemPosition::FromKey(std::string_view key) {
    if (key.size() != 4 || key[0] != 3) return std::nullopt;
    return ItemPosition{At(key, 1) << 8 | At(key, 2), At(key, 3)};
}

std::string_view ItemShapeName(int shape) {
    switch (shape) {
        case FixedSize:
            return "Fixed size";
        case HeightVariable:
            return "Height variable";
        case WidthVariable:
            return "Width variable";
        default:
            return {};
    }
}

FieldKey LayoutItem::Field() const {
    if (text.empty()) return {};
    // The first byte is the length of the first component, so n covers that component with its
    // length byte. A row number that PlacementText added behind it is left out. A text too short
    // for its own length byte gives no field.
    const std::size_t n = 1 + static_cast<unsigned char>(text[0]);
    if (n > text.size()) return {};
    return FieldKeyFromComponent(std::string_view(text).substr(0, n));
}

LayoutItem LayoutItem::Text(std::string_view text) {
    LayoutItem item;
    item.width = static_cast<std::uint8_t>(text.size());
    item.text = std::string(text);
    return item;
}

LayoutItem LayoutItem::Placement(std::string_view fieldKey, int type, int width) {
    LayoutItem item;
    item.width = static_cast<std::uint8_t>(width);
    item.attribute = FieldAttribute;
    item.type = static_cast<std::uint8_t>(type);
    item.text = PlacementText(fieldKey, 1, 1);
    return item;
}

// Only a field of several lines carries its row in the text; with height 1 the text is the bare
// path of the field.
std::string LayoutItem::PlacementText(std::string_view fieldKey, int row, int height) {
    std::string text = FieldKeyPath(fieldKey);
    if (height > 1) text += vellumar::Key().addWord(static_cast<std::uint16_t>(row)).bytes();
    return text;
}

std::string LayoutItem::Encode() const {
    std::string v;
    v += Byte(width);
    v += Byte(attribute);
    v += Byte(type);
    // Words in a value go low byte first, the reverse of the keys, which need the high byte first
    // to sort. Row 300 is written as 44, 1.
    v += Byte(row);
    v += Byte(row >> 8);
    v += Byte(height);
    v += Byte(height >> 8);
    v += static_cast<char>(digits);
    v += Byte(shape);
    v += Byte(static_cast<int>(text.size()));
    v += text;
    // The further string sits at a fixed offset; it only fits after a short first string.
    if (further && v.size() <= FurtherStringOffset) {
        // Fills the gap with zeros up to the further string's length byte. A first string of 4
        // characters ends the value at 14 bytes, so bytes 14 to 19 become padding.
        v.resize(FurtherStringOffset, '\0');
        v += Byte(static_cast<int>(further->size()));
        v += *further;
    }
    return v;
}

std::optional<LayoutItem> LayoutItem::Decode(std::string_view v) {
    if (v.size() <= ItemStringOffset) return std::nullopt;
    const std::size_t n = At(v, ItemStringOffset);
    // The size of a value that has no further string; anything longer must contain a complete one
    // to be accepted.
    const std::size_t end = ItemStringOffset + 1 + n;
    if (v.size() < end) return std::nullopt;
    LayoutItem item;
    item.width = static_cast<std::uint8_t>(At(v, 0));
    item.attribute = static_cast<std::uint8_t>(At(v, 1));
    item.type = static_cast<std::uint8_t>(At(v, 2));
    item.row = static_cast<std::uint16_t>(At(v, 3) | At(v, 4) << 8);
    item.height = static_cast<std::uint16_t>(At(v, 5) | At(v, 6) << 8);
    // Read without At, because digits is signed and a negative number has to survive the round
    // trip.
    item.digits = static_cast<std::int8_t>(v[7]);
    item.shape = static_cast<std::uint8_t>(At(v, 8));
    item.text = std::string(v.substr(ItemStringOffset + 1, n));
    if (v.size() > end) {
        // Extra bytes are valid only if the first string ends by byte 20 and the value reaches
        // past it. With a 4-character text (end 14), a value of 16 bytes is refused, while one of
        // 23 bytes with 2 at byte 20 holds a further string of two characters.
        if (end > FurtherStringOffset || v.size() <= FurtherStringOffset) return std::nullopt;
        const std::size_t m = At(v, FurtherStringOffset);
        if (v.size() < FurtherStringOffset + 1 + m) return std::nullopt;
        item.further = std::string(v.substr(FurtherStringOffset + 1, m));
    }
    return item;
}

// The first line is the key, so partitions are read back in the order of their first lines, and a
// second one with the same first line replaces the earlier one.
std::string PartitionEntry::StoreKey() const {
    return vellumar::Key().addWord(static_cast<std::uint16_t>(first)).bytes();
}

std::string PartitionEntry::Encode() const {
    std::string v;
    v += Byte(kind);
    v += Byte(last);
    v += Byte(last >> 8);
    // The sort field's key string starts with its own length byte.
    v += sortField.empty() ? std::string(1, '\0') : sortField;
    return v;
}

std::optional<PartitionEntry> PartitionEntry::Decode(std::string_view key, std::string_view value) {
    // The key must be a single two-byte component, and the value needs at least the kind, the two
    // bytes of the last line and the length of the sort field, which is 0 when there is none.
    if (key.size() != 3 || key[0] != 2 || value.size() < 4) return std::nullopt;
    const std::size_t n = At(value, 3);
    if (value.size() < 4 + n) return std::nullopt;
    PartitionEntry e;
    e.first = At(key, 1) << 8 | At(key, 2);
    e.kind = static_cast<std::uint8_t>(At(value, 0));
    e.last = At(value, 1) | At(value, 2) << 8;
    if (n > 0) e.sortField = FieldKeyFromComponent(value.substr(4, n));
    return e;
}

LayoutModel::LayoutModel(FieldCatalogue& fields) : fields_(fields), store_(fields.store()) {}

LayoutModel::~LayoutModel() {
    // The channel number must be closed before it is given back to the store.
    CloseChannels();
    if (partitionsCh_ != 0) store_.ChannelFree(partitionsCh_);
}

void LayoutModel::CloseChannels() {
    // The items channel has a fixed number that others use too, so it is closed here only if this
    // model opened it. The partitions channel is closed but stays allocated, and OpenLayout uses
    // its number again.
    if (itemsOpened_ && store_.ChannelOpen(LayoutItemsChannel)) {
        store_.StoreClose(LayoutItemsChannel);
    }
    itemsOpened_ = false;
    if (partitionsCh_ != 0 && store_.ChannelOpen(partitionsCh_)) store_.StoreClose(partitionsCh_);
}

std::string LayoutModel::DirectoryKey() const {
    return Key().add(LayoutCatKey::Catalogue).add(LayoutCatKey::Directory).bytes();
}

LayoutKey LayoutModel::CurrentLayoutKey() {
    const int db = fields_.database();
    LayoutKey key;
    store_.StoreGet(db, Key().add(TopSettings).add(SettingCurrentLayout), MaxIdentifierLength, key);
    ChannelGuard dir(store_);
    store_.StoreOpenLevel(db, DirectoryKey(), dir);
    std::string unused;
    // The stored setting is believed only if it is one key component that names an existing level
    // in the directory. Otherwise the first layout of the directory is taken and written back as
    // the current one, so this lookup can change the database.
    if (IsValidKey(key) && SplitKey(key).components.size() == 1 &&
        store_.StoreGet(dir, key, 0, unused) && store_.CurrentKind(dir) == EntryKind::Level) {
        return key;
    }
    store_.StoreSeekFirst(dir);
    if (!store_.StoreNextKey(dir, MaxKeyLength, key)) {
        fields_.events().errorInFileAt(SourceLocation::current());
        return {};
    }
    SetCurrentLayout(key);
    return key;
}

void LayoutModel::SetCurrentLayout(const LayoutKey& key) {
    store_.StorePut(fields_.database(), Key().add(TopSettings).add(SettingCurrentLayout), key);
}

void LayoutModel::OpenItems(const LayoutKey& key) {
    // This closes the partitions too. After OpenItems alone, Partitions returns an empty list and
    // DefaultPartitions does nothing until OpenLayout opens them again.
    CloseChannels();
    // Channel 11 is shared by whoever shows a layout's items; it moves to this layout.
    if (store_.ChannelOpen(LayoutItemsChannel)) store_.StoreClose(LayoutItemsChannel);
    ChannelGuard dir(store_);
    store_.StoreOpenLevel(fields_.database(), DirectoryKey(), dir);
    store_.StoreOpenLevel(dir, Key(key).add(LayoutCatKey::Items), LayoutItemsChannel);
    itemsOpened_ = true;
}

void LayoutModel::OpenCurrentItems() {
    partitionsShown_ = false;
    // With no layout recorded as open, CopyLayout and DeleteLayout fall back to the current
    // layout.
    open_.clear();
    OpenItems(CurrentLayoutKey());
}

LayoutNeighbours LayoutModel::OpenLayout(const LayoutKey& key) {
    OpenItems(key);
    open_ = key;
    ChannelGuard dir(store_);
    store_.StoreOpenLevel(fields_.database(), DirectoryKey(), dir);
    const std::string partitions = Key(key).add(LayoutCatKey::Partitions).bytes();
    // CreateLayout makes only the items level, so the partitions level is added the first time a
    // layout is opened; the open below needs it to exist.
    if (!store_.StoreExists(dir, partitions)) {
        store_.StorePut(dir, Key(partitions).level(), {});
    }
    if (partitionsCh_ == 0) store_.ChannelAlloc(partitionsCh_);
    store_.StoreOpenLevel(dir, partitions, partitionsCh_);

    LayoutNeighbours around;
    std::string unused;
    store_.StoreGet(dir, key, 0, unused);
    around.previous = store_.StorePrevKey(dir, MaxKeyLength, unused);
    // The search for the previous layout moved the channel, so it is put back on this layout
    // before the search for the next one.
    store_.StoreGet(dir, key, 0, unused);
    around.next = store_.StoreNextKey(dir, MaxKeyLength, unused);
    return around;
}

LayoutKey LayoutModel::NextLayoutKey() {
    ChannelGuard catalogue(store_);
    store_.StoreOpenLevel(fields_.database(), Key().add(LayoutCatKey::Catalogue), catalogue);
    return NextSerial(store_, fields_.events(), catalogue, MaxIdentifierLength);
}

std::optional<LayoutItem> LayoutModel::GetItem(const ItemPosition& at) {
    std::string value;
    if (!store_.StoreGet(LayoutItemsChannel, at.StoreKey(), MaxValueLength, value)) {
        return std::nullopt;
    }
    return LayoutItem::Decode(value);
}

void LayoutModel::PutItem(const ItemPosition& at, const LayoutItem& item) {
    store_.StorePut(LayoutItemsChannel, at.StoreKey(), item.Encode());
}

void LayoutModel::DeleteItem(const ItemPosition& at) {
    store_.StoreDelete(LayoutItemsChannel, at.StoreKey());
}

std::vector<PlacedItem> LayoutModel::Items() {
    std::vector<PlacedItem> out;
    std::string key, value;
    store_.StoreSeekFirst(LayoutItemsChannel);
    while (store_.StoreNext(LayoutItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        std::optional<ItemPosition> at = ItemPosition::FromKey(key);
        std::optional<LayoutItem> item = LayoutItem::Decode(value);
        // Entries whose key or value does not decode are passed over without a report, so the list
        // can be shorter than the level.
        if (at && item) out.push_back({*at, *item});
    }
    return out;
}

int LayoutModel::LastItemLine() {
    // Lines from 0xFF00 on have positions that sort behind the end StoreSeekLast
    // leaves, so the search starts from above the highest possible position.
    std::string key = ItemPosition{MaxLayoutLine, 0xFF}.StoreKey();
    std::string unused;
    // Only the position matters here, not whether the lookup finds anything: StorePrevKey then
    // walks back from it to the nearest key that is an item position. A level without one gives 0.
    store_.StoreGet(LayoutItemsChannel, key, 0, unused);
    while (store_.StorePrevKey(LayoutItemsChannel, MaxKeyLength, key)) {
        if (std::optional<ItemPosition> at = ItemPosition::FromKey(key)) return at->line;
    }
    return 0;
}

std::vector<PartitionEntry> LayoutModel::Partitions() {
    std::vector<PartitionEntry> out;
    if (partitionsCh_ == 0 || !store_.ChannelOpen(partitionsCh_)) return out;
    std::string key, value;
    store_.StoreSeekFirst(partitionsCh_);
    while (store_.StoreNext(partitionsCh_, MaxKeyLength, key, MaxValueLength, value)) {
        if (std::optional<PartitionEntry> e = PartitionEntry::Decode(key, value)) out.push_back(*e);
    }
    return out;
}

void LayoutModel::PutPartition(const PartitionEntry& entry) {
    store_.StorePut(partitionsCh_, entry.StoreKey(), entry.Encode());
}

ItemLookup LayoutModel::ItemAt(int line, int column) {
    ItemLookup result;
    const ItemPosition at{line, column};
    std::string key = at.StoreKey();
    std::string value;
    // Takes the item that starts exactly here, else the nearest one before it, with key replaced
    // by that item's own key. An item starting right where another ends is therefore reported as
    // Inside itself, not as JustAfter the other.
    if (!store_.StoreGet(LayoutItemsChannel, key, MaxValueLength, value) &&
        !store_.StorePrev(LayoutItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        return result;
    }
    std::optional<ItemPosition> start = ItemPosition::FromKey(key);
    std::optional<LayoutItem> item = LayoutItem::Decode(value);
    // The nearest item before may stand on an earlier line, where it says nothing about this
    // position.
    if (!start || !item || start->line != line) return result;
    // The first column behind the item. At column 10 with width 5 the end is 15: columns 10 to 14
    // are Inside, 15 is JustAfter, and 16 finds nothing.
    const int end = start->column + item->width;
    if (column < end) {
        result.relation = ItemRelation::Inside;
    } else if (column == end) {
        result.relation = ItemRelation::JustAfter;
    } else {
        return result;
    }
    result.found = {*start, *item};
    return result;
}

bool LayoutModel::ItemsInRegion(int firstLine, int lastLine, int firstColumn, int lastColumn,
                                RegionItems& out) {
    out = RegionItems{};
    std::vector<PlacedItem> taken;
    std::string key = ItemPosition{firstLine, 0}.StoreKey();
    std::string value;
    // PlaceField puts nothing before column 1, so a lookup of column 0 leaves the channel ahead of
    // the line's first item, and StoreNext starts with that one.
    store_.StoreGet(LayoutItemsChannel, key, 0, value);
    while (store_.StoreNext(LayoutItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        std::optional<ItemPosition> at = ItemPosition::FromKey(key);
        if (!at) continue;
        if (at->line > lastLine) break;
        std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (!item) continue;
        // An item counts as soon as one of its columns lies in the region. One at column 10 with
        // width 5 covers 10 to 14, so a region from column 14 takes it and one from column 15 does
        // not.
        if (at->column <= lastColumn && at->column + item->width - 1 >= firstColumn) {
            taken.push_back({*at, *item});
        }
    }
    if (taken.empty()) return false;
    // Set before further rows are added, so the anchor is the first item that touches the region
    // itself, even if a row fetched below stands on an earlier line.
    out.anchor = taken.front().position;

    // A multi-line field is always taken whole, so that a move or an erase
    // never splits its rows.
    std::set<ItemPosition> seen;
    for (const PlacedItem& p : taken) seen.insert(p.position);
    const std::size_t inRegion = taken.size();
    for (std::size_t i = 0; i < inRegion; ++i) {
        // A copy, not a reference: the push_back below can move the elements of the vector. The
        // loop stops at inRegion because the rows added behind it need no expansion of their own.
        const PlacedItem p = taken[i];
        if (p.item.IsText() || p.item.height <= 1) continue;
        const int top = p.position.line - (p.item.row - 1);
        for (int r = 1; r <= p.item.height; ++r) {
            const ItemPosition rowAt{top + r - 1, p.position.column};
            if (seen.count(rowAt) != 0) continue;
            // GetItem moves the items channel, which is why the rows are fetched only after the
            // walk over the region has ended.
            if (std::optional<LayoutItem> row = GetItem(rowAt)) {
                seen.insert(rowAt);
                taken.push_back({rowAt, *row});
            }
        }
    }
    // The added rows were appended at the end, so the position order has to be restored.
    std::sort(taken.begin(), taken.end(),
              [](const PlacedItem& a, const PlacedItem& b) { return a.position < b.position; });
    out.items = std::move(taken);
    return true;
}

bool LayoutModel::PlaceField(std::string_view fieldKey, int line, int column, bool withLabel) {
    std::optional<FieldDefinition> def = fields_.ReadField(fieldKey);
    if (!def || line < 1 || line > MaxLayoutLine || column < 1 || column > MaxLayoutColumn) {
        return false;
    }
    int width = DefaultWidth(def->type);
    int fieldColumn = column;
    if (withLabel) {
        fieldColumn = column + LabelColumns;
        if (fieldColumn > MaxLayoutColumn) return false;
    }
    // The field may fill the last column but not pass it. If the limit were 80, a field at column
    // 75 would get at most 6 columns, 75 to 80.
    width = std::min(width, MaxLayoutColumn + 1 - fieldColumn);
    if (withLabel) {
        // No check for items in the way is made on this path; AppendNewFields and
        // MakeStandardLayout use it on lines below the existing items. A field without a name gets
        // no label, but still stands LabelColumns to the right.
        if (!def->name.empty()) PutItem({line, column}, LayoutItem::Text(def->name));
    } else {
        // Only a position within an item is refused. Directly behind one is allowed, so two items
        // can touch.
        if (ItemAt(line, column).relation == ItemRelation::Inside) return false;
        // The position itself is free, so the next row after it on this line
        // is the first item the field could run into.
        std::string key = ItemPosition{line, column}.StoreKey();
        std::string value;
        store_.StoreGet(LayoutItemsChannel, key, 0, value);
        while (store_.StoreNextKey(LayoutItemsChannel, MaxKeyLength, key)) {
            std::optional<ItemPosition> next = ItemPosition::FromKey(key);
            if (!next) continue;
            // The field is cut short so that it ends where the next item begins. At column 10 with
            // width 20 and the next item at column 18, the width becomes 8.
            if (next->line == line && next->column < column + width) width = next->column - column;
            // Keys come in order, so the first item position met settles the question, whether it
            // is on this line or a later one.
            break;
        }
    }
    PutItem({line, fieldColumn}, LayoutItem::Placement(def->key, def->type, width));
    return true;
}

void LayoutModel::AppendNewFields(std::string_view since) {
    OpenItems(CurrentLayoutKey());
    std::vector<FieldKey> added;
    fields_.EachField([&](const FieldDefinition& def) {
        // New means a key that sorts after `since`, so the caller has to pass the highest field
        // key from before the fields were added.
        if (std::string_view(def.key) > since) added.push_back(def.key);
    });
    int line = std::max(LastItemLine(), 1);
    for (const FieldKey& key : added) {
        // At the last possible line the remaining fields are left off the layout; they stay in the
        // catalogue.
        if (line >= MaxLayoutLine) break;
        PlaceField(key, ++line, 1, true);
    }
}

LayoutKey LayoutModel::CreateLayout() {
    const LayoutKey key = NextLayoutKey();
    // One put under the items path brings the layout into being. The new layout is neither made
    // current nor opened here; MakeBlankLayout does both.
    store_.StorePut(fields_.database(),
                    Key(DirectoryKey()).append(key).add(LayoutCatKey::Items).level(), {});
    return key;
}

void LayoutModel::MakeBlankLayout() {
    const LayoutKey key = CreateLayout();
    SetCurrentLayout(key);
    OpenLayout(key);
}

void LayoutModel::MakeStandardLayout() {
    MakeBlankLayout();
    std::vector<FieldKey> keys;
    fields_.EachField([&](const FieldDefinition& def) { keys.push_back(def.key); });
    int line = 1;
    for (const FieldKey& key : keys) {
        if (line >= MaxLayoutLine) break;
        PlaceField(key, ++line, 1, true);
    }
}

void LayoutModel::CopyLayout() {
    const LayoutKey source = open_.empty() ? CurrentLayoutKey() : open_;
    const LayoutKey key = NextLayoutKey();
    ChannelGuard dir(store_);
    ChannelGuard from(store_);
    ChannelGuard to(store_);
    store_.StoreOpenLevel(fields_.database(), DirectoryKey(), dir);
    store_.StoreOpenLevel(dir, source, from);
    store_.StoreCreateLevel(dir, Key(key).level(), to);
    // Copies everything below the source layout, items and partitions alike. PutItem and
    // PutPartition write straight to the store, so edits made so far are included.
    CopyLevel(store_, from, to);
    from.close();
    to.close();
    SetCurrentLayout(key);
    OpenLayout(key);
}

bool LayoutModel::DeleteLayout() {
    const LayoutKey doomed = open_.empty() ? CurrentLayoutKey() : open_;
    ChannelGuard dir(store_);
    store_.StoreOpenLevel(fields_.database(), DirectoryKey(), dir);
    std::string neighbour, unused;
    store_.StoreGet(dir, doomed, 0, unused);
    // The layout after the doomed one takes its place, or the one before it when it is the last.
    // The only layout cannot be deleted: false is returned before anything has changed.
    if (!store_.StoreNextKey(dir, MaxKeyLength, neighbour)) {
        store_.StoreGet(dir, doomed, 0, unused);
        if (!store_.StorePrevKey(dir, MaxKeyLength, neighbour)) return false;
    }
    // The items and partitions channels may be open inside the level about to go, so they are
    // closed before the delete.
    CloseChannels();
    open_.clear();
    store_.StoreDelete(dir, doomed);
    SetCurrentLayout(neighbour);
    OpenLayout(neighbour);
    return true;
}

void LayoutModel::DefaultPartitions() {
    if (partitionsCh_ == 0 || !store_.ChannelOpen(partitionsCh_)) return;
    std::string key;
    store_.StoreSeekFirst(partitionsCh_);
    // Partitions that already exist are never touched; the defaults go only into an empty level.
    if (store_.StoreNextKey(partitionsCh_, MaxKeyLength, key)) return;
    const int last = LastItemLine();
    if (last == 0) return;
    const PartitionEntry parts[] = {
        {1, last, BodyPartition, {}},
        {last + 1, last + 6, HeaderPartition, {}},
        {last + 7, last + 12, FooterPartition, {}},
    };
    for (PartitionEntry p : parts) {
        // Near the end of the line range a part that would start past the limit is dropped,
        // together with those after it, and one that only reaches past it is cut off there.
        if (p.first > MaxLayoutLine) break;
        p.last = std::min(p.last, MaxLayoutLine);
        PutPartition(p);
    }
}

}  // namespace vellumar
