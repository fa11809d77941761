// Pattern pages matched on the field indexes: terms select index entries,
// their record keys are gathered in key order, and the sets of a search are
// narrowed and widened in memory by stepping sorted key lists; only the
// final set is written, in key order.
#include "store/pattern_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/index_terms.h"
#include "store/key.h"

namespace vellumar {

void EmptySet(KeyedStore& store, int set) {
    std::string key;
    store.StoreSeekFirst(set);
    while (store.StoreNextKey(set, MaxKeyLength, key)) store.StoreDelete(set, key);
}

std::string PagePattern(KeyedStore& store, int page, const std::string& value) {
    if (store.CurrentKind(page) != EntryKind::Level) return value;
    ChannelGuard lines(store);
    store.StoreOpenHere(page, lines);
    LevelPieces pieces(store, lines);
    std::string text;
    for (std::string piece; pieces.nextPiece(piece);) text += piece;
    return text;
}

TermEntry QualifyTermEntry(TermOperator op, std::string_view entry, std::string_view term,
                           std::string_view upper, bool prefixWords) {
    bool take = false;
    switch (op) {
        case TermOperator::Greater:
            take = true;
            break;
        case TermOperator::Range:
            take = CompareComponents(entry, upper) <= 0;
            break;
        case TermOperator::NotEqual:
            if (CompareComponents(entry, term) == 0) return TermEntry::Skip;
            take = true;
            break;
        case TermOperator::None:
            take = prefixWords ? CompareComponents(entry.substr(0, term.size()), term) <= 0
                               : CompareComponents(entry, term) <= 0;
            break;
        default:  // Less
            take = CompareComponents(entry, term) <= 0;
            break;
    }
    return take ? TermEntry::Take : TermEntry::Stop;
}

namespace {

// The content of a one-component key (without its length byte).
std::string_view Content(std::string_view key) {
    return key.empty() ? std::string_view() : key.substr(1);
}

// A record key as the sets of a search hold it: the first 15 bytes of its
// content in two big-endian words, the length in the last byte, so that
// comparing the words compares the keys (a shorter key that the other
// begins with is padded with zeros and loses on its length). A key of more
// than 15 bytes (no identifier the program hands out is one) says 16 there
// and is kept whole among the long keys, which settle a tie.
struct PackedKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t whole = 0;  // a long key: its place among the long keys
};

constexpr std::size_t PackedBytes = 15;
constexpr std::uint64_t LongKeyMark = PackedBytes + 1;

// Eight bytes read as one big-endian word (one load and a byte swap on a
// little-endian machine).
std::uint64_t BigEndian(const unsigned char* bytes) {
    std::uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// The word back as eight bytes, most significant first.
void StoreBigEndian(std::uint64_t w, unsigned char* bytes) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(bytes, &w, sizeof w);
}

bool IsLong(const PackedKey& k) {
    return (k.low & 0xFF) == LongKeyMark;
}

// The keys of one search, packed, with the long ones kept aside.
class KeyBook {
  public:
    PackedKey Pack(std::string_view key) {
        const std::string_view content = Content(key);
        unsigned char bytes[16] = {};
        const std::size_t n = std::min(content.size(), PackedBytes);
        std::memcpy(bytes, content.data(), n);
        PackedKey k;
        bytes[15] = static_cast<unsigned char>(content.size() > PackedBytes ? LongKeyMark
                                                                            : content.size());
        k.high = BigEndian(bytes);
        k.low = BigEndian(bytes + 8);
        if (IsLong(k)) {
            k.whole = static_cast<std::uint32_t>(long_.size());
            long_.emplace_back(key);
        }
        return k;
    }

    // The one-component key again.
    void Unpack(const PackedKey& k, std::string& key) const {
        if (IsLong(k)) {
            key = long_[k.whole];
            return;
        }
        const std::size_t n = k.low & 0xFF;
        unsigned char bytes[16];
        StoreBigEndian(k.high, bytes);
        StoreBigEndian(k.low, bytes + 8);
        key.resize(n + 1);
        key[0] = static_cast<char>(n);
        std::memcpy(key.data() + 1, bytes, n);
    }

    bool Less(const PackedKey& a, const PackedKey& b) const {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        if (!IsLong(a)) return false;
        return CompareComponents(Content(long_[a.whole]), Content(long_[b.whole])) < 0;
    }
    bool Same(const PackedKey& a, const PackedKey& b) const {
        if (a.high != b.high || a.low != b.low) return false;
        return !IsLong(a) || long_[a.whole] == long_[b.whole];
    }

