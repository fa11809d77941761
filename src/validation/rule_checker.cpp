#include "validation/rule_checker.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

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

// Texts one after another in one buffer (no allocation per text).
class TextList {
  public:
    std::size_t size() const { return starts_.size() - 1; }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(bytes_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    void push_back(std::string_view text) {
        bytes_.append(text);
        starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }

  private:
    std::string bytes_;
    std::vector<std::uint32_t> starts_{0};
};

// Texts numbered 0, 1, 2, ... in the order they are first put in, found
// again by an open-addressed table of (hash, number) pairs.
class TextTable {
  public:
    static constexpr std::uint32_t None = 0xFFFFFFFF;

    std::size_t size() const { return texts_.size(); }
    std::string_view operator[](std::size_t i) const { return texts_[i]; }

    // The number of the text, or None.
    std::uint32_t find(std::string_view text) const {
        if (slots_.empty()) return None;
        const std::uint64_t h = Hash(text);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) return None;
            const auto n = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == (h >> 32) && texts_[n] == text) return n;
        }
    }

    // The number of the text, a new one when it was not in yet.
    std::uint32_t insert(std::string_view text) {
        // At most three slots in four are taken.
        if (4 * (texts_.size() + 1) > 3 * slots_.size()) Grow();
        const std::uint64_t h = Hash(text);
        std::size_t i = h & mask_;
        for (;; i = (i + 1) & mask_) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) break;
            const auto n = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == (h >> 32) && texts_[n] == text) return n;
        }
        const auto n = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(text);
        slots_[i] = (h & 0xFFFFFFFF00000000ull) | (n + 1);
        return n;
    }

  private:
    // Eight bytes at a time, with a final mix, so that the low bits (the
    // slot) and the high bits (kept in the slot) both depend on every byte.
    static std::uint64_t Hash(std::string_view text) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 29;
        }
        std::uint64_t tail = 0;
        for (std::size_t k = 0; i < text.size(); ++i, k += 8)
            tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << k;
        h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }
    void Grow() {
        slots_.assign(slots_.empty() ? 4096 : 2 * slots_.size(), 0);
        mask_ = slots_.size() - 1;
        for (std::size_t n = 0; n < texts_.size(); ++n) {
            const std::uint64_t h = Hash(texts_[n]);
            std::size_t i = h & mask_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = (h & 0xFFFFFFFF00000000ull) | (n + 1);
        }
    }

    TextList texts_;
    std::vector<std::uint64_t> slots_;  // 0 free, else hash high half | number + 1
    std::size_t mask_ = 0;
};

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
    // The list codes (without their length bytes) held in memory during a
    // whole-file check; when unset ListTest looks them up in the store.
    std::optional<std::unordered_set<std::string>> codes;
};

