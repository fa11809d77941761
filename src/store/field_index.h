// Field indexes: every field has its level (1)(field key) in which each term
// of the field's values is a level (term)/ of (record key) marks, one per
// record whose value yields the term. These operations keep the indexes in
// step with the records (5)(record key)(field key) = value.
//
// Promises. After IndexRecord a record's every term is marked; after
// UnindexRecord none is, and a term level that lost its last record is gone.
// A field without its index level (1)(F) or without its type (3)(5)(F)(2) is
// reported as "Error in file" (StoreEvents::errorInFile); when the user goes
// on, that field is passed over and the others are still brought up to date.
// A term longer than a key component (63 bytes, a number of very many digits)
// is filed under its first 63 bytes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/keyed_store.h"
#include "store/store_events.h"
#include "store/index_terms.h"

namespace vellumar {

// Scratch level of UpdateRecordIndex inside (1).
inline constexpr std::uint8_t IndexScratchKey = 254;

// The lines of a value stored as a level (line number keys), handed to the
// term reader in key order. The channel must stay open while reading.
class LevelPieces : public TermPieces {
  public:
    LevelPieces(KeyedStore& store, int channel);
    bool nextPiece(std::string& piece) override;

  private:
    KeyedStore& store_;
    int channel_;
};

// Reads the field's type code from (3)(5)(F)(2) through a channel on (3)(5);
// false when the definition or its type is missing.
bool ReadFieldType(KeyedStore& store, int fieldsChannel, const std::string& fieldKey, int& type);

// The term as one key component (cut to 63 bytes).
std::string TermComponent(const std::string& term);

// Index maintenance for many records in a row (an import, a re-index): it
// keeps its channels on (3)(5) and (1) open and remembers each field's type
// once checked, so it must not outlive a change of the field definitions.
// The free functions below use a fresh one per call.
class RecordIndexer {
  public:
    RecordIndexer(KeyedStore& store, StoreEvents& events, int dbChannel);
    ~RecordIndexer();
    RecordIndexer(const RecordIndexer&) = delete;
    RecordIndexer& operator=(const RecordIndexer&) = delete;

    void IndexRecord(const std::string& recordKey);
    // IndexRecord of the record whose level was just opened on recordChannel
    // (the channel still before its first entry; it is moved). The marks are
    // the same, put in the same order.
    void IndexRecordAt(int recordChannel, const std::string& recordKey);
    void UnindexRecord(const std::string& recordKey);
    void UpdateRecordIndex(int oldChannel, const std::string& recordKey);

  private:
    // A value of the record read by readValues: its field key and its text
    // (for a value stored as a level, its lines joined), both in valueText_.
    struct ReadValue {
        std::size_t field, fieldSize, text, textSize;
    };

    bool fieldType(std::string_view field, int& type);
    void changeRecord(const std::string& record, bool add);
    void changeValues(int values, const std::string& record, bool add);
    void readValues(int values);
    void collectTerms(int type, std::string_view text);
    void addTerm(std::string_view field, std::string_view term, const std::string& record);
    void removeTerm(std::string_view field, std::string_view term, const std::string& record);

    KeyedStore& store_;
    StoreEvents& events_;
    int db_;
    int fields_ = 0;
    int index_ = 0;
    int records_ = 0;      // on (5), once more than one record was changed
    int recordsSeen_ = 0;
    std::vector<std::pair<std::string, int>> types_;
    std::size_t typeNext_ = 0;  // where fieldType starts looking
    std::string key_;  // scratch for the keys of marks
    // Scratch of one record: its values, and the terms of one of them as key
    // components one after another.
    std::vector<ReadValue> values_;
    std::string valueText_;
    std::string terms_;
    TermReader reader_;
};

// Adds the terms of every field value of record R (one component) to the
// field indexes of the database channel.
void IndexRecord(KeyedStore& store, StoreEvents& events, int dbChannel,
                 const std::string& recordKey);

// Removes the terms of every field value of record R from the field indexes,
// deleting term levels that are left empty.
void UnindexRecord(KeyedStore& store, StoreEvents& events, int dbChannel,
                   const std::string& recordKey);

// Brings the indexes of record R from the values of the old copy (a level of
// (field key) = value entries open on oldChannel; an empty entry stands for a
// field that had no value) to the record's present values. Only the fields
// present in the old copy are looked at; terms both values share are left
// alone. Uses the scratch level (1)(254), which is gone afterwards.
void UpdateRecordIndex(KeyedStore& store, StoreEvents& events, int dbChannel, int oldChannel,
                       const std::string& recordKey);

}  // namespace vellumar