  private:
    std::vector<std::string> long_;
};

// A set of record keys sorted in key order, without repeats.
using KeySet = std::vector<PackedKey>;

// Key order over the keys of one book.
struct KeyOrder {
    const KeyBook* book;
    bool operator()(const PackedKey& a, const PackedKey& b) const { return book->Less(a, b); }
};

class Search {
  public:
    Search(KeyedStore& store, StoreEvents& events, int db, SearchCancel& cancel)
        : store_(store), events_(events), db_(db), cancel_(cancel), fields_(store), index_(store),
          entries_(store), records_(store) {
        store_.StoreOpenLevel(db_, Key().add(TopFields).add(ItemsKey), fields_);
        store_.StoreOpenLevel(db_, Key().add(TopIndexes), index_);
    }

    int Run(int pagesChannel, int result, std::vector<std::string>* written) {
        EmptySet(store_, result);
        ChannelGuard pages(store_);
        store_.StoreDupChannel(pagesChannel, pages);
        store_.StoreSeekFirst(pages);
        std::string key;
        std::string value;
        KeySet found;
        while (store_.StoreNext(pages, MaxKeyLength, key, 0, value)) {
            if (store_.CurrentKind(pages) != EntryKind::Level) continue;
            ChannelGuard page(store_);
            store_.StoreOpenHere(pages, page);
            KeySet matched = MatchPage(page);
            found = Unite(found, matched);
        }
        if (written) {
            written->clear();
            written->reserve(found.size());
        }
        // The result grows at its end, one key after the other; the user may
        // stop after any of them.
        for (const PackedKey& k : found) {
            book_.Unpack(k, key);
            store_.StoreMark(result, key);
            if (written) written->push_back(key);
            if (cancel_.cancelled()) return SearchCancelled;
        }
        return patternEmpty_ ? SearchPatternEmpty : SearchDone;
    }

