#include "validation/rule_checker.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/index_terms.h"

namespace vellumar {

namespace {

// Capacities of the normalised value: Unique compares up to 59 characters,
// List up to 39.
constexpr std::size_t UniqueCapacity = 60;
constexpr std::size_t ListCapacity = 40;
// At most this many terms of a value are weighed when picking the shortest
// index list of Unique candidates.
constexpr std::size_t MaxCandidateTerms = 8;

constexpr std::uint8_t RuleOrder[] = {ValidateList, ValidateRange, ValidateUnique,
                                      ValidateMustEnter};

Key FieldsDir() {
    return Key().add(FieldCatKey::Catalogue).add(FieldCatKey::Directory);
}
Key FieldDef(const std::string& component) {
    return FieldsDir().append(component);
}
Key InvalidSet() {
    return Key().add(TopInvalid);
}
Key MarkKey(const std::string& record, const std::string& component) {
    return InvalidSet().append(record).append(component);
}

std::optional<std::string> FirstTerm(int type, std::string_view text) {
    TermReader reader;
    reader.StartTerms(type, text);
    if (!reader.NextTerm()) return std::nullopt;
    return reader.term();
}

bool LevelEmpty(KeyedStore& store, int db, const std::string& level) {
    ChannelGuard ch(store);
    std::string unused;
    if (!store.StoreGet(db, level, 0, unused) || store.CurrentKind(db) != EntryKind::Level) {
        return false;
    }
    store.StoreOpenHere(db, ch);
    std::string key;
    return !store.StoreNextKey(ch, MaxKeyLength, key);
}

// The keys of the level (one component each), in key order; empty when the
// level is missing.
std::vector<std::string> LevelKeys(KeyedStore& store, int db, const std::string& level) {
    std::vector<std::string> keys;
    std::string unused;
    if (!store.StoreGet(db, level, 0, unused) || store.CurrentKind(db) != EntryKind::Level) {
        return keys;
    }
    ChannelGuard ch(store);
    store.StoreOpenHere(db, ch);
    std::string key;
    while (store.StoreNextKey(ch, MaxKeyLength, key)) keys.push_back(key);
    return keys;
}

}  // namespace

std::string_view FailureReason(std::uint8_t ruleBit) {
    switch (ruleBit) {
        case ValidateUnique:
            return "Its value should be unique.";
        case ValidateList:
            return "Its value should be in the validation list.";
        case ValidateRange:
            return "Its value should be in the validation range.";
        case ValidateMustEnter:
            return "It should contain a value.";
        default:
            return {};
    }
}

std::uint8_t InvertedAttribute(std::uint8_t attribute, bool colour) {
    if (colour) return static_cast<std::uint8_t>((attribute << 4) | (attribute >> 4));
    return static_cast<std::uint8_t>((attribute & 8) | 0x70);
}

namespace {

// The field value at the channel's current entry, just read with its value:
// the value itself, or the lines of a level joined in key order.
FieldValue ValueHere(KeyedStore& store, int channel, const std::string& value) {
    FieldValue out;
    out.present = true;
    if (store.CurrentKind(channel) != EntryKind::Level) {
        out.text = value;
        out.blank = value.empty();
        return out;
    }
    ChannelGuard lines(store);
    store.StoreOpenHere(channel, lines);
    const std::string firstLine = Key().addWord(1).bytes();
    std::string lineKey, line;
    bool first = true;
    out.blank = true;
    while (store.StoreNext(lines, MaxKeyLength, lineKey, MaxValueLength, line)) {
        if (first) out.blank = lineKey != firstLine || line.empty();
        first = false;
        out.text += line;
    }
    return out;
}

}  // namespace

FieldValue ReadFieldValue(KeyedStore& store, int channel, const std::string& key) {
    std::string value;
    if (!store.StoreGet(channel, key, MaxValueLength, value)) return FieldValue{};
    return ValueHere(store, channel, value);
}

struct ValidationChecker::Rules {
    std::string component;  // the field's store component
    FieldKey field;
    int type = 0;
    std::uint8_t flags = 0;
    std::optional<std::string> smallest;  // range bounds as terms
    std::optional<std::string> largest;
    // The list codes held in memory during a whole-file check; when unset
    // ListTest looks them up in the store.
    std::optional<std::set<std::string>> codes;
};

ValidationChecker::ValidationChecker(KeyedStore& store, StoreEvents& events, int database)
    : store_(store), events_(events), db_(database) {}

bool ValidationChecker::ReadRules(const std::string& component, Rules& rules) {
    rules = Rules{};
    rules.component = component;
    rules.field = FieldKeyFromComponent(component);
    const Key def = FieldDef(component);
    std::string value;
    if (!store_.StoreGet(db_, Key(def).add(FieldDefKey::Type), 1, value) || value.empty()) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    rules.type = static_cast<std::uint8_t>(value[0]);
    if (store_.StoreGet(db_, Key(def).add(FieldDefKey::ValidationFlags), 1, value) &&
        !value.empty()) {
        rules.flags = static_cast<std::uint8_t>(value[0]);
    }
    if (rules.flags & ValidateRange) {
        const Key limits = Key(def).add(FieldDefKey::RangeLimits);
        if (store_.StoreGet(db_, Key(limits).add(1), MaxValueLength, value)) rules.smallest = value;
        if (store_.StoreGet(db_, Key(limits).add(2), MaxValueLength, value)) rules.largest = value;
    }
    return true;
}

FieldValue ValidationChecker::ReadRecordValue(const std::string& recordKey,
                                              const std::string& component) {
    return ReadFieldValue(store_, db_, Key().add(TopRecords).append(recordKey).append(component));
}

bool ValidationChecker::ListTest(const Rules& rules, const FieldValue& value) {
    if (value.blank) return true;
    const std::string normalised = NormaliseValue(rules.type, value.text, ListCapacity);
    if (normalised.empty()) return false;
    if (rules.codes) return rules.codes->count(MakeComponent(normalised)) != 0;
    return store_.StoreExists(
        db_, FieldDef(rules.component).add(FieldDefKey::ValidationList).add(normalised));
}

bool ValidationChecker::RangeTest(const Rules& rules, const FieldValue& value) {
    if (value.blank) return true;
    if (value.text.find_last_not_of(' ') == std::string::npos) return true;
    const std::string term = FirstTerm(rules.type, value.text).value_or(std::string());
    if (rules.smallest && CompareComponents(term, *rules.smallest) < 0) return false;
    if (rules.largest && CompareComponents(term, *rules.largest) > 0) return false;
    return true;
}

std::vector<std::string> ValidationChecker::Holders(const Rules& rules, const std::string& text,
                                                    const std::string& except) {
    std::vector<std::string> holders;
    const std::string normalised = NormaliseValue(rules.type, text, UniqueCapacity);
    // A record with the same normalised value is listed under its first term
    // and under every term that lies whole inside the compared part; the
    // shortest of those lists gives the candidates.
    std::vector<std::string> terms;
    TermReader reader;
    reader.StartTerms(rules.type, text);
    std::size_t used = 0;
    while (terms.size() < MaxCandidateTerms && reader.NextTerm()) {
        const std::size_t end = used + reader.term().size();
        if (!terms.empty() && end > UniqueCapacity - 1) break;
        terms.push_back(TermComponent(reader.term()));
        used = end + 1;
    }
    if (terms.empty()) return holders;
    const Key index = Key().add(TopIndexes).append(rules.component);
    std::size_t pick = 0;
    if (terms.size() > 1) {
        std::deque<ChannelGuard> lists;
        for (const std::string& term : terms) {
            std::string unused;
            if (!store_.StoreGet(db_, Key(index).append(term), 0, unused) ||
                store_.CurrentKind(db_) != EntryKind::Level) {
                return holders;  // no record has this term
            }
            lists.emplace_back(store_);
            store_.StoreOpenHere(db_, lists.back());
        }
        // Step through the lists together: the first to end is the shortest.
        std::string key;
        for (bool found = false; !found;) {
            for (std::size_t i = 0; i < lists.size() && !found; ++i) {
                if (!store_.StoreNextKey(lists[i], MaxKeyLength, key)) {
                    pick = i;
                    found = true;
                }
            }
        }
    }
    for (const std::string& record : LevelKeys(store_, db_, Key(index).append(terms[pick]))) {
        if (record == except) continue;
        const FieldValue other = ReadRecordValue(record, rules.component);
        if (other.blank) continue;
        if (NormaliseValue(rules.type, other.text, UniqueCapacity) == normalised) {
            holders.push_back(record);
        }
    }
    return holders;
}

bool ValidationChecker::UniqueTest(const Rules& rules, const std::string& recordKey,
                                   const FieldValue& value) {
    if (value.blank) return true;
    return Holders(rules, value.text, recordKey).empty();
}

bool ValidationChecker::MustEnterTest(const Rules& rules, const FieldValue& value) {
    return !value.blank && FirstTerm(rules.type, value.text).has_value();
}

void ValidationChecker::Fail(std::uint8_t bit, const FieldKey& field) {
    ValidationFailureKind = bit;
    ValidationFailureField = field;
    if (hooks.pendingMessage) {
        std::string message(InvalidFieldMessage);
        message += FailureReason(bit);
        hooks.pendingMessage(message);
    }
    if (hooks.beep) hooks.beep();
}

bool ValidationChecker::CheckField(const std::string& recordKey, const FieldKey& field,
                                   std::uint8_t& failureKind) {
    if (!IsFieldKey(field)) return true;
    Rules rules;
    if (!ReadRules(FieldKeyPath(field), rules) || rules.flags == 0) return true;
    const FieldValue value = ReadRecordValue(recordKey, rules.component);
    std::uint8_t first = 0;
    for (std::uint8_t bit : RuleOrder) {
        if (!(rules.flags & bit)) continue;
        bool passed = true;
        switch (bit) {
            case ValidateList:
                passed = ListTest(rules, value);
                break;
            case ValidateRange:
                passed = RangeTest(rules, value);
                break;
            case ValidateUnique:
                passed = UniqueTest(rules, recordKey, value);
                break;
            default:
                passed = MustEnterTest(rules, value);
                break;
        }
        if (passed) {
            ClearInvalidBits(recordKey, field, bit);
        } else {
            MarkInvalid(recordKey, field, bit);
            if (first == 0) first = bit;
        }
    }
    if (first == 0) return true;
    failureKind = first;
    Fail(first, field);
    return false;
}

std::vector<PlacedItem> ValidationChecker::CurrentLayoutItems() {
    std::vector<PlacedItem> items;
    const Key directory = Key().add(LayoutCatKey::Catalogue).add(LayoutCatKey::Directory);
    std::string layout;
    store_.StoreGet(db_, Key().add(TopSettings).add(SettingCurrentLayout), MaxKeyLength, layout);
    if (!IsValidKey(layout) || !store_.StoreExists(db_, Key(directory).append(layout))) {
        const std::vector<std::string> layouts = LevelKeys(store_, db_, directory);
        if (layouts.empty()) return items;
        layout = layouts.front();
    }
    const Key itemsLevel = Key(directory).append(layout).add(LayoutCatKey::Items);
    std::string unused;
    if (!store_.StoreGet(db_, itemsLevel, 0, unused) ||
        store_.CurrentKind(db_) != EntryKind::Level) {
        return items;
    }
    ChannelGuard ch(store_);
    store_.StoreOpenHere(db_, ch);
    std::string key, value;
    while (store_.StoreNext(ch, MaxKeyLength, key, MaxValueLength, value)) {
        const std::optional<ItemPosition> at = ItemPosition::FromKey(key);
        const std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (!at || !item || (at->line == 0 && at->column == 0)) {
            events_.errorInFileAt(SourceLocation::current());
            continue;
        }
        items.push_back(PlacedItem{*at, *item});
    }
    return items;
}

bool ValidationChecker::CheckRecord(const std::string& recordKey) {
    std::vector<PlacedItem> items;
    bool haveItems = false;
    for (const std::string& component : LevelKeys(store_, db_, FieldsDir())) {
        std::string flags;
        if (!store_.StoreGet(db_, FieldDef(component).add(FieldDefKey::ValidationFlags), 1,
                             flags) ||
            flags.empty() || !(static_cast<std::uint8_t>(flags[0]) & ValidateMustEnter)) {
            continue;
        }
        Rules rules;
        if (!ReadRules(component, rules)) continue;
        const bool passed = MustEnterTest(rules, ReadRecordValue(recordKey, component));
        if (!haveItems) {
            items = CurrentLayoutItems();
            haveItems = true;
        }
        const auto placed = std::find_if(items.begin(), items.end(), [&](const PlacedItem& p) {
            return p.item.row == 1 && EnterableTypes.contains(p.item.type) &&
                   p.item.Field() == rules.field;
        });
        if (placed == items.end()) continue;
        if (passed) {
            ClearInvalidBits(recordKey, rules.field, ValidateMustEnter);
            if (hooks.recolourField) hooks.recolourField(*placed, false);
            continue;
        }
        if (IsMarkedInvalid(recordKey, rules.field, ValidateMustEnter)) continue;
        if (hooks.cursorToField) hooks.cursorToField(*placed);
        if (hooks.recolourField) hooks.recolourField(*placed, true);
        Fail(ValidateMustEnter, rules.field);
        return false;
    }
    return true;
}

bool ValidationChecker::MustEnterOnLayout() {
    const Key mustEnter = Key().add(FieldCatKey::Catalogue).add(FieldCatKey::MustEnterList);
    std::vector<std::string> fields = LevelKeys(store_, db_, mustEnter);
    if (fields.empty()) return true;
    std::set<std::string> missing(fields.begin(), fields.end());
    for (const PlacedItem& placed : CurrentLayoutItems()) {
        if (placed.item.row != 1 || !ValidatedTypes.contains(placed.item.type)) continue;
        const FieldKey field = placed.item.Field();
        if (IsFieldKey(field)) missing.erase(FieldKeyPath(field));
    }
    return missing.empty();
}

bool ValidationChecker::CheckImportedRecord(const std::string& recordKey) {
    bool failed = false;
    for (const PlacedItem& placed : CurrentLayoutItems()) {
        if (placed.item.row != 1 || !ValidatedTypes.contains(placed.item.type)) continue;
        const FieldKey field = placed.item.Field();
        if (!IsFieldKey(field)) continue;
        Rules rules;
        if (!ReadRules(FieldKeyPath(field), rules) || rules.flags == 0) continue;
        const FieldValue value = ReadRecordValue(recordKey, rules.component);
        auto mark = [&](std::uint8_t bit) {
            MarkInvalid(recordKey, field, bit);
            ValidationFailureField = field;
            failed = true;
        };
        if (value.present) {
            if ((rules.flags & ValidateList) && !ListTest(rules, value)) mark(ValidateList);
            if ((rules.flags & ValidateRange) && !RangeTest(rules, value)) mark(ValidateRange);
            if ((rules.flags & ValidateUnique) && !UniqueTest(rules, recordKey, value)) {
                mark(ValidateUnique);
            }
        }
        if ((rules.flags & ValidateMustEnter) && !MustEnterTest(rules, value)) {
            mark(ValidateMustEnter);
        }
    }
    return !failed;
}

void ValidationChecker::RevalidateAll() {
    store_.StoreDelete(db_, InvalidSet());
    const std::vector<Rules> fields = ReadAllRules();
    if (fields.empty()) return;
    ChannelGuard recordsLevel(store_);
    store_.StoreOpenLevel(db_, Key().add(TopRecords), recordsLevel);
    if (!store_.ChannelOpen(recordsLevel)) return;

    // One pass over the records in key order runs the per-record rules and
    // keeps the values of the Unique fields, which the index walks then
    // compare without reading a record again.
    InvalidMarks marks;
    std::vector<RecordValues> uniqueValues;
    MarkRecordFailures(fields, recordsLevel, marks, uniqueValues);
    std::size_t u = 0;
    for (const Rules& rules : fields) {
        if (rules.flags & ValidateUnique) MarkRepeatedValues(rules, uniqueValues[u++], marks);
    }
    WriteInvalidSet(marks);
}

std::vector<ValidationChecker::Rules> ValidationChecker::ReadAllRules() {
    std::vector<Rules> fields;
    for (const std::string& component : LevelKeys(store_, db_, FieldsDir())) {
        Rules rules;
        if (!ReadRules(component, rules) || rules.flags == 0) continue;
        if (rules.flags & ValidateList) {
            const std::vector<std::string> codes =
                LevelKeys(store_, db_, FieldDef(component).add(FieldDefKey::ValidationList));
            rules.codes.emplace(codes.begin(), codes.end());
        }
        fields.push_back(std::move(rules));
    }
    return fields;
}

// Unique: of the records listed under one term, those sharing a normalised
// value are marked, all but the first in key order. The values are those the
// pass over the records kept.
void ValidationChecker::MarkRepeatedValues(const Rules& rules, const RecordValues& values,
                                           InvalidMarks& marks) {
    const Key index = Key().add(TopIndexes).append(rules.component);
    std::string unused;
    if (!store_.StoreGet(db_, index, 0, unused) || store_.CurrentKind(db_) != EntryKind::Level) {
        return;
    }
    std::unordered_map<std::string, std::string> normalisedOf;
    ChannelGuard terms(store_);
    store_.StoreOpenHere(db_, terms);
    std::string term, value;
    std::vector<std::string> records;
    while (store_.StoreNext(terms, MaxKeyLength, term, 0, value)) {
        if (store_.CurrentKind(terms) != EntryKind::Level) continue;
        records.clear();
        {
            ChannelGuard list(store_);
            store_.StoreOpenHere(terms, list);
            std::string record;
            while (store_.StoreNextKey(list, MaxKeyLength, record)) records.push_back(record);
        }
        if (records.size() < 2) continue;
        std::set<std::string> seen;
        for (const std::string& record : records) {
            auto known = normalisedOf.find(record);
            if (known == normalisedOf.end()) {
                const auto held = values.find(record);
                std::string n;
                if (held != values.end() && !held->second.blank)
                    n = NormaliseValue(rules.type, held->second.text, UniqueCapacity);
                known = normalisedOf.emplace(record, std::move(n)).first;
            }
            if (known->second.empty()) continue;
            if (!seen.insert(known->second).second) marks[record][rules.component] |= ValidateUnique;
        }
    }
}

// List, Range and Must enter: one pass over the records with the tests field
// exit uses, so a whole-file check and a field check agree. Each record's
// entries are read in order once; the values of the Unique fields are kept
// in uniqueValues, one map per Unique field in the order of `fields`.
void ValidationChecker::MarkRecordFailures(const std::vector<Rules>& fields, int recordsLevel,
                                           InvalidMarks& marks,
                                           std::vector<RecordValues>& uniqueValues) {
    // The fields the pass reads, each with the place of its value below.
    std::vector<const Rules*> wanted;
    uniqueValues.clear();
    std::vector<int> uniqueSlot;
    for (const Rules& rules : fields) {
        wanted.push_back(&rules);
        uniqueSlot.push_back(-1);
        if (rules.flags & ValidateUnique) {
            uniqueSlot.back() = static_cast<int>(uniqueValues.size());
            uniqueValues.emplace_back();
        }
    }
    std::vector<FieldValue> got(wanted.size());
    ChannelGuard values(store_);
    store_.StoreSeekFirst(recordsLevel);
    std::string record, key, value;
    while (store_.StoreNextOpen(recordsLevel, MaxKeyLength, record, values)) {
        for (FieldValue& v : got) v = FieldValue{};
        while (store_.StoreNext(values, MaxKeyLength, key, MaxValueLength, value)) {
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                if (wanted[i]->component != key) continue;
                got[i] = ValueHere(store_, values, value);
                break;
            }
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const Rules& rules = *wanted[i];
            const FieldValue& v = got[i];
            if (uniqueSlot[i] >= 0 && v.present)
                uniqueValues[static_cast<std::size_t>(uniqueSlot[i])].emplace(record, v);
            std::uint8_t bits = 0;
            if ((rules.flags & ValidateList) && !ListTest(rules, v)) bits |= ValidateList;
            if ((rules.flags & ValidateRange) && !RangeTest(rules, v)) bits |= ValidateRange;
            if ((rules.flags & ValidateMustEnter) && !MustEnterTest(rules, v)) {
                bits |= ValidateMustEnter;
            }
            if (bits) marks[record][rules.component] |= bits;
        }
        values.close();
    }
}

