#include "store/sort_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "store/channel_guard.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/sorted_cursor.h"

namespace vellumar {

namespace {

constexpr std::uint8_t SortSpecKey = 4;
constexpr int MaxSortPosition = 50;
constexpr int ProgressCountColumn = 19;
// Offsets into a batch are 32-bit: it is written out well before that.
constexpr std::size_t MaxBatchBytes = std::size_t{1} << 30;


// Numbers kept for strings met again and again (values, terms): open
// addressing over a power of two of slots, each holding the place + 1 of its
// string (0: free), probed one after the other.
class StringNumbers {
  public:
    // The number of `key`; when it has none yet, make() gives it.
    template <class Make>
    std::uint32_t Find(std::string_view key, Make make) {
        if (2 * (keys_.size() + 1) > slots_.size()) Grow();
        const std::size_t hash = std::hash<std::string_view>{}(key);
        std::size_t at = hash & (slots_.size() - 1);
        for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
            const std::uint32_t n = slots_[at] - 1;
            if (hashes_[n] == hash && keys_[n] == key) return numbers_[n];
        }
        const std::uint32_t number = make();
        slots_[at] = static_cast<std::uint32_t>(keys_.size() + 1);
        keys_.emplace_back(key);
        hashes_.push_back(hash);
        numbers_.push_back(number);
        return number;
    }

  private:
    void Grow() {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
        for (std::size_t n = 0; n < keys_.size(); ++n) {
            std::size_t at = hashes_[n] & (slots_.size() - 1);
            while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = static_cast<std::uint32_t>(n + 1);
        }
    }

    std::vector<std::uint32_t> slots_;
    std::vector<std::string> keys_;
    std::vector<std::size_t> hashes_;
    std::vector<std::uint32_t> numbers_;
};

// The child of each (node, term) pair, in the same kind of table.
class ChildNodes {
  public:
    // The child of the pair; when it has none yet, make() gives it.
    template <class Make>
    std::uint32_t Find(std::uint32_t node, std::uint32_t term, Make make) {
        if (2 * (pairs_.size() + 1) > slots_.size()) Grow();
        const std::uint64_t pair = (std::uint64_t{node} << 32) | term;
        std::size_t at = Slot(pair);
        for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
            const std::uint32_t n = slots_[at] - 1;
            if (pairs_[n] == pair) return children_[n];
        }
        const std::uint32_t child = make();
        slots_[at] = static_cast<std::uint32_t>(pairs_.size() + 1);
        pairs_.push_back(pair);
        children_.push_back(child);
        return child;
    }

  private:
    std::size_t Slot(std::uint64_t pair) const {
        return static_cast<std::size_t>((pair * 0x9E3779B97F4A7C15ull) >> 32) &
               (slots_.size() - 1);
    }
    void Grow() {
        slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
        for (std::size_t n = 0; n < pairs_.size(); ++n) {
            std::size_t at = Slot(pairs_[n]);
            while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = static_cast<std::uint32_t>(n + 1);
        }
    }

    std::vector<std::uint32_t> slots_;
    std::vector<std::uint64_t> pairs_;
    std::vector<std::uint32_t> children_;
};

// The distinct sort terms met at one sort position, each with a number in
// the order met; values already seen are not read by the term reader again.
class TermTable {
  public:
    TermTable(int type, bool descending) : type_(type), descending_(descending) {}

    std::uint32_t OfValue(std::string_view value) {
        return byValue_.Find(value,
                             [&] { return Intern(SortTerm(type_, value, descending_)); });
    }
    std::uint32_t OfPieces(TermPieces& pieces) {
        return Intern(SortTerm(type_, pieces, descending_));
    }
    const std::string& term(std::uint32_t n) const { return terms_[n]; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(terms_.size()); }

    // rank(n): the place of term n among all terms met so far in key order.
    void Rank() {
        std::vector<std::uint32_t> order(terms_.size());
        for (std::uint32_t n = 0; n < order.size(); ++n) order[n] = n;
        std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return CompareComponents(std::string_view(terms_[a]).substr(1),
                                     std::string_view(terms_[b]).substr(1)) < 0;
        });
        rank_.assign(terms_.size(), 0);
        for (std::uint32_t r = 0; r < order.size(); ++r) rank_[order[r]] = r;
    }
    std::uint32_t rank(std::uint32_t n) const { return rank_[n]; }

  private:
    std::uint32_t Intern(const std::string& term) {
        return byTerm_.Find(term, [&] {
            terms_.push_back(term);
            return static_cast<std::uint32_t>(terms_.size() - 1);
        });
    }

    int type_;
    bool descending_;
    StringNumbers byValue_;
    StringNumbers byTerm_;
    std::vector<std::string> terms_;
    std::vector<std::uint32_t> rank_;
};

