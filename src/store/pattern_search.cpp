// Pattern pages matched on the field indexes: terms select index entries,
// sets of record keys are narrowed and widened by stepping sorted key lists.
#include "store/pattern_search.h"

#include <algorithm>
#include <vector>

#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/index_terms.h"
#include "store/key.h"

namespace vellumar {

namespace {

const std::string ScratchComponent = Key().add(SearchScratchKey).bytes();

// The content of a one-component key (without its length byte).
std::string_view Content(const std::string& key) {
    return key.empty() ? std::string_view() : std::string_view(key).substr(1);
}

class Search {
  public:
    Search(KeyedStore& store, StoreEvents& events, int db, SearchCancel& cancel)
        : store_(store), events_(events), db_(db), cancel_(cancel), fields_(store), index_(store) {
        store_.StoreOpenLevel(db_, Key().add(TopFields).add(ItemsKey), fields_);
        store_.StoreOpenLevel(db_, Key().add(TopIndexes), index_);
    }

    int Run(int pagesChannel, int result) {
        Empty(result);
        ChannelGuard pages(store_);
        store_.StoreDupChannel(pagesChannel, pages);
        store_.StoreSeekFirst(pages);
        std::string key;
        std::string value;
        bool first = true;
        while (!abort_ && store_.StoreNext(pages, MaxKeyLength, key, 0, value)) {
            if (store_.CurrentKind(pages) != EntryKind::Level) continue;
            ChannelGuard page(store_);
            store_.StoreOpenHere(pages, page);
            if (first) {
                MatchPage(page, result);
                first = false;
                continue;
            }
            ChannelGuard scratch(store_);
            store_.StoreCreateLevel(result, ScratchComponent, scratch);
            MatchPage(page, scratch);
            Union(result, scratch);
            scratch.close();
            store_.StoreDelete(result, ScratchComponent);
        }
        if (abort_) return SearchCancelled;
        return patternEmpty_ ? SearchPatternEmpty : SearchDone;
    }

  private:
    // Deletes every entry of the set.
    void Empty(int set) {
        std::string key;
        store_.StoreSeekFirst(set);
        while (store_.StoreNextKey(set, MaxKeyLength, key)) store_.StoreDelete(set, key);
    }

    // The lines of the page's current entry (a long text's pattern), joined.
    std::string PatternText(int page) {
        ChannelGuard lines(store_);
        store_.StoreOpenHere(page, lines);
        LevelPieces pieces(store_, lines);
        std::string text;
        for (std::string piece; pieces.nextPiece(piece);) text += piece;
        return text;
    }

    void MatchPage(int page, int set) {
        std::string field;
        std::string value;
        bool first = true;
        store_.StoreSeekFirst(page);
        while (!abort_ && store_.StoreNext(page, MaxKeyLength, field, MaxValueLength, value)) {
            const std::string pattern =
                store_.CurrentKind(page) == EntryKind::Level ? PatternText(page) : value;
            if (first) {
                first = !MatchField(field, pattern, set);
                continue;
            }
            if (!HasTerm(field, pattern)) continue;
            ChannelGuard scratch(store_);
            store_.StoreCreateLevel(set, ScratchComponent, scratch);
            MatchField(field, pattern, scratch);
            if (!abort_) Intersect(set, scratch);
            scratch.close();
            store_.StoreDelete(set, ScratchComponent);
        }
    }

    bool FieldType(const std::string& field, int& type) {
        if (ReadFieldType(store_, fields_, field, type)) return true;
        events_.errorInFile();
        return false;
    }

    bool HasTerm(const std::string& field, const std::string& pattern) {
        int type = 0;
        if (!ReadFieldType(store_, fields_, field, type)) return true;  // reported when matched
        TermReader reader;
        reader.StartTerms(type, pattern);
        return reader.NextTerm();
    }

    // False when the pattern yields no term (the field does not restrict).
    bool MatchField(const std::string& field, const std::string& pattern, int set) {
        int type = 0;
        if (!FieldType(field, type)) return true;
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
        MatchTerm(index, reader, prefixWords, set);
        while (!abort_ && reader.NextTerm()) {
            ChannelGuard scratch(store_);
            store_.StoreCreateLevel(set, ScratchComponent, scratch);
            MatchTerm(index, reader, prefixWords, scratch);
            if (!abort_) Intersect(set, scratch);
            scratch.close();
            store_.StoreDelete(set, ScratchComponent);
        }
        return true;
    }

