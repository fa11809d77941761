// The pattern search as first built, every set of a step held in a scratch
// level (254) of the file inside the set it narrows or widens. Kept for the
// tests only: the search of pattern_search.h must leave the same file.
#include "scratch_level_search.h"

#include <algorithm>
#include <vector>

#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/index_terms.h"
#include "store/key.h"

namespace vellumar::testing {

namespace {

const std::string ScratchComponent = Key().add(SearchScratchKey).bytes();

// The content of a one-component key (without its length byte).
std::string_view Content(const std::string& key) {
    return key.empty() ? std::string_view() : std::string_view(key).substr(1);
}

// A set being built: the level of record-key marks open on `ch`; `parent`
// is the channel of the set that holds it as its scratch entry (254), 0 for
// the caller's result; `filter`, when not 0, the set this one will narrow,
// whose keys are the only ones worth adding.
struct Set {
    int ch;
    int parent;
    int filter;
};

class Search {
  public:
    Search(KeyedStore& store, StoreEvents& events, int db, SearchCancel& cancel)
        : store_(store), events_(events), db_(db), cancel_(cancel), fields_(store), index_(store) {
        store_.StoreOpenLevel(db_, Key().add(TopFields).add(ItemsKey), fields_);
        store_.StoreOpenLevel(db_, Key().add(TopIndexes), index_);
    }

    int Run(int pagesChannel, int result) {
        EmptySet(store_, result);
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
            // The first page goes straight into the result unless it will be
            // narrowed: narrowing is cheap only in a scratch set.
            if (first && Restrictions(page) < 2) {
                MatchPage(page, {result, 0, 0});
                first = false;
                continue;
            }
            first = false;
            ChannelGuard scratch(store_);
            store_.StoreCreateLevel(result, ScratchComponent, scratch);
            MatchPage(page, {scratch, result, 0});
            Union(result, scratch);
            scratch.close();
            store_.StoreDelete(result, ScratchComponent);
        }
        if (abort_) return SearchCancelled;
        return patternEmpty_ ? SearchPatternEmpty : SearchDone;
    }

  private:
    // The number of terms the page's fields yield, counted up to 2.
    int Restrictions(int page) {
        std::string field;
        std::string value;
        int count = 0;
        store_.StoreSeekFirst(page);
        while (count < 2 && store_.StoreNext(page, MaxKeyLength, field, MaxValueLength, value)) {
            int type = 0;
            if (!ReadFieldType(store_, fields_, field, type)) continue;
            TermReader reader;
            reader.StartTerms(type, PagePattern(store_, page, value));
            while (count < 2 && reader.NextTerm()) {
                ++count;
                // A range's upper bound is part of the same restriction.
                if (reader.op() == TermOperator::Range) reader.NextTerm();
            }
        }
        return count;
    }