void ValidationChecker::WriteInvalidSet(const InvalidMarks& marks) {
    if (marks.empty()) return;
    ChannelGuard invalid(store_);
    store_.StoreCreateLevel(db_, InvalidSet(), invalid);
    for (const auto& [record, fieldsOfRecord] : marks) {
        for (const auto& [component, bits] : fieldsOfRecord) {
            store_.StorePut(invalid, Key().append(record).append(component),
                            std::string(1, static_cast<char>(bits)));
        }
    }
}

void ValidationChecker::MarkInvalid(const std::string& recordKey, const FieldKey& field,
                                    std::uint8_t bits) {
    if (bits == 0 || !IsFieldKey(field)) return;
    const Key key = MarkKey(recordKey, FieldKeyPath(field));
    std::string old;
    store_.StoreGet(db_, key, 1, old);
    const auto now = static_cast<std::uint8_t>((old.empty() ? 0 : old[0]) | bits);
    store_.StorePut(db_, key, std::string(1, static_cast<char>(now)));
}

void ValidationChecker::ClearInvalidBits(const std::string& recordKey, const FieldKey& field,
                                         std::uint8_t bits) {
    if (!IsFieldKey(field)) return;
    const Key key = MarkKey(recordKey, FieldKeyPath(field));
    std::string old;
    if (!store_.StoreGet(db_, key, 1, old)) return;
    const auto now = static_cast<std::uint8_t>((old.empty() ? 0 : old[0]) & ~bits);
    if (now != 0) {
        if (old.empty() || static_cast<std::uint8_t>(old[0]) != now) {
            store_.StorePut(db_, key, std::string(1, static_cast<char>(now)));
        }
        return;
    }
    store_.StoreDelete(db_, key);
    const Key recordLevel = InvalidSet().append(recordKey);
    if (LevelEmpty(store_, db_, recordLevel)) store_.StoreDelete(db_, recordLevel);
    if (LevelEmpty(store_, db_, InvalidSet())) store_.StoreDelete(db_, InvalidSet());
}

