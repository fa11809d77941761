/*
 * Moves field values between store levels and memory, and computes the calculated ones. A field's
 * value is either one plain entry or a level of pieces: ReadPieces flattens both forms into a
 * list, while CopyFieldEntry keeps the form and hands a level to CopyLevelEntries, which calls
 * itself for sub-levels. CalculationCodes collects key and code pairs once, so that
 * RecalculateRecord can run them on one record after another without going back to the catalogue.
 * The functions work on channels the caller has opened, and their lookups move the position of
 * those channels.
 */
#include "interchange/record_values.h"

#include <utility>

#include "fields/formula.h"
#include "fields/number_format.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

std::vector<std::string> ReadPieces(KeyedStore& store, int recordChannel, const FieldKey& field) {
    std::vector<std::string> pieces;
    if (!IsFieldKey(field)) return pieces;
    std::string value;
    if (!store.StoreGet(recordChannel, FieldKeyPath(field), MaxValueLength, value)) return pieces;
    // CurrentKind speaks of the entry the lookup above stopped on, and StoreOpenHere opens that
    // same entry, so nothing may move recordChannel in between.
    if (store.CurrentKind(recordChannel) == EntryKind::Level) {
        ChannelGuard lines(store);
        store.StoreOpenHere(recordChannel, lines);
        std::string key;
        store.StoreSeekFirst(lines);
        while (store.StoreNext(lines, MaxKeyLength, key, MaxValueLength, value))
            if (!value.empty()) pieces.push_back(value);
    } else if (!value.empty()) {
        pieces.push_back(std::move(value));
    }
    return pieces;
}

void CopyLevelEntries(KeyedStore& store, int from, int to) {
    std::string key, value;
    // Works on the key and value of the last read and on the entry `from` stands on, so it must
    // run before the next StoreNext.
    auto copy = [&] {
        if (store.CurrentKind(from) == EntryKind::Level) {
            ChannelGuard inner(store);
            store.StoreOpenHere(from, inner);
            ChannelGuard target(store);
            store.StoreCreateLevel(to, key, target);
            CopyLevelEntries(store, inner, target);
        } else {
            store.StorePut(to, key, value);
        }
    };
    // Levels such as (3) and (4) hold a counter (0), which StoreSeekFirst
    // would report as damage: start from a lookup of (0) instead, which
    // leaves the channel on it or on the gap before the first entry.
    key = Key().add(0);
    if (store.StoreGet(from, key, MaxValueLength, value)) copy();
    while (store.StoreNext(from, MaxKeyLength, key, MaxValueLength, value)) copy();
}

void CopyFieldEntry(KeyedStore& store, int fromRecord, int toRecord, const FieldKey& field) {
    if (!IsFieldKey(field)) return;
    const std::string path = FieldKeyPath(field);
    std::string value;
    // Without a source entry the target is left as it is: a value already there is not removed.
    if (!store.StoreGet(fromRecord, path, MaxValueLength, value)) return;
    if (store.CurrentKind(fromRecord) == EntryKind::Level) {
        ChannelGuard lines(store);
        store.StoreOpenHere(fromRecord, lines);
        ChannelGuard target(store);
        store.StoreCreateLevel(toRecord, path, target);
        CopyLevelEntries(store, lines, target);
    } else {
        store.StorePut(toRecord, path, value);
    }
}

std::string RecordCountValue(std::uint32_t count) {
    // The zero fill supplies the unused first byte. A count of 300 (0x012C) gives the bytes 0,
    // 0x2C, 1, 0, 0.
    std::string value(5, '\0');
    for (int i = 0; i < 4; ++i) value[1 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    return value;
}

void WriteRecordCount(KeyedStore& store, int dbChannel, std::uint32_t count) {
    store.StorePut(dbChannel, Key().add(TopSettings).add(SettingRecordCount), RecordCountValue(count));
}

Calculations CalculationCodes(FieldCatalogue& fields) {
    Calculations calculations;
    fields.EachField([&](const FieldDefinition& def) {
        if (def.type == CalculationField) calculations.emplace_back(def.key, def.code);
    });
    return calculations;
}

void RecalculateRecord(KeyedStore& store, const Calculations& calculations, int recordChannel) {
    const ChannelRecord record(store, recordChannel);
    for (const auto& [field, code] : calculations) {
        // A formula that yields no value is treated like an empty result, so the result of an
        // earlier computation does not linger in the record.
        const std::string result = EvaluateFormula(code, record, kNumberCapacity).value_or("");
        const std::string path = FieldKeyPath(field);
        if (result.empty())
            store.StoreDelete(recordChannel, path);
        else
            store.StorePut(recordChannel, path, result);
    }
}

}  // namespace vellumar