    void MatchPage(int page, const Set& set) {
        std::string field;
        std::string value;
        bool first = true;
        store_.StoreSeekFirst(page);
        while (!abort_ && store_.StoreNext(page, MaxKeyLength, field, MaxValueLength, value)) {
            const std::string pattern = PagePattern(store_, page, value);
            if (first) {
                first = !MatchField(field, pattern, set);
                continue;
            }
            if (!HasTerm(field, pattern)) continue;
            ChannelGuard scratch(store_);
            store_.StoreCreateLevel(set.ch, ScratchComponent, scratch);
            MatchField(field, pattern, {scratch, set.ch, set.ch});
            if (!abort_) Narrow(set, scratch);
            scratch.close();
            store_.StoreDelete(set.ch, ScratchComponent);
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
    bool MatchField(const std::string& field, const std::string& pattern, const Set& set) {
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
        MatchTerm(index, reader, prefixWords, set.ch, set.filter);
        while (!abort_ && reader.NextTerm()) {
            ChannelGuard scratch(store_);
            store_.StoreCreateLevel(set.ch, ScratchComponent, scratch);
            MatchTerm(index, reader, prefixWords, scratch, set.ch);
            if (!abort_) Narrow(set, scratch);
            scratch.close();
            store_.StoreDelete(set.ch, ScratchComponent);
        }
        return true;
    }

    static bool TextTypesOnly(int type) { return type == 1 || type == 11; }

    // The reader stands on the term; a range reads its upper bound from it.
    // The keys of every entry the term selects are gathered first and then
    // added in key order, each followed by the cancel poll: the set grows at
    // its end instead of between keys already there.
    // With a filter set, only the keys it holds are added.
    void MatchTerm(int index, TermReader& reader, bool prefixWords, int set, int filter) {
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
            const TermEntry verdict = QualifyTermEntry(op, e, term, upper, prefixWords);
            if (verdict == TermEntry::Skip) continue;
            if (verdict == TermEntry::Stop) break;
            taken += CollectEntry(entries, keys);
        }
        // One entry's keys come in key order already; several are merged.
        if (taken > 1) {
            std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
                return CompareComponents(Content(a), Content(b)) < 0;
            });
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
        if (filter != 0) Keep(filter, keys);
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

    // Keeps of the sorted keys those the set holds, stepping both lists.
    void Keep(int set, std::vector<std::string>& keys) {
        ChannelGuard walk(store_);
        store_.StoreDupChannel(set, walk);
        store_.StoreSeekFirst(walk);
        std::string key;
        bool more = store_.StoreNextKey(walk, MaxKeyLength, key);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            while (more && CompareComponents(Content(key), Content(keys[i])) < 0)
                more = store_.StoreNextKey(walk, MaxKeyLength, key);
            if (!more) break;
            if (key != keys[i]) continue;
            if (kept != i) keys[kept] = std::move(keys[i]);
            ++kept;
        }
        keys.resize(kept);
    }

    // Narrows the set to the keys it shares with the scratch set inside it
    // (whose terms were filtered by the set, so it holds few others): the
    // set's keys that the scratch set lacks go, stepping both sorted lists and
    // passing over the scratch entry. When most keys go and the set is itself a scratch set, it is
    // emptied and given the kept keys instead, which costs far less than
    // deleting key by key.
    void Narrow(const Set& set, ChannelGuard& scratch) {
        std::vector<std::string> keep;
        std::vector<std::string> drop;
        std::string key;
        store_.StoreSeekFirst(scratch);
        while (store_.StoreNextKey(scratch, MaxKeyLength, key)) keep.push_back(key);
        std::size_t next = 0;
        std::size_t kept = 0;
        store_.StoreSeekFirst(set.ch);
        while (store_.StoreNextKey(set.ch, MaxKeyLength, key)) {
            if (key == ScratchComponent && store_.CurrentKind(set.ch) == EntryKind::Level) continue;
            while (next < keep.size() && CompareComponents(Content(keep[next]), Content(key)) < 0)
                ++next;
            if (next < keep.size() && keep[next] == key)
                keep[kept++] = keep[next++];  // in both: kept, in key order
            else
                drop.push_back(key);
        }
        keep.resize(kept);
        if (set.parent != 0 && drop.size() > keep.size()) {
            scratch.close();
            store_.StoreClose(set.ch);
            store_.StorePut(set.parent, Key(ScratchComponent).level(), {});
            store_.StoreOpenLevel(set.parent, ScratchComponent, set.ch);
            for (const std::string& k : keep) {
                store_.StoreMark(set.ch, k);
                if (cancel_.cancelled()) {
                    abort_ = true;
                    return;
                }
            }
            return;
        }
        for (const std::string& k : drop) store_.StoreDelete(set.ch, k);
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

int ScratchLevelSearchPatterns(KeyedStore& store, StoreEvents& events, int pagesChannel, int dbChannel,
                               int resultChannel, SearchCancel& cancel) {
    Search search(store, events, dbChannel, cancel);
    return search.Run(pagesChannel, resultChannel);
}

}  // namespace vellumar::testing