// What the pass over the records of a whole-file check found, by record in
// key order: the record keys, the rule bits of every checked field, and for
// each Unique field the number of each record's normalised value (equal
// values, equal numbers; 0 for a blank value, a value without terms or no
// value).
namespace {

// A key of one component of at most 7 bytes (length byte first) as a number
// whose order is the order of the keys: the bytes from the top, zero-padded,
// then the length. 0 for a longer key.
std::uint64_t PackedKey(std::string_view key) {
    if (key.size() < 2 || key.size() > 8) return 0;
    std::uint64_t packed = 0;
    for (std::size_t i = 1; i < 8; ++i) {
        packed = (packed << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    }
    return (packed << 8) | (key.size() - 1);
}

// Equal keys; the last bytes (where serial keys differ) are compared first.
bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

struct ValidationChecker::RecordPass {
    std::size_t fieldCount = 0;
    TextList records;  // in key order
    std::vector<std::uint8_t> bits;    // bits[record * fieldCount + field]
    std::vector<std::vector<std::uint32_t>> valueIds;  // by Unique field, then record
    std::vector<std::uint32_t> distinctValues;          // by Unique field

    std::uint8_t& at(std::size_t record, std::size_t field) {
        return bits[record * fieldCount + field];
    }

    void add(std::string_view key) {
        records.push_back(key);
        if (!allPacked_) return;
        const std::uint64_t p = PackedKey(key);
        if (p == 0 || (!packed_.empty() && p <= packed_.back())) {
            allPacked_ = false;
            packed_ = {};
            return;
        }
        packed_.push_back(p);
    }

    // The number of the record, or TextTable::None. An index list names its
    // records in key order, most often records that follow each other: the
    // one after the last found (hint) is tried first. Short keys are found by
    // halving their packed form, longer ones through a table built when first
    // needed.
    std::uint32_t find(std::string_view key, std::size_t hint) {
        if (allPacked_) {
            const std::uint64_t p = PackedKey(key);
            if (p == 0) return TextTable::None;
            if (hint < packed_.size() && packed_[hint] == p) return static_cast<std::uint32_t>(hint);
            const auto at = std::lower_bound(packed_.begin(), packed_.end(), p);
            if (at == packed_.end() || *at != p) return TextTable::None;
            return static_cast<std::uint32_t>(at - packed_.begin());
        }
        if (hint < records.size() && records[hint] == key) return static_cast<std::uint32_t>(hint);
        if (table_.size() == 0)
            for (std::size_t r = 0; r < records.size(); ++r) table_.insert(records[r]);
        return table_.find(key);
    }

  private:
    bool allPacked_ = true;
    std::vector<std::uint64_t> packed_;  // while allPacked_: the records' packed keys
    TextTable table_;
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
    if (rules.codes) return rules.codes->count(normalised) != 0;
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
    // numbers the normalised values of the Unique fields, which the index
    // walks then compare without reading a record again.
    RecordPass pass;
    MarkRecordFailures(fields, recordsLevel, pass);
    for (std::size_t f = 0, u = 0; f < fields.size(); ++f) {
        if (fields[f].flags & ValidateUnique) MarkRepeatedValues(fields[f], f, u++, pass);
    }
    WriteInvalidSet(fields, pass);
}

std::vector<ValidationChecker::Rules> ValidationChecker::ReadAllRules() {
    std::vector<Rules> fields;
    for (const std::string& component : LevelKeys(store_, db_, FieldsDir())) {
        Rules rules;
        if (!ReadRules(component, rules) || rules.flags == 0) continue;
        if (rules.flags & ValidateList) {
            rules.codes.emplace();
            for (const std::string& code :
                 LevelKeys(store_, db_, FieldDef(component).add(FieldDefKey::ValidationList))) {
                rules.codes->insert(code.substr(1));
            }
        }
        fields.push_back(std::move(rules));
    }
    return fields;
}

// Unique: of the records listed under one term, those sharing a normalised
// value are marked, all but the first in key order. The values are those the
// pass over the records numbered; a record the index lists that the pass did
// not meet has none. The index is read in one walk: its terms, and inside
// each term level the records listed.
void ValidationChecker::MarkRepeatedValues(const Rules& rules, std::size_t field,
                                           std::size_t unique, RecordPass& pass) {
    const Key index = Key().add(TopIndexes).append(rules.component);
    std::string unused;
    if (!store_.StoreGet(db_, index, 0, unused) || store_.CurrentKind(db_) != EntryKind::Level) {
        return;
    }
    const std::vector<std::uint32_t>& ids = pass.valueIds[unique];
    // seenUnder[id] = the number of the last term under which the value was met.
    std::vector<std::uint32_t> seenUnder(pass.distinctValues[unique] + 1, 0);
    std::uint32_t termNumber = 0;
    bool inTerm = false;  // the walk is inside a term level
    std::size_t count = 0;
    std::string first;  // the first record listed under the term
    std::size_t hint = 0;
    // The record listed next under the term (number termNumber): the first
    // holder of its value stays, a later one is marked.
    auto take = [&](std::string_view key) {
        const std::uint32_t r = pass.find(key, hint);
        if (r == TextTable::None) return;
        hint = r + 1;
        if (ids[r] == 0) return;
        std::uint32_t& seen = seenUnder[ids[r]];
        if (seen == termNumber) {
            pass.at(r, field) |= ValidateUnique;
        } else {
            seen = termNumber;
        }
    };
    ChannelGuard terms(store_);
    store_.StoreOpenHere(db_, terms);
    store_.StoreWalk(terms, true, [&](const WalkEntry& e) {
        if (e.depth == 0) {
            inTerm = e.kind == EntryKind::Level;
            count = 0;
            hint = 0;
        } else if (e.depth == 1 && inTerm) {
            // Most terms list one record: it is looked up only when a second follows.
            if (count++ == 0) {
                first.assign(e.key);
            } else {
                if (count == 2) {
                    ++termNumber;
                    take(first);
                }
                take(e.key);
            }
        }
        return true;
    });
}

// List, Range and Must enter: one pass over the records with the tests field
// exit uses, so a whole-file check and a field check agree. The records are
// read in one walk: each record level, its values, and the lines of a value
// stored as lines. The normalised values of the Unique fields are numbered
// for MarkRepeatedValues.
void ValidationChecker::MarkRecordFailures(const std::vector<Rules>& fields, int recordsLevel,
                                           RecordPass& pass) {
    pass.fieldCount = fields.size();
    // The place of each field's numbers among the Unique fields, or -1.
    std::vector<int> uniqueSlot;
    std::vector<TextTable> numbering;
    for (const Rules& rules : fields) {
        uniqueSlot.push_back(-1);
        if (rules.flags & ValidateUnique) {
            uniqueSlot.back() = static_cast<int>(numbering.size());
            numbering.emplace_back();
        }
    }
    pass.valueIds.assign(numbering.size(), {});
    // The List results by value text, per field: list-validated fields hold
    // few distinct values. Bounded: emptied when full.
    constexpr std::size_t ListMemoLimit = 1024;
    std::vector<std::unordered_map<std::string, bool>> listed(fields.size());
    std::vector<FieldValue> got(fields.size());
    const std::string firstLine = Key().addWord(1).bytes();

    // The tests of the record whose values are in `got`.
    auto endRecord = [&](std::string_view record) {
        const std::size_t r = pass.records.size();
        pass.add(record);
        pass.bits.resize(pass.bits.size() + fields.size(), 0);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Rules& rules = fields[i];
            const FieldValue& v = got[i];
            if (uniqueSlot[i] >= 0) {
                const auto u = static_cast<std::size_t>(uniqueSlot[i]);
                std::uint32_t id = 0;
                if (v.present && !v.blank) {
                    const std::string n = NormaliseValue(rules.type, v.text, UniqueCapacity);
                    if (!n.empty()) id = numbering[u].insert(n) + 1;
                }
                pass.valueIds[u].push_back(id);
            }
            std::uint8_t bits = 0;
            if ((rules.flags & ValidateList) && !v.blank) {
                auto known = listed[i].find(v.text);
                if (known == listed[i].end()) {
                    if (listed[i].size() >= ListMemoLimit) listed[i].clear();
                    known = listed[i].emplace(v.text, ListTest(rules, v)).first;
                }
                if (!known->second) bits |= ValidateList;
            }
            if ((rules.flags & ValidateRange) && !RangeTest(rules, v)) bits |= ValidateRange;
            if ((rules.flags & ValidateMustEnter) && !MustEnterTest(rules, v)) {
                bits |= ValidateMustEnter;
            }
            pass.at(r, i) = bits;
        }
        for (FieldValue& v : got) {
            v.present = false;
            v.blank = true;
            v.text.clear();
        }
    };

    std::string record;       // the record being read
    bool inRecord = false;
    bool notALevel = false;   // a plain key among the records stopped the walk
    int lines = -1;           // the field whose lines are being read, or -1
    bool firstOfLines = false;
    store_.StoreSeekFirst(recordsLevel);
    store_.StoreWalk(recordsLevel, true, [&](const WalkEntry& e) {
        if (e.depth == 0) {
            if (inRecord) endRecord(record);
            if (e.kind != EntryKind::Level) {
                notALevel = true;
                inRecord = false;
                return false;
            }
            record.assign(e.key);
            inRecord = true;
            lines = -1;
        } else if (e.depth == 1) {
            lines = -1;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!SameKey(fields[i].component, e.key)) continue;
                FieldValue& v = got[i];
                v.present = true;
                if (e.kind == EntryKind::Level) {
                    // Blank until a first line (1) that is not empty comes.
                    v.blank = true;
                    v.text.clear();
                    lines = static_cast<int>(i);
                    firstOfLines = true;
                } else {
                    v.blank = e.value.empty();
                    v.text.assign(e.value);
                }
                break;
            }
        } else if (e.depth == 2 && lines >= 0) {
            FieldValue& v = got[static_cast<std::size_t>(lines)];
            if (firstOfLines) v.blank = e.key != firstLine || e.value.empty();
            firstOfLines = false;
            v.text.append(e.value);
        }
        return true;
    });
    if (inRecord) endRecord(record);
    // As stepping would: a plain key where a record level belongs is an error in the file.
    if (notALevel) {
        ChannelGuard values(store_);
        store_.StoreOpenHere(recordsLevel, values);
    }
    for (const auto& n : numbering)
        pass.distinctValues.push_back(static_cast<std::uint32_t>(n.size()));
}