void ValidationChecker::ForgetInvalid(const std::string& recordKey) {
    store_.StoreDelete(db_, InvalidSet().append(recordKey));
    if (LevelEmpty(store_, db_, InvalidSet())) store_.StoreDelete(db_, InvalidSet());
}

std::uint8_t ValidationChecker::InvalidBits(const std::string& recordKey, const FieldKey& field) {
    if (!IsFieldKey(field)) return 0;
    std::string bits;
    if (!store_.StoreGet(db_, MarkKey(recordKey, FieldKeyPath(field)), 1, bits) || bits.empty()) {
        return 0;
    }
    return static_cast<std::uint8_t>(bits[0]);
}

bool ValidationChecker::IsMarkedInvalid(const std::string& recordKey, const FieldKey& field,
                                        std::uint8_t bits) {
    return (InvalidBits(recordKey, field) & bits) != 0;
}

void ValidationChecker::ClearFieldMarks(const FieldKey& field, std::uint8_t bits) {
    if (!IsFieldKey(field)) return;
    for (const std::string& record : InvalidRecords()) {
        if (IsMarkedInvalid(record, field, bits)) ClearInvalidBits(record, field, bits);
    }
}

std::vector<std::string> ValidationChecker::InvalidRecords() {
    return LevelKeys(store_, db_, InvalidSet());
}