// The sort terms (numbers in the tables, index 0 unused) of record R for every
// sort position, from one pass over the record's level up to the last sort
// field: the set's current entry when the set is the records level itself,
// else (5)(R).
void RecordSortTerms(KeyedStore& store, int setChannel, int records, int values,
                     const std::string& record, const std::vector<SortField>& fields,
                     const std::string& lastField, std::vector<TermTable>& tables,
                     std::vector<std::uint32_t>& terms, std::vector<bool>& seen) {
    std::string field, value;
    if (store.CurrentKind(setChannel) == EntryKind::Level) {
        store.StoreOpenHere(setChannel, values);
    } else if (store.StoreGet(records, record, 0, value) &&
               store.CurrentKind(records) == EntryKind::Level) {
        store.StoreOpenHere(records, values);
    }
    seen.assign(fields.size(), false);
    // A channel just opened stands before the level's first entry.
    while (store.ChannelOpen(values) &&
           store.StoreNext(values, MaxKeyLength, field, MaxValueLength, value)) {
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const SortField& f = fields[i];
            if (f.key != field || seen[i]) continue;
            seen[i] = true;
            if (store.CurrentKind(values) == EntryKind::Level) {
                ChannelGuard lines(store);
                store.StoreOpenHere(values, lines);
                LevelPieces pieces(store, lines);
                terms[i] = tables[i].OfPieces(pieces);
            } else {
                terms[i] = tables[i].OfValue(value);
            }
        }
        if (CompareComponents(std::string_view(field).substr(1),
                              std::string_view(lastField).substr(1)) >= 0)
            break;
    }
    if (store.ChannelOpen(values)) store.StoreClose(values);
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (!seen[i]) terms[i] = tables[i].OfValue({});
    }
}

// The pieces of a value stored as a level, held in memory.
class HeldPieces : public TermPieces {
  public:
    explicit HeldPieces(const std::vector<std::string>& pieces) : pieces_(pieces) {}
    bool nextPiece(std::string& piece) override {
        if (at_ == pieces_.size()) return false;
        piece = pieces_[at_++];
        return true;
    }

  private:
    const std::vector<std::string>& pieces_;
    std::size_t at_ = 0;
};

// The records after the current entry of a set whose entries are the
// records' levels (the records level itself), with their sort terms, read
// ahead in one store walk of up to Most records instead of a step, an open
// and a step per field for each. The walk stops at the level's end, or on
// an entry it hands over without reading (the record after Most, or an
// entry that is no level), which is then the set's current entry.
class RecordsAhead {
  public:
    static constexpr std::size_t Most = 128;

    RecordsAhead(const std::vector<SortField>& fields, std::vector<TermTable>& tables)
        : fields_(fields), tables_(tables), seen_(fields.size()) {}

    // False when the walk reached the level's end; true when it stopped on
    // an entry (`stopped` := its key).
    bool Fill(KeyedStore& store, int set, std::string& stopped) {
        count_ = 0;
        bool stop = false;
        store.StoreWalk(set, true, [&](const WalkEntry& e) {
            if (e.depth == 2 && lines_ != 0) {
                pieces_.emplace_back(e.value);
            } else if (e.depth == 1 && reading_) {
                EndLines();
                Field(e);
            } else if (e.depth == 0) {
                EndRecord();
                if (e.kind != EntryKind::Level || count_ == Most) {
                    stopped.assign(e.key);
                    stop = true;
                    return false;
                }
                if (count_ == read_.size()) read_.emplace_back();
                Record& r = read_[count_++];
                r.key.assign(e.key);
                r.terms.assign(fields_.size(), 0);
                std::fill(seen_.begin(), seen_.end(), false);
                reading_ = true;
            }
            return true;
        });
        EndRecord();
        return stop;
    }
    std::size_t count() const { return count_; }
    const std::string& key(std::size_t n) const { return read_[n].key; }
    const std::vector<std::uint32_t>& terms(std::size_t n) const { return read_[n].terms; }

  private:
    struct Record {
        std::string key;
        std::vector<std::uint32_t> terms;
    };

    // Field keys differ mostly in their last byte: that is looked at first.
    static bool SameKey(const std::string& a, std::string_view b) {
        return a.size() == b.size() && !a.empty() && a.back() == b.back() &&
               std::memcmp(a.data(), b.data(), a.size()) == 0;
    }

