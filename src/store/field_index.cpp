#include "store/field_index.h"

#include <algorithm>

#include "store/channel_guard.h"
#include "store/catalogue.h"

namespace vellumar {

namespace {

constexpr std::uint8_t FieldTypeKey = 2;

// Every term of the value that is the channel's current entry (a text, or a
// level of lines), as key components.
std::vector<std::string> CollectTerms(KeyedStore& store, int type, int channel,
                                      const std::string& value) {
    std::vector<std::string> terms;
    if (TermKindOf(type) == TermKind::None) return terms;
    TermReader reader;
    if (store.CurrentKind(channel) == EntryKind::Level) {
        ChannelGuard lines(store);
        store.StoreOpenHere(channel, lines);
        LevelPieces pieces(store, lines);
        reader.StartTerms(type, pieces);
        while (reader.NextTerm()) terms.push_back(TermComponent(reader.term()));
    } else {
        reader.StartTerms(type, value);
        while (reader.NextTerm()) terms.push_back(TermComponent(reader.term()));
    }
    return terms;
}

// The term as a key component (cut to 63 bytes) appended to `out`.
void AppendTermComponent(std::string& out, std::string_view term) {
    const std::size_t size = std::min<std::size_t>(term.size(), MaxComponentLength);
    if (size == 0) return;  // no component, as MakeComponent gives for an empty one
    out.push_back(static_cast<char>(size));
    out.append(term.substr(0, size));
}

// The key (field)(term)(record) into `key`. Each part is one component as the
// store or TermComponent gave it, so the bytes are those Key().append of the
// three would give, without taking them apart again.
void MarkKey(std::string& key, std::string_view field, std::string_view term,
             std::string_view record) {
    key.assign(field).append(term).append(record);
}

void AddTerm(KeyedStore& store, int indexChannel, const std::string& field, const std::string& term,
             const std::string& record) {
    std::string key;
    MarkKey(key, field, term, record);
    store.StoreMark(indexChannel, key);
}

// Stores the terms as marks in a freshly emptied level `name` of the scratch level.
void FillScratch(KeyedStore& store, int scratch, const char* name, ChannelGuard& list,
                 const std::vector<std::string>& terms) {
    list.close();
    store.StorePut(scratch, Key().add(name).level(), {});
    store.StoreOpenLevel(scratch, Key().add(name), list);
    for (const std::string& term : terms) store.StoreMark(list, term);
    store.StoreSeekFirst(list);
}

int CompareKeys(const std::string& a, const std::string& b) {
    return CompareComponents(std::string_view(a).substr(1), std::string_view(b).substr(1));
}

// Opens ch on the level at key (allocating it), or leaves it 0 when "Error in
// file" was reported and passed over.
int OpenOwned(KeyedStore& store, int dbChannel, const Key& key) {
    int ch = 0;
    store.ChannelAlloc(ch);
    store.StoreOpenLevel(dbChannel, key, ch);
    if (!store.ChannelOpen(ch)) {
        store.ChannelFree(ch);
        return 0;
    }
    return ch;
}

}  // namespace

LevelPieces::LevelPieces(KeyedStore& store, int channel) : store_(store), channel_(channel) {
    store_.StoreSeekFirst(channel_);
}

bool LevelPieces::nextPiece(std::string& piece) {
    std::string key;
    return store_.StoreNext(channel_, MaxKeyLength, key, MaxValueLength, piece);
}

bool ReadFieldType(KeyedStore& store, int fieldsChannel, const std::string& fieldKey, int& type) {
    std::string value;
    if (!store.StoreGet(fieldsChannel, Key().append(fieldKey).add(FieldTypeKey), 1, value) ||
        value.empty()) {
        return false;
    }
    type = static_cast<std::uint8_t>(value[0]);
    return true;
}

std::string TermComponent(const std::string& term) {
    std::string component;
    AppendTermComponent(component, term);
    return component;
}

RecordIndexer::RecordIndexer(KeyedStore& store, StoreEvents& events, int dbChannel)
    : store_(store), events_(events), db_(dbChannel) {
    fields_ = OpenOwned(store_, db_, Key().add(TopFields).add(ItemsKey));
    index_ = OpenOwned(store_, db_, Key().add(TopIndexes));
}

RecordIndexer::~RecordIndexer() {
    if (records_) store_.CloseChannel(records_);
    if (index_) store_.CloseChannel(index_);
    if (fields_) store_.CloseChannel(fields_);
}

// The field's type once it is known to have its index level and a type;
// "Error in file" otherwise (false: pass the field over).
bool RecordIndexer::fieldType(std::string_view field, int& type) {
    // Records hold their fields in the same order, so the search starts
    // after the field found last.
    const std::size_t n = types_.size();
    for (std::size_t k = 0, i = typeNext_; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
        if (types_[i].first == field) {
            type = types_[i].second;
            typeNext_ = i + 1 == n ? 0 : i + 1;
            return true;
        }
    }
    const std::string key(field);
    std::string value;
    if (!store_.StoreGet(index_, key, 0, value) ||
        store_.CurrentKind(index_) != EntryKind::Level ||
        !ReadFieldType(store_, fields_, key, type)) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    types_.emplace_back(key, type);
    return true;
}

void RecordIndexer::removeTerm(std::string_view field, std::string_view term,
                               const std::string& record) {
    const Key termKey = Key().append(std::string(field)).append(std::string(term));
    std::string value;
    if (!store_.StoreGet(index_, termKey, 0, value) ||
        store_.CurrentKind(index_) != EntryKind::Level) {
        return;
    }
    ChannelGuard records(store_);
    store_.StoreOpenLevel(index_, termKey, records);
    store_.StoreDelete(records, record);
    store_.StoreSeekFirst(records);
    std::string left;
    const bool empty = !store_.StoreNextKey(records, MaxKeyLength, left);
    records.close();
    if (empty) store_.StoreDelete(index_, termKey);
}

// Adds or removes every term of every field value of the record.
void RecordIndexer::changeRecord(const std::string& record, bool add) {
    if (!fields_ || !index_) return;  // "Error in file" was reported and passed over
    ChannelGuard values(store_);
    // From the second record on, each is opened from a channel on the records
    // level, which stays at the record before: a record taken in key order is
    // the entry it steps to, any other is found from there.
    if (records_ == 0 && ++recordsSeen_ == 2 && store_.StoreExists(db_, Key().add(TopRecords)))
        records_ = OpenOwned(store_, db_, Key().add(TopRecords));
    if (records_) {
        std::string next, none;
        if (store_.StoreNext(records_, MaxKeyLength, next, 0, none) && next == record &&
            store_.CurrentKind(records_) == EntryKind::Level)
            store_.StoreOpenHere(records_, values);
        else
            store_.StoreOpenLevel(records_, record, values);
    } else
        store_.StoreOpenLevel(db_, Key().add(TopRecords).append(record), values);
    if (!store_.ChannelOpen(values)) return;
    // A channel just opened stands before the level's first entry.
    changeValues(values, record, add);
}

void RecordIndexer::changeValues(int values, const std::string& record, bool add) {
    readValues(values);
    for (const ReadValue& v : values_) {
        const std::string_view field(valueText_.data() + v.field, v.fieldSize);
        int type = 0;
        if (!fieldType(field, type)) continue;
        collectTerms(type, std::string_view(valueText_.data() + v.text, v.textSize));
        for (std::size_t at = 0; at < terms_.size();) {
            const std::size_t size = 1 + static_cast<unsigned char>(terms_[at]);
            const std::string_view term(terms_.data() + at, size);
            at += size;
            if (add) {
                addTerm(field, term, record);
            } else {
                removeTerm(field, term, record);
            }
        }
    }
}

// Every entry of the level open on `values` (the channel before its first
// entry) in one walk: its key and its value as StoreNext reads it, or, for a
// level, the values of the entries in it (its lines) joined as the term
// reader would join them.
void RecordIndexer::readValues(int values) {
    values_.clear();
    valueText_.clear();
    bool inLevel = false;
    store_.StoreWalk(values, true, [&](const WalkEntry& e) {
        const std::string_view value = e.value.substr(0, MaxValueLength);
        if (e.depth == 0) {
            inLevel = e.kind == EntryKind::Level;
            ReadValue v{valueText_.size(), e.key.size(), 0, 0};
            valueText_.append(e.key);
            v.text = valueText_.size();
            if (!inLevel) valueText_.append(value);
            v.textSize = valueText_.size() - v.text;
            values_.push_back(v);
        } else if (e.depth == 1 && inLevel) {
            valueText_.append(value);
            values_.back().textSize += value.size();
        }
        return true;
    });
}

// The terms of the text into terms_, each as a key component (cut to 63
// bytes).
void RecordIndexer::collectTerms(int type, std::string_view text) {
    terms_.clear();
    if (TermKindOf(type) == TermKind::None) return;
    reader_.StartTermsIn(type, text);
    while (reader_.NextTerm()) AppendTermComponent(terms_, reader_.term());
}

// The mark (field)(term)(record).
void RecordIndexer::addTerm(std::string_view field, std::string_view term,
                            const std::string& record) {
    MarkKey(key_, field, term, record);
    store_.StoreMark(index_, key_);
}

void RecordIndexer::IndexRecord(const std::string& recordKey) {
    changeRecord(recordKey, true);
}

void RecordIndexer::IndexRecordAt(int recordChannel, const std::string& recordKey) {
    if (!fields_ || !index_) return;
    changeValues(recordChannel, recordKey, true);
}

void RecordIndexer::UnindexRecord(const std::string& recordKey) {
    changeRecord(recordKey, false);
}

void RecordIndexer::UpdateRecordIndex(int oldChannel, const std::string& recordKey) {
    if (!fields_ || !index_) return;
    ChannelGuard values(store_), scratch(store_), oldList(store_), newList(store_);
    store_.StoreOpenLevel(db_, Key().add(TopRecords).append(recordKey), values);
    if (!store_.ChannelOpen(values)) return;
    store_.StorePut(index_, Key().add(IndexScratchKey).level(), {});
    store_.StoreOpenLevel(index_, Key().add(IndexScratchKey), scratch);

    std::string field, value;
    store_.StoreSeekFirst(oldChannel);
    while (store_.StoreNext(oldChannel, MaxKeyLength, field, MaxValueLength, value)) {
        int type = 0;
        if (!fieldType(field, type)) continue;
        FillScratch(store_, scratch, "old", oldList, CollectTerms(store_, type, oldChannel, value));
        std::vector<std::string> now;
        if (store_.StoreGet(values, field, MaxValueLength, value)) {
            now = CollectTerms(store_, type, values, value);
        }
        FillScratch(store_, scratch, "new", newList, now);

        // Both lists come out sorted: walk them together.
        std::string a, b;
        bool hasA = store_.StoreNextKey(oldList, MaxKeyLength, a);
        bool hasB = store_.StoreNextKey(newList, MaxKeyLength, b);
        while (hasA || hasB) {
            const int order = !hasA ? 1 : !hasB ? -1 : CompareKeys(a, b);
            if (order < 0) {
                removeTerm(field, a, recordKey);
                hasA = store_.StoreNextKey(oldList, MaxKeyLength, a);
            } else if (order > 0) {
                AddTerm(store_, index_, field, b, recordKey);
                hasB = store_.StoreNextKey(newList, MaxKeyLength, b);
            } else {
                hasA = store_.StoreNextKey(oldList, MaxKeyLength, a);
                hasB = store_.StoreNextKey(newList, MaxKeyLength, b);
            }
        }
    }
    oldList.close();
    newList.close();
    scratch.close();
    store_.StoreDelete(index_, Key().add(IndexScratchKey));
}

void IndexRecord(KeyedStore& store, StoreEvents& events, int dbChannel,
                 const std::string& recordKey) {
    RecordIndexer(store, events, dbChannel).IndexRecord(recordKey);
}

void UnindexRecord(KeyedStore& store, StoreEvents& events, int dbChannel,
                   const std::string& recordKey) {
    RecordIndexer(store, events, dbChannel).UnindexRecord(recordKey);
}

void UpdateRecordIndex(KeyedStore& store, StoreEvents& events, int dbChannel, int oldChannel,
                       const std::string& recordKey) {
    RecordIndexer(store, events, dbChannel).UpdateRecordIndex(oldChannel, recordKey);
}

}  // namespace vellumar
