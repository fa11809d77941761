// The sort-tree build as it was before its terms were numbered: the entries
// packed in a batch and sorted by their keys. Kept for the tests only: the
// build of sort_tree.h must leave the same file.
#include "packed_batch_sort_tree.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "store/channel_guard.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/sorted_cursor.h"

namespace vellumar::testing {

namespace {

constexpr int ProgressCountColumn = 19;
// Offsets into a batch are 32-bit: it is written out well before that.
constexpr std::size_t MaxBatchBytes = std::size_t{1} << 30;

// The sort terms of record R for every sort position (index 0 unused), from
// one pass over the record's level up to the last sort field: the set's
// current entry when the set is the records level itself, else (5)(R).
std::vector<std::string> RecordSortTerms(KeyedStore& store, int setChannel, int records,
                                         const std::string& record,
                                         const std::vector<SortField>& fields,
                                         const std::string& lastField) {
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
        if (CompareComponents(std::string_view(field).substr(1),
                              std::string_view(lastField).substr(1)) >= 0)
            break;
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

// Entries of the tree still to be written, packed one after the other: each
// its key below (8) (components, then a zero byte) and its value (a length
// byte and the bytes; none for a mark).
class EntryBatch {
  public:
    void add(std::string_view node, std::string_view term, std::string_view last,
             std::string_view value) {
        starts_.push_back(static_cast<std::uint32_t>(arena_.size()));
        arena_.append(node).append(term).append(last);
        arena_.push_back('\0');
        arena_.push_back(static_cast<char>(value.size()));
        arena_.append(value);
    }
    // Memory the batch holds.
    std::size_t bytes() const { return arena_.size() + starts_.size() * sizeof(std::uint32_t); }

    // Writes the entries in key order, so that each one lands beside the one
    // before and the store finds its place from the channel's current block
    // instead of searching from the root; the batch is emptied.
    void write(KeyedStore& store, int tree) {
        const char* base = arena_.data();
        std::sort(starts_.begin(), starts_.end(), [base](std::uint32_t a, std::uint32_t b) {
            return KeyBefore(base + a, base + b);
        });
        std::string key, value;
        for (std::uint32_t start : starts_) {
            const char* at = base + start;
            std::size_t length = 0;
            while (at[length] != 0) length += 1 + static_cast<std::uint8_t>(at[length]);
            key.assign(at, length);
            value.assign(at + length + 2, static_cast<std::uint8_t>(at[length + 1]));
            store.StorePut(tree, key, value);
        }
        arena_.clear();
        starts_.clear();
    }

  private:
    // Key order of two packed keys: component by component, unsigned bytes,
    // a prefix first; a key that ends first sorts first.
    static bool KeyBefore(const char* a, const char* b) {
        for (;;) {
            const auto la = static_cast<std::uint8_t>(*a), lb = static_cast<std::uint8_t>(*b);
            if (la == 0 || lb == 0) return la < lb;
            const std::uint8_t n = std::min(la, lb);
            for (std::uint8_t i = 1; i <= n; ++i) {
                const auto x = static_cast<std::uint8_t>(a[i]), y = static_cast<std::uint8_t>(b[i]);
                if (x != y) return x < y;
            }
            if (la != lb) return la < lb;
            a += 1 + la;
            b += 1 + lb;
        }
    }

    std::string arena_;
    std::vector<std::uint32_t> starts_;
};

}  // namespace

int PackedBatchBuildSortTree(KeyedStore& store, StoreEvents& events, int dbChannel,
                             int setChannel, SortProgress& progress, std::size_t batchBytes) {
    const std::vector<SortField> sortFields = CollectSortFields(store, events, dbChannel);
    if (sortFields.size() < 2) return SortNoFields;
    const std::size_t k = sortFields.size() - 1;
    const std::string lastField = LastSortFieldKey(sortFields);

    store.StorePut(dbChannel, Key().add(TopSortTree).level(), {});
    ChannelGuard tree(store), records(store);
    store.StoreOpenLevel(dbChannel, Key().add(TopSortTree), tree);
    store.StoreOpenLevel(dbChannel, Key().add(TopRecords), records);
    const std::string root = SerialAfter(std::string("\x01\x00", 2));
    store.StorePut(tree, Key().append(root).level(), {});
    std::string lastId = root;
    const std::string parentTerm{'\x01', static_cast<char>(ParentEntryByte)};

    // Every node of the tree is made in this run: the child of each (node,
    // term) is remembered here instead of being looked up in the store. Ids
    // are handed out in record order, as the records are read; the entries
    // wait in the batch and reach the store in key order.
    std::unordered_map<std::string, std::string> children;
    EntryBatch batch;
    progress.show(0, "Now sorting record ");
    long count = 0;
    std::string record;
    store.StoreSeekFirst(setChannel);
    while (store.StoreNextKey(setChannel, MaxKeyLength, record)) {
        progress.show(ProgressCountColumn, RightAligned(++count, 6));
        const std::vector<std::string> terms =
            RecordSortTerms(store, setChannel, records, record, sortFields, lastField);
        std::string node = root;
        for (std::size_t i = 1; i < k; ++i) {
            std::string& child = children[node + terms[i]];
            if (child.empty()) {
                child = SerialAfter(lastId);
                if (child.empty()) events.internalError(0x2501);
                lastId = child;
                batch.add(node, terms[i], {}, child);
                batch.add(child, parentTerm, {}, node + terms[i]);
            }
            node = child;
        }
        batch.add(node, terms[k], record, {});
        if (progress.cancelled()) {
            // The records read so far all land in the tree.
            batch.write(store, tree);
            return SortCancelled;
        }
        if (batch.bytes() >= std::min(batchBytes, MaxBatchBytes)) batch.write(store, tree);
    }
    batch.write(store, tree);
    progress.show(0, std::string(26, ' '));
    return SortBuilt;
}

}  // namespace vellumar::testing