    // A field entry of the record being read: the first entry of a sort
    // field gives that place its term (a level's lines follow it).
    void Field(const WalkEntry& e) {
        for (std::size_t i = 1; i < fields_.size(); ++i) {
            if (seen_[i] || !SameKey(fields_[i].key, e.key)) continue;
            seen_[i] = true;
            if (e.kind == EntryKind::Level) {
                lines_ = i;
                pieces_.clear();
            } else {
                read_[count_ - 1].terms[i] = tables_[i].OfValue(e.value);
            }
        }
    }
    void EndLines() {
        if (lines_ == 0) return;
        HeldPieces pieces(pieces_);
        read_[count_ - 1].terms[lines_] = tables_[lines_].OfPieces(pieces);
        lines_ = 0;
    }
    void EndRecord() {
        if (!reading_) return;
        EndLines();
        for (std::size_t i = 1; i < fields_.size(); ++i) {
            if (!seen_[i]) read_[count_ - 1].terms[i] = tables_[i].OfValue({});
        }
        reading_ = false;
    }

    const std::vector<SortField>& fields_;
    std::vector<TermTable>& tables_;
    std::vector<Record> read_;  // kept from one walk to the next with their buffers
    std::size_t count_ = 0;
    std::vector<bool> seen_;
    bool reading_ = false;
    std::size_t lines_ = 0;  // the place whose value, a level, is being read
    std::vector<std::string> pieces_;
};