void ValidationChecker::ReleaseValue(const Rules& rules, const std::string& recordKey,
                                     const FieldValue& old) {
    const std::vector<std::string> holders = Holders(rules, old.text, recordKey);
    if (holders.empty()) return;
    // When another holder is already valid the value stays taken by it.
    for (const std::string& holder : holders) {
        if (!IsMarkedInvalid(holder, rules.field, ValidateUnique)) return;
    }
    ClearInvalidBits(holders.front(), rules.field, ValidateUnique);
}

void ValidationChecker::ReleaseUnique(int oldValues, const std::string& recordKey) {
    std::vector<std::string> components;
    store_.StoreSeekFirst(oldValues);
    std::string key;
    while (store_.StoreNextKey(oldValues, MaxKeyLength, key)) components.push_back(key);
    for (const std::string& component : components) {
        Rules rules;
        if (!store_.StoreExists(db_, FieldDef(component)) || !ReadRules(component, rules) ||
            !(rules.flags & ValidateUnique)) {
            continue;
        }
        if (IsMarkedInvalid(recordKey, rules.field, ValidateUnique)) continue;
        const FieldValue old = ReadFieldValue(store_, oldValues, component);
        if (old.blank) continue;
        const FieldValue now = ReadRecordValue(recordKey, component);
        if (!now.blank && NormaliseValue(rules.type, now.text, UniqueCapacity) ==
                              NormaliseValue(rules.type, old.text, UniqueCapacity)) {
            continue;  // the value stays with this record
        }
        ReleaseValue(rules, recordKey, old);
    }
}