    static bool TextTypesOnly(int type) { return type == 1 || type == 11; }

    // The reader stands on the term; a range reads its upper bound from it.
    // The keys of every entry the term selects are gathered first and then
    // added in key order, each followed by the cancel poll: the set grows at
    // its end instead of between keys already there.
    void MatchTerm(int index, TermReader& reader, bool prefixWords, int set) {
        const TermOperator op = reader.op();
        const std::string component = TermComponent(reader.term());
        const std::string term(Content(component));
        ChannelGuard entries(store_);
        store_.StoreDupChannel(index, entries);
        std::vector<std::string> keys;
        int taken = 0;
        std::string value;
        if (op == TermOperator::Less || op == TermOperator::NotEqual) {
            store_.StoreSeekFirst(entries);
        } else if (store_.StoreGet(entries, component, 0, value)) {
            taken += CollectEntry(entries, keys);
        }
        std::string upper(1, static_cast<char>(0xFF));
        if (op == TermOperator::Range && reader.NextTerm())
            upper = TermComponent(reader.term()).substr(1);
        std::string key;
        while (op != TermOperator::Equal &&
               store_.StoreNext(entries, MaxKeyLength, key, 0, value)) {
            const std::string_view e = Content(key);
            bool take = false;
            switch (op) {
                case TermOperator::Greater:
                    take = true;
                    break;
                case TermOperator::Range:
                    take = CompareComponents(e, upper) <= 0;
                    break;
                case TermOperator::NotEqual:
                    if (CompareComponents(e, term) == 0) continue;
                    take = true;
                    break;
                case TermOperator::None:
                    take = prefixWords ? CompareComponents(e.substr(0, term.size()), term) <= 0
                                       : CompareComponents(e, term) <= 0;
                    break;
                default:  // Less
                    take = CompareComponents(e, term) <= 0;
                    break;
            }
            if (!take) break;
            taken += CollectEntry(entries, keys);
        }
        // One entry's keys come in key order already; several are merged.
        if (taken > 1) {
            std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
                return CompareComponents(Content(a), Content(b)) < 0;
            });
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
        for (const std::string& k : keys) {
            store_.StoreMark(set, k);
            if (cancel_.cancelled()) {
                abort_ = true;
                return;
            }
        }
    }

    // Gathers the record keys of the index entry that is the channel's
    // current entry; 1 when it is an entry of keys, else 0.
    int CollectEntry(int entries, std::vector<std::string>& keys) {
        if (store_.CurrentKind(entries) != EntryKind::Level) return 0;
        ChannelGuard records(store_);
        store_.StoreOpenHere(entries, records);
        std::string key;
        store_.StoreSeekFirst(records);
        while (store_.StoreNextKey(records, MaxKeyLength, key)) keys.push_back(key);
        return 1;
    }

    // Removes from the set every key that the scratch set inside it lacks.
    void Intersect(int set, int scratch) {
        std::string key;
        std::string other;
        store_.StoreSeekFirst(scratch);
        bool more = store_.StoreNextKey(scratch, MaxKeyLength, other);
        store_.StoreSeekFirst(set);
        while (store_.StoreNextKey(set, MaxKeyLength, key)) {
            if (key == ScratchComponent && store_.CurrentKind(set) == EntryKind::Level) continue;
            while (more && CompareComponents(Content(other), Content(key)) < 0)
                more = store_.StoreNextKey(scratch, MaxKeyLength, other);
            if (!more || other != key) store_.StoreDelete(set, key);
        }
    }

    // Adds every key of the scratch set to the set.
    void Union(int set, int scratch) {
        std::string key;
        store_.StoreSeekFirst(scratch);
        while (!abort_ && store_.StoreNextKey(scratch, MaxKeyLength, key)) {
            store_.StoreMark(set, key);
            if (cancel_.cancelled()) abort_ = true;
        }
    }

    KeyedStore& store_;
    StoreEvents& events_;
    int db_;
    SearchCancel& cancel_;
    ChannelGuard fields_;
    ChannelGuard index_;
    bool abort_ = false;
    bool patternEmpty_ = true;
};

}  // namespace

int SearchPatterns(KeyedStore& store, StoreEvents& events, int pagesChannel, int dbChannel,
                   int resultChannel, SearchCancel& cancel) {
    Search search(store, events, dbChannel, cancel);
    return search.Run(pagesChannel, resultChannel);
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
