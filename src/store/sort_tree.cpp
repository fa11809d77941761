#include "store/sort_tree.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "store/channel_guard.h"
#include "store/dbam.h"
#include "store/field_index.h"
#include "store/metatree.h"

namespace vellumar {

namespace {

constexpr std::uint8_t SortSpecKey = 4;
constexpr int MaxSortPosition = 50;
constexpr int ProgressCountColumn = 19;

struct SortField {
    std::string key;  // empty: no field at this position
    int type = 0;
    bool descending = false;
};

// The sort fields by position 1..K (index 0 unused); empty when none.
std::vector<SortField> CollectSortFields(KeyedStore& store, StoreEvents& events, int dbChannel) {
    std::array<SortField, MaxSortPosition + 1> slots{};
    int highest = 0;
    ChannelGuard fields(store);
    store.StoreOpenLevel(dbChannel, Key().add(TopFields).add(ItemsKey), fields);
    if (!store.ChannelOpen(fields)) return {};
    std::string field, spec;
    std::vector<std::string> keys;
    store.StoreSeekFirst(fields);
    while (store.StoreNextKey(fields, MaxKeyLength, field)) keys.push_back(field);
    for (const std::string& f : keys) {
        if (!store.StoreGet(fields, Key().append(f).add(SortSpecKey), 3, spec) ||
            spec.size() != 3) {
            continue;
        }
        const int position =
            static_cast<std::uint8_t>(spec[1]) | (static_cast<std::uint8_t>(spec[2]) << 8);
        if (position < 1 || position > MaxSortPosition) continue;
        SortField& slot = slots[static_cast<std::size_t>(position)];
        if (!ReadFieldType(store, fields, f, slot.type)) {
            events.errorInFileAt(SourceLocation::current());
            continue;
        }
        slot.key = f;
        slot.descending = spec[0] != 0;
        if (position > highest) highest = position;
    }
    return {slots.begin(), slots.begin() + highest + 1};
}

// The sort terms of record R for every sort position (index 0 unused), from
// one pass over the record's level: the set's current entry when the set is
// the records level itself, else (5)(R).
std::vector<std::string> RecordSortTerms(KeyedStore& store, int setChannel, int records,
                                         const std::string& record,
                                         const std::vector<SortField>& fields) {
    std::vector<std::string> terms(fields.size());
    ChannelGuard values(store);
    std::string field, value;
    if (store.CurrentKind(setChannel) == EntryKind::Level) {
        store.StoreOpenHere(setChannel, values);
    } else if (store.StoreGet(records, record, 0, value) &&
               store.CurrentKind(records) == EntryKind::Level) {
        store.StoreOpenHere(records, values);
    }
    // A channel just opened stands before the level's first entry.
    while (store.ChannelOpen(values) &&
           store.StoreNext(values, MaxKeyLength, field, MaxValueLength, value)) {
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const SortField& f = fields[i];
            if (f.key != field || !terms[i].empty()) continue;
            if (store.CurrentKind(values) == EntryKind::Level) {
                ChannelGuard lines(store);
                store.StoreOpenHere(values, lines);
                LevelPieces pieces(store, lines);
                terms[i] = SortTerm(f.type, pieces, f.descending);
            } else {
                terms[i] = SortTerm(f.type, value, f.descending);
            }
        }
    }
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (terms[i].empty())
            terms[i] = SortTerm(fields[i].type, std::string_view(), fields[i].descending);
    }
    return terms;
}

std::string RightAligned(long count, int width) {
    std::string text = std::to_string(count);
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

std::string SortTermOf(TermReader& reader, bool descending) {
    std::string s;
    while (s.size() < SortTermLength && reader.NextTerm()) {
        s += reader.term();
        s += '\x01';
    }
    if (s.size() > SortTermLength) s.resize(SortTermLength);
    if (s.empty()) s.assign(1, '\x01');
    if (descending) {
        for (char& c : s) c = static_cast<char>(~static_cast<unsigned char>(c));
    }
    // Keep every term below the parent entry (0xFF) of a node: a leading 0xFF
    // moves past every ordinary term of the 0xFE range, its own order kept.
    if (static_cast<std::uint8_t>(s[0]) == 0xFF) {
        s = std::string("\xFE\xFF\xFF\xFF", 4) + s.substr(1);
        if (s.size() > SortTermLength) s.resize(SortTermLength);
    }
    return MakeComponent(s);
}

std::string SortTerm(int fieldType, std::string_view value, bool descending) {
    TermReader reader;
    reader.StartTerms(fieldType, value);
    return SortTermOf(reader, descending);
}

std::string SortTerm(int fieldType, TermPieces& pieces, bool descending) {
    TermReader reader;
    reader.StartTerms(fieldType, pieces);
    return SortTermOf(reader, descending);
}

int BuildSortTree(KeyedStore& store, StoreEvents& events, int dbChannel, int setChannel,
                  SortProgress& progress) {
    const std::vector<SortField> sortFields = CollectSortFields(store, events, dbChannel);
    if (sortFields.size() < 2) return SortNoFields;
    const std::size_t k = sortFields.size() - 1;

    store.StorePut(dbChannel, Key().add(TopSortTree).level(), {});
    ChannelGuard tree(store), records(store);
    store.StoreOpenLevel(dbChannel, Key().add(TopSortTree), tree);
    store.StoreOpenLevel(dbChannel, Key().add(TopRecords), records);
    const std::string root = SerialAfter(std::string("\x01\x00", 2));
    store.StorePut(tree, Key().append(root).level(), {});
    std::string lastId = root;

    // Every node of the tree is made in this run: the child of each (node,
    // term) is remembered here instead of being looked up in the store.
    std::unordered_map<std::string, std::string> children;
    progress.show(0, "Now sorting record ");
    long count = 0;
    std::string record;
    store.StoreSeekFirst(setChannel);
    while (store.StoreNextKey(setChannel, MaxKeyLength, record)) {
        progress.show(ProgressCountColumn, RightAligned(++count, 6));
        const std::vector<std::string> terms =
            RecordSortTerms(store, setChannel, records, record, sortFields);
        std::string node = root;
        for (std::size_t i = 1; i < k; ++i) {
            std::string& child = children[node + terms[i]];
            if (child.empty()) {
                child = SerialAfter(lastId);
                if (child.empty()) events.internalError(0x2501);
                lastId = child;
                store.StorePut(tree, Key().append(node).append(terms[i]), child);
                store.StorePut(tree, Key().append(child).level(), {});
                store.StorePut(tree, Key().append(child).add(ParentEntryByte), node + terms[i]);
            }
            node = child;
        }
        store.StoreMark(tree, Key().append(node).append(terms[k]).append(record));
        if (progress.cancelled()) return SortCancelled;
    }
    progress.show(0, std::string(26, ' '));
    return SortBuilt;
}

}  // namespace vellumar