std::string RightAligned(long count, int width) {
    std::string text = std::to_string(count);
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// The keys of the records read since the last write, packed one after the
// other (each a one-component key: its length byte tells where it ends), so
// that the write, taking them in sorted order, stays within little memory.
class RecordKeys {
  public:
    std::uint32_t add(const std::string& key) {
        starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        bytes_ += key;
        return static_cast<std::uint32_t>(starts_.size() - 1);
    }
    std::string_view operator[](std::uint32_t n) const {
        const char* at = bytes_.data() + starts_[n];
        return {at, std::size_t{1} + static_cast<std::uint8_t>(*at)};
    }
    void clear() {
        bytes_.clear();
        starts_.clear();
    }

  private:
    std::string bytes_;
    std::vector<std::uint32_t> starts_;
};

// The nodes and entries of the tree still to be written. A node has its id,
// its depth (the sort position of its terms) and, below the root, its parent
// and the term that leads to it. An entry is one of: (node)(term) = child id
// at a depth below the last, (child)(0xFF) = parent id and term, and
// (node)(term)(record) at the last depth. The entries are written in key
// order: nodes in id order, in a node its terms in key order (records of one
// term in key order, as they were read), the parent entry last. The memory
// they would take packed one after the other (each key with a zero byte, a
// length byte and its value, and a 4-byte place) is counted as the batch.
class TreeBatch {
  public:
    static constexpr std::uint32_t ParentEntry = 0xFFFFFFFF;

    std::uint32_t AddNode(std::string id, std::uint32_t depth, std::uint32_t parent,
                          std::uint32_t term) {
        nodes_.push_back({std::move(id), depth, parent, term});
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    const std::string& id(std::uint32_t node) const { return nodes_[node].id; }

    void AddChild(std::uint32_t node, std::uint32_t term, std::uint32_t child,
                  const std::vector<TermTable>& tables) {
        const Node& n = nodes_[node];
        const std::size_t termBytes = tables[n.depth].term(term).size();
        entries_.push_back({node, term, child});
        bytes_ += n.id.size() + termBytes + 2 + nodes_[child].id.size() + 4;
        // The parent entry of the child: (child)(0xFF) = node id + term.
        entries_.push_back({child, ParentEntry, 0});
        bytes_ += nodes_[child].id.size() + 2 + 2 + n.id.size() + termBytes + 4;
    }
    void AddRecord(std::uint32_t node, std::uint32_t term, std::uint32_t record,
                   const std::string& recordKey, const std::vector<TermTable>& tables) {
        Entry e{node, term, record};
        // A short key travels with its entry, so that the write, taking the
        // records out of their read order, has it at hand.
        if (recordKey.size() <= sizeof e.key)
            std::memcpy(e.key, recordKey.data(), recordKey.size());
        entries_.push_back(e);
        bytes_ += nodes_[node].id.size() + tables[nodes_[node].depth].term(term).size() +
                  recordKey.size() + 2 + 4;
    }
    std::size_t bytes() const { return bytes_; }

    // Writes the entries in key order, so that each one lands beside the one
    // before and the store finds its place from the channel's current block;
    // the batch is emptied (the nodes stay).
    void write(KeyedStore& store, int tree, std::vector<TermTable>& tables,
               const RecordKeys& recordKeys) {
        for (std::size_t d = 1; d < tables.size(); ++d) tables[d].Rank();
        std::vector<std::uint32_t> order(nodes_.size());
        for (std::uint32_t n = 0; n < order.size(); ++n) order[n] = n;
        std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return CompareComponents(std::string_view(nodes_[a].id).substr(1),
                                     std::string_view(nodes_[b].id).substr(1)) < 0;
        });
        std::vector<std::uint32_t> nodeRank(nodes_.size());
        for (std::uint32_t r = 0; r < order.size(); ++r) nodeRank[order[r]] = r;
        // Term places run from 0 to below the most terms of a depth; the
        // parent entry takes the place after them.
        std::uint32_t parentPlace = 0;
        for (std::size_t d = 1; d < tables.size(); ++d)
            parentPlace = std::max(parentPlace, tables[d].size());
        for (Entry& e : entries_) {
            e.sortNode = nodeRank[e.node];
            e.sortTerm = e.term == ParentEntry ? parentPlace
                                               : tables[nodes_[e.node].depth].rank(e.term);
        }
        // Node, then term: two stable counting passes, the term first. The
        // entries of one node and term keep the order they were added in,
        // which for records is the order they were read (key order).
        std::vector<Entry> byTerm(entries_.size());
        CountingSort(entries_, byTerm, parentPlace + 1, [](const Entry& e) { return e.sortTerm; });
        CountingSort(byTerm, entries_, static_cast<std::uint32_t>(nodes_.size()),
                     [](const Entry& e) { return e.sortNode; });
        const std::string parentTerm{'\x01', static_cast<char>(ParentEntryByte)};
        std::string key, value;
        for (const Entry& e : entries_) {
            const Node& n = nodes_[e.node];
            key = n.id;
            if (e.term == ParentEntry) {
                const Node& parent = nodes_[n.parent];
                key += parentTerm;
                value = parent.id;
                value += tables[parent.depth].term(n.term);
            } else if (n.depth + 1 < tables.size()) {
                key += tables[n.depth].term(e.term);
                value = nodes_[e.third].id;
            } else {
                key += tables[n.depth].term(e.term);
                if (e.key[0] != 0)
                    key.append(e.key, std::size_t{1} + static_cast<std::uint8_t>(e.key[0]));
                else
                    key += recordKeys[e.third];
                value.clear();
            }
            store.StorePut(tree, key, value);
        }
        entries_.clear();
        bytes_ = 0;
    }

  private:
    struct Entry {
        std::uint32_t node;
        std::uint32_t term;   // ParentEntry for the parent entry
        std::uint32_t third;  // the child node, or the record's place in the read order
        std::uint32_t sortNode = 0;
        std::uint32_t sortTerm = 0;
        char key[12] = {};  // a record's one-component key when it fits, else empty
    };

    // to := from ordered by place(entry) (0 to below `places`), stably. (0 to below `places`), stably.
    template <class Place>
    static void CountingSort(const std::vector<Entry>& from, std::vector<Entry>& to,
                             std::uint32_t places, Place place) {
        std::vector<std::uint32_t> start(std::size_t{places} + 1, 0);
        for (const Entry& e : from) ++start[place(e) + 1];
        for (std::uint32_t p = 0; p < places; ++p) start[p + 1] += start[p];
        for (const Entry& e : from) to[start[place(e)]++] = e;
    }

    struct Node {
        std::string id;
        std::uint32_t depth;
        std::uint32_t parent;  // the root: none
        std::uint32_t term;    // the term of the parent's depth leading here
    };
    std::vector<Node> nodes_;
    std::vector<Entry> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace

std::vector<SortField> CollectSortFields(KeyedStore& store, StoreEvents& events, int dbChannel) {
    std::array<SortField, MaxSortPosition + 1> slots{};
    int highest = 0;
    ChannelGuard fields(store);
    store.StoreOpenLevel(dbChannel, Key().add(TopFields).add(ItemsKey), fields);
    if (!store.ChannelOpen(fields)) return {};
    std::string field, sortSpec;
    std::vector<std::string> keys;
    store.StoreSeekFirst(fields);
    while (store.StoreNextKey(fields, MaxKeyLength, field)) keys.push_back(field);
    for (const std::string& f : keys) {
        if (!store.StoreGet(fields, Key().append(f).add(SortSpecKey), 3, sortSpec) ||
            sortSpec.size() != 3) {
            continue;
        }
        const int position =
            static_cast<std::uint8_t>(sortSpec[1]) | (static_cast<std::uint8_t>(sortSpec[2]) << 8);
        if (position < 1 || position > MaxSortPosition) continue;
        SortField& slot = slots[static_cast<std::size_t>(position)];
        if (!ReadFieldType(store, fields, f, slot.type)) {
            events.errorInFileAt(SourceLocation::current());
            continue;
        }
        slot.key = f;
        slot.descending = sortSpec[0] != 0;
        if (position > highest) highest = position;
    }
    return {slots.begin(), slots.begin() + highest + 1};
}

std::string LastSortFieldKey(const std::vector<SortField>& fields) {
    std::string last;
    for (const SortField& f : fields) {
        if (!f.key.empty() &&
            (last.empty() || CompareComponents(f.key.substr(1), last.substr(1)) > 0))
            last = f.key;
    }
    return last;
}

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
                  SortProgress& progress, std::size_t batchBytes) {
    const std::vector<SortField> sortFields = CollectSortFields(store, events, dbChannel);
    if (sortFields.size() < 2) return SortNoFields;
    const std::size_t k = sortFields.size() - 1;
    const std::string lastField = LastSortFieldKey(sortFields);

    store.StorePut(dbChannel, Key().add(TopSortTree).level(), {});
    ChannelGuard tree(store), records(store), values(store);
    store.StoreOpenLevel(dbChannel, Key().add(TopSortTree), tree);
    store.StoreOpenLevel(dbChannel, Key().add(TopRecords), records);
    const std::string root = SerialAfter(std::string("\x01\x00", 2));
    store.StorePut(tree, Key().append(root).level(), {});
    std::string lastId = root;

    std::vector<TermTable> tables;
    for (const SortField& f : sortFields) tables.emplace_back(f.type, f.descending);
    // Every node of the tree is made in this run: the child of each (node,
    // term) is remembered here instead of being looked up in the store. Ids
    // are handed out in record order, as the records are read; the entries
    // wait in the batch and reach the store in key order.
    TreeBatch batch;
    const std::uint32_t rootNode = batch.AddNode(root, 1, 0, 0);
    ChildNodes children;
    RecordKeys recordKeys;
    std::vector<std::uint32_t> terms(sortFields.size());
    std::vector<bool> seen;
    progress.show(0, "Now sorting record ");
    long count = 0;
    // One record into the batch; false when the user stopped the build.
    auto place = [&](const std::string& record, const std::vector<std::uint32_t>& terms) {
        progress.show(ProgressCountColumn, RightAligned(++count, 6));
        std::uint32_t node = rootNode;
        for (std::size_t i = 1; i < k; ++i) {
            node = children.Find(node, terms[i], [&] {
                std::string id = SerialAfter(lastId);
                if (id.empty()) events.internalError(0x2501);
                lastId = id;
                const std::uint32_t child = batch.AddNode(
                    std::move(id), static_cast<std::uint32_t>(i + 1), node, terms[i]);
                batch.AddChild(node, terms[i], child, tables);
                return child;
            });
        }
        batch.AddRecord(node, terms[k], recordKeys.add(record), record, tables);
        if (progress.cancelled()) {
            // The records read so far all land in the tree.
            batch.write(store, tree, tables, recordKeys);
            return false;
        }
        if (batch.bytes() >= std::min(batchBytes, MaxBatchBytes)) {
            batch.write(store, tree, tables, recordKeys);
            recordKeys.clear();
        }
        return true;
    };
    RecordsAhead ahead(sortFields, tables);
    std::string record;
    store.StoreSeekFirst(setChannel);
    for (;;) {
        const bool stopped = ahead.Fill(store, setChannel, record);
        for (std::size_t n = 0; n < ahead.count(); ++n) {
            if (!place(ahead.key(n), ahead.terms(n))) return SortCancelled;
        }
        if (!stopped) break;
        // The entry the walk stopped on, the set's current entry, is read
        // on its own: a record's level, or a key naming a record of (5).
        RecordSortTerms(store, setChannel, records, values, record, sortFields, lastField, tables,
                        terms, seen);
        if (!place(record, terms)) return SortCancelled;
    }
    batch.write(store, tree, tables, recordKeys);
    progress.show(0, std::string(26, ' '));
    return SortBuilt;
}

}  // namespace vellumar