void ValidationChecker::ReleaseUniqueOfRecord(const std::string& recordKey) {
    const Key record = Key().add(TopRecords).append(recordKey);
    for (const std::string& component : LevelKeys(store_, db_, record)) {
        Rules rules;
        if (!store_.StoreExists(db_, FieldDef(component)) || !ReadRules(component, rules) ||
            !(rules.flags & ValidateUnique)) {
            continue;
        }
        if (IsMarkedInvalid(recordKey, rules.field, ValidateUnique)) continue;
        const FieldValue old = ReadRecordValue(recordKey, component);
        if (!old.blank) ReleaseValue(rules, recordKey, old);
    }
}

void ValidationChecker::ForgetField(const FieldKey& field) {
    if (!IsFieldKey(field)) return;
    const std::string component = FieldKeyPath(field);
    for (std::uint8_t list : {FieldCatKey::MustEnterList, FieldCatKey::ListRuleList}) {
        const Key level = Key().add(FieldCatKey::Catalogue).add(list);
        store_.StoreDelete(db_, Key(level).append(component));
        if (LevelEmpty(store_, db_, level)) store_.StoreDelete(db_, level);
    }
    ClearFieldMarks(field, 0xFF);
}

std::string ValidationChecker::OverrideCommand(const std::string& recordKey) {
    if (ValidationFailureKind != 0 && IsFieldKey(ValidationFailureField)) {
        MarkInvalid(recordKey, ValidationFailureField, ValidationFailureKind);
    }
    ValidationFailureKind = 0;
    return "Validation overridden.";
}

}  // namespace vellumar