  private:
    // The keys both sorted sets hold, stepping both lists.
    KeySet Intersect(const KeySet& a, const KeySet& b) const {
        KeySet out;
        out.reserve(std::min(a.size(), b.size()));
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out),
                              Order());
        return out;
    }

    // The keys either sorted set holds.
    KeySet Unite(KeySet& a, KeySet& b) const {
        if (a.empty()) return std::move(b);
        if (b.empty()) return std::move(a);
        KeySet out;
        out.reserve(a.size() + b.size());
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), Order());
        return out;
    }

    KeyOrder Order() const { return KeyOrder{&book_}; }

    // The records every field of the page with a term selects; none when no
    // field has a term.
    KeySet MatchPage(int page) {
        std::string field;
        std::string value;
        bool restricted = false;
        KeySet set;
        store_.StoreSeekFirst(page);
        while (store_.StoreNext(page, MaxKeyLength, field, MaxValueLength, value)) {
            KeySet selected;
            if (!MatchField(field, PagePattern(store_, page, value), restricted ? &set : nullptr,
                            selected))
                continue;
            set = restricted ? Intersect(set, selected) : std::move(selected);
            restricted = true;
        }
        return set;
    }

    bool FieldType(const std::string& field, int& type) {
        if (ReadFieldType(store_, fields_, field, type)) return true;
        events_.errorInFile();
        return false;
    }

    // False when the pattern yields no term (the field does not restrict);
    // else `selected` := the records every term of the field selects. With
    // `within`, only keys it holds are worth gathering.
    bool MatchField(const std::string& field, const std::string& pattern, const KeySet* within,
                    KeySet& selected) {
        selected.clear();
        int type = 0;
        if (!FieldType(field, type)) return true;  // a field without its type selects nothing
        TermReader reader;
        reader.StartTerms(type, pattern);
        if (!reader.NextTerm()) return false;
        patternEmpty_ = false;
        std::string value;
        if (!store_.StoreGet(index_, field, 0, value) ||
            store_.CurrentKind(index_) != EntryKind::Level) {
            events_.errorInFile();
            return true;  // a field without its index selects nothing
        }
        ChannelGuard index(store_);
        store_.StoreOpenHere(index_, index);
        const bool prefixWords = TextTypesOnly(type);
        MatchTerm(index, reader, prefixWords, within, selected);
        while (reader.NextTerm()) {
            KeySet more;
            MatchTerm(index, reader, prefixWords, &selected, more);
            selected = Intersect(selected, more);
        }
        return true;
    }

    static bool TextTypesOnly(int type) { return type == 1 || type == 11; }

    // The reader stands on the term; a range reads its upper bound from it.
    // keys := the record keys of every entry the term selects, in key order
    // (those `within` holds when it is given; a superset is harmless).
    void MatchTerm(int index, TermReader& reader, bool prefixWords, const KeySet* within,
                   KeySet& keys) {
        keys.clear();
        const TermOperator op = reader.op();
        const std::string component = TermComponent(reader.term());
        const std::string term(Content(component));
        store_.StoreDupChannel(index, entries_);
        runs_.clear();
        std::string value;
        if (op == TermOperator::Less || op == TermOperator::NotEqual) {
            store_.StoreSeekFirst(entries_);
        } else if (store_.StoreGet(entries_, component, 0, value)) {
            CollectEntry(keys);
        }
        std::string upper(1, static_cast<char>(0xFF));
        if (op == TermOperator::Range && reader.NextTerm())
            upper = TermComponent(reader.term()).substr(1);
        // The following entries and the record keys inside them, in one walk
        // that stops at the first entry that does not qualify.
        bool collecting = false;
        if (op != TermOperator::Equal) {
            store_.StoreWalk(entries_, true, [&](const WalkEntry& w) {
                if (w.depth > 0) {
                    if (collecting && w.depth == 1) keys.push_back(book_.Pack(w.key));
                    return true;
                }
                collecting = false;
                const std::string_view e = Content(w.key);
                const TermEntry verdict = QualifyTermEntry(op, e, term, upper, prefixWords);
                if (verdict == TermEntry::Skip) return true;
                if (verdict == TermEntry::Stop) return false;
                if (w.kind == EntryKind::Level) {
                    runs_.push_back(keys.size());
                    collecting = true;
                }
                return true;
            });
        }
        entries_.close();
        // One entry's keys come in key order already; several are merged.
        if (runs_.size() > 1) {
            MergeRuns(keys);
            keys.erase(std::unique(keys.begin(), keys.end(),
                                   [this](const PackedKey& a, const PackedKey& b) {
                                       return book_.Same(a, b);
                                   }),
                       keys.end());
        }
        if (within) keys = Intersect(*within, keys);
    }

    // Gathers the record keys of the index entry that is the current entry
    // of entries_ (when it is an entry of keys) as one more sorted run. A
    // channel just opened stands before its level's first entry.
    void CollectEntry(KeySet& keys) {
        if (store_.CurrentKind(entries_) != EntryKind::Level) return;
        runs_.push_back(keys.size());
        store_.StoreOpenHere(entries_, records_);
        store_.StoreWalk(records_, false, [&](const WalkEntry& w) {
            keys.push_back(book_.Pack(w.key));
            return true;
        });
        records_.close();
    }

    // keys := its sorted runs (beginning at runs_) merged, two by two.
    void MergeRuns(KeySet& keys) {
        KeySet other(keys.size());
        std::vector<std::size_t> next;
        while (runs_.size() > 1) {
            next.clear();
            for (std::size_t i = 0; i < runs_.size(); i += 2) {
                const auto from = keys.begin() + static_cast<std::ptrdiff_t>(runs_[i]);
                const auto middle = i + 1 < runs_.size()
                                        ? keys.begin() + static_cast<std::ptrdiff_t>(runs_[i + 1])
                                        : keys.end();
                const auto to = i + 2 < runs_.size()
                                    ? keys.begin() + static_cast<std::ptrdiff_t>(runs_[i + 2])
                                    : keys.end();
                std::merge(from, middle, middle, to,
                           other.begin() + static_cast<std::ptrdiff_t>(runs_[i]), Order());
                next.push_back(runs_[i]);
            }
            keys.swap(other);
            runs_.swap(next);
        }
    }

    KeyedStore& store_;
    StoreEvents& events_;
    int db_;
    SearchCancel& cancel_;
    ChannelGuard fields_;
    ChannelGuard index_;
    ChannelGuard entries_;  // the entries of a field's index, for one term
    ChannelGuard records_;  // the record keys under one entry
    KeyBook book_;
    std::vector<std::size_t> runs_;  // where each entry's keys begin
    bool patternEmpty_ = true;
};

}  // namespace

int SearchPatterns(KeyedStore& store, StoreEvents& events, int pagesChannel, int dbChannel,
                   int resultChannel, SearchCancel& cancel) {
    Search search(store, events, dbChannel, cancel);
    return search.Run(pagesChannel, resultChannel, nullptr);
}

int SearchPatternsWithKeys(KeyedStore& store, StoreEvents& events, int pagesChannel,
                           int dbChannel, int resultChannel, SearchCancel& cancel,
                           std::vector<std::string>& written) {
    Search search(store, events, dbChannel, cancel);
    return search.Run(pagesChannel, resultChannel, &written);
}

int CountEntries(KeyedStore& store, int channel) {
    ChannelGuard walk(store);
    store.StoreDupChannel(channel, walk);
    store.StoreSeekFirst(walk);
    int count = 0;
    std::string key;
    while (store.StoreNextKey(walk, MaxKeyLength, key)) ++count;
    return count;
}

}  // namespace vellumar
