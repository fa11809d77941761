// FieldChanged: redraws, recomputes dependents and drops summary caches.
#include "browse/change_propagation.h"

#include <vector>

#include "browse/browse_loop.h"
#include "fields/propagation_tables.h"
#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

namespace {

// The keys of the level (15)(table)(field), in key order; empty when missing.
std::vector<std::string> TableEntries(KeyedStore& store, std::uint8_t table,
                                      const FieldKey& fieldKey) {
    std::vector<std::string> entries;
    std::string value;
    const std::string key =
        Key().add(PropagationKey::Level).add(table).append(FieldKeyPath(fieldKey)).bytes();
    // Length 0 because only the entry's kind matters here, not its value. An entry that is not a
    // level also gives an empty list.
    if (!store.StoreGet(DatabaseChannel, key, 0, value) ||
        store.CurrentKind(DatabaseChannel) != EntryKind::Level)
        return entries;
    // The keys are copied out first, so callers redraw and recalculate from the list and not in
    // the middle of this scan.
    ChannelGuard level(store);
    store.StoreOpenHere(DatabaseChannel, level);
    store.StoreSeekFirst(level);
    std::string entry;
    while (store.StoreNextKey(level, MaxKeyLength, entry)) entries.push_back(entry);
    return entries;
}

}  // namespace

FieldKey NewRecordFieldKey() {
    return FieldKeyFromComponent(Key().add(PropagationKey::Constant).bytes());
}

// Does not recurse: a calculation that depends on the field only through another one is reached
// only if the field's own Formulas level lists it. Each dependent is recalculated before it is
// redrawn, so its placements show the new value.
void Propagation::FieldChanged(const FieldKey& fieldKey) {
    if (!IsFieldKey(fieldKey)) return;
    RedrawPlacements(fieldKey);
    // Creation order is key order: every calculation comes after those it uses.
    for (const std::string& component :
         TableEntries(b_.store, PropagationKey::Formulas, fieldKey)) {
        const FieldKey dependent = FieldKeyFromComponent(component);
        b_.RecalcField(dependent);
        RedrawPlacements(dependent);
        DropSummaries(dependent);
    }
    DropSummaries(fieldKey);
}

void Propagation::RedrawPlacements(const FieldKey& fieldKey) {
    KeyedStore& store = b_.store;
    for (const std::string& position : TableEntries(store, PropagationKey::Placements, fieldKey)) {
        std::string value;
        // A listed position with no item on this channel is skipped, as is one whose key or item
        // fails to decode.
        if (!store.StoreGet(BrowseItemsSecondChannel, position, MaxValueLength, value)) continue;
        const auto at = ItemPosition::FromKey(position);
        const auto item = LayoutItem::Decode(value);
        if (at && item) b_.window.DrawField(*at, *item);
    }
}

void Propagation::DropSummaries(const FieldKey& fieldKey) {
    KeyedStore& store = b_.store;
    const std::vector<std::string> summaries =
        TableEntries(store, PropagationKey::Summaries, fieldKey);
    // A field that no summary uses leaves the whole cache alone, group results included.
    if (summaries.empty()) return;
    std::string value;
    const std::string cache = Key().add(TopSummaries).bytes();
    if (!store.StoreGet(DatabaseChannel, cache, 0, value) ||
        store.CurrentKind(DatabaseChannel) != EntryKind::Level)
        return;
    ChannelGuard level(store);
    store.StoreOpenHere(DatabaseChannel, level);
    const std::string whole = Key().add(0).bytes();
    // Under (0) only the summaries listed for this field are deleted; the others keep their cached
    // results.
    for (const std::string& summary : summaries) store.StoreDelete(level, whole + summary);
    // Every group result (keys after (0)) goes.
    store.StoreGet(level, whole, 0, value);
    // The lookup of (0) above is made for its position: the walk starts after that key, so (0)
    // itself survives.
    std::string key;
    while (store.StoreNextKey(level, MaxKeyLength, key)) store.StoreDelete(level, key);
}

}  // namespace vellumar