// The marks go in as one put each, records in the order of their key bytes
// and, within a record, fields in the order of theirs.
void ValidationChecker::WriteInvalidSet(const std::vector<Rules>& fields, const RecordPass& pass) {
    if (std::all_of(pass.bits.begin(), pass.bits.end(), [](std::uint8_t b) { return b == 0; }))
        return;
    // The records came in key order: their bytes (length byte first) are in
    // order too unless a longer key comes before a shorter one; then they are sorted.
    std::vector<std::size_t> recordOrder(pass.records.size());
    bool inByteOrder = true;
    for (std::size_t r = 0; r < recordOrder.size(); ++r) {
        recordOrder[r] = r;
        if (r > 0 && pass.records[r].size() < pass.records[r - 1].size()) inByteOrder = false;
    }
    if (!inByteOrder) {
        std::sort(recordOrder.begin(), recordOrder.end(), [&](std::size_t a, std::size_t b) {
            return pass.records[a] < pass.records[b];
        });
    }
    std::vector<std::size_t> fieldOrder(fields.size());
    for (std::size_t f = 0; f < fieldOrder.size(); ++f) fieldOrder[f] = f;
    std::sort(fieldOrder.begin(), fieldOrder.end(), [&](std::size_t a, std::size_t b) {
        return fields[a].component < fields[b].component;
    });

    ChannelGuard invalid(store_);
    store_.StoreCreateLevel(db_, InvalidSet(), invalid);
    std::string key;
    for (const std::size_t r : recordOrder) {
        for (const std::size_t f : fieldOrder) {
            const std::uint8_t bits = pass.bits[r * pass.fieldCount + f];
            if (bits == 0) continue;
            key.assign(pass.records[r]).append(fields[f].component);
            store_.StorePut(invalid, key, std::string(1, static_cast<char>(bits)));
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
