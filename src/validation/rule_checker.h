// Validation checking (USEVALID): applies the rules stored with each field
// (Unique, List, Range, Must enter) to record values and keeps the invalid
// set (20) of the database: (20)(record)(field) = one byte, the rule bits the
// field's value breaks, in the layout of the validation flags.
//
// Promises. The invalid set is kept exact: a field entry whose bits become 0
// is deleted, then the record's level when it is empty, then (20) when it is
// empty. Unique tests look up candidates in the field index under the
// value's first term, never by a walk of all records. Failures are marks,
// messages and highlighting, never errors; a missing definition that must
// exist is reported through StoreEvents::errorInFile.
//
// Keys. A record key is its one component with the length byte (as
// NextSerial gives it); a field key is the FieldKey string of record.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"
#include "store/keyed_store.h"
#include "store/store_events.h"

namespace vellumar {

// The reasons, after "This field is invalid.  ", by rule bit.
inline constexpr std::string_view InvalidFieldMessage = "This field is invalid.  ";
std::string_view FailureReason(std::uint8_t ruleBit);

// The attribute of a field shown as invalid: the nibbles swapped on a colour
// display, (attribute AND 8) OR 0x70 on a monochrome one.
std::uint8_t InvertedAttribute(std::uint8_t attribute, bool colour);

// What the checks need from the screen that shows the record.
struct ValidationHooks {
    // Sets the browse loop's pending message.
    std::function<void(std::string_view)> pendingMessage;
    std::function<void()> beep;
    // Recolours every line of the field placed by the item (row index 1):
    // inverted when invalid, the item's own attribute otherwise.
    std::function<void(const PlacedItem& item, bool invalid)> recolourField;
    // Puts the cursor on the first line and column of the field.
    std::function<void(const PlacedItem& item)> cursorToField;
};

// A record's stored value of one field, as the rules see it.
struct FieldValue {
    bool present = false;  // the record has an entry for the field
    bool blank = true;     // empty, or lines whose first line is missing or empty
    std::string text;      // the value, or its lines joined in key order
};

// Reads field `fieldComponent` of the record level open on recordChannel.
FieldValue ReadFieldValue(KeyedStore& store, int recordChannel, const std::string& fieldComponent);

class ValidationChecker {
  public:
    ValidationChecker(KeyedStore& store, StoreEvents& events, int database = DatabaseChannel);

    ValidationHooks hooks;

    // The rule bit and field of the failure being reported; Override records them.
    std::uint8_t ValidationFailureKind = 0;
    FieldKey ValidationFailureField;

    // Runs the field's rules on the record's value, in the order List, Range,
    // Unique, Must enter: a passing rule clears its bit in (20), a failing
    // one sets it. On a failure: failureKind and ValidationFailureKind := the
    // first failing bit, ValidationFailureField := the field, the pending
    // message "This field is invalid.  " + its reason, a beep; false. A field
    // without rules passes.
    bool CheckField(const std::string& recordKey, const FieldKey& field, std::uint8_t& failureKind);

    // The record-level Must enter check, field by field in key order, of the
    // must-enter fields placed on the current layout (row index 1, type 1, 2
    // or 3). A passing field has its Must enter bit cleared and is recoloured
    // normal; a failing one that was overridden before (marked with Must
    // enter) passes; the first other failure sets the failure (kind 8, the
    // field), puts the cursor on the field, recolours it inverted, sets the
    // message "This field is invalid.  It should contain a value.", beeps and
    // gives false.
    bool CheckRecord(const std::string& recordKey);

    // True when every must-enter field of (3)(6) is placed on the current
    // layout by an item of row index 1 with type 1, 2, 3, 11, 12 or 13.
    bool MustEnterOnLayout();

    // Checks an imported record against the rules of every field placed on
    // the current layout (row index 1, types 1, 2, 3, 11, 12, 13): Unique,
    // List and Range when the record has a value, Must enter always. Every
    // failing rule is marked; false when any failed (the record stays).
    bool CheckImportedRecord(const std::string& recordKey);

    // Rebuilds (20) from the present rules and records: Unique through the
    // field indexes (of records sharing a normalised value the first in key
    // order stays valid), List, Range and Must enter by the same tests as
    // CheckField.
    void RevalidateAll();

    // (20)(record)(field) := old bits OR bits, creating the levels.
    void MarkInvalid(const std::string& recordKey, const FieldKey& field, std::uint8_t bits);
    // Clears the bits of an existing mark; a mark left 0 is deleted, then
    // the record's level when empty, then (20) when empty.
    void ClearInvalidBits(const std::string& recordKey, const FieldKey& field, std::uint8_t bits);
    // Deletes the record's marks (and (20) when it becomes empty).
    void ForgetInvalid(const std::string& recordKey);
    // True when the record's mark for the field has any of the bits.
    bool IsMarkedInvalid(const std::string& recordKey, const FieldKey& field, std::uint8_t bits);
    // The record's mark for the field, 0 when there is none.
    std::uint8_t InvalidBits(const std::string& recordKey, const FieldKey& field);
    // Clears the bits from the field's mark in every record of (20).
    void ClearFieldMarks(const FieldKey& field, std::uint8_t bits);
    // The record keys of (20), in key order.
    std::vector<std::string> InvalidRecords();

    // Before a record's values change (Modify): for each field of the old
    // copy (a level of (field) = value entries open on oldValues) that has
    // the Unique rule, whose old value was not blank, for which the record is
    // not marked Unique-invalid and whose value really changes: when every
    // other record holding the old normalised value is marked Unique-invalid,
    // the first of them in key order becomes valid.
    void ReleaseUnique(int oldValues, const std::string& recordKey);
    // The same for a record about to be removed (every value leaves).
    void ReleaseUniqueOfRecord(const std::string& recordKey);

    // Removes a deleted field from (3)(6), (3)(7) (each level removed when
    // empty) and from every record's marks in (20).
    void ForgetField(const FieldKey& field);

    // Override: records the failure being reported,
    // MarkInvalid(record, ValidationFailureField, ValidationFailureKind), and
    // gives the message "Validation overridden.". Nothing is marked when no
    // failure is pending.
    std::string OverrideCommand(const std::string& recordKey);

  private:
    struct Rules;
    struct RecordPass;
    // The steps of RevalidateAll.
    std::vector<Rules> ReadAllRules();
    void MarkRecordFailures(const std::vector<Rules>& fields, int recordsLevel, RecordPass& pass);
    void MarkRepeatedValues(const Rules& rules, std::size_t field, std::size_t unique,
                            RecordPass& pass);
    void WriteInvalidSet(const std::vector<Rules>& fields, const RecordPass& pass);
    bool ReadRules(const std::string& fieldComponent, Rules& rules);
    bool ListTest(const Rules& rules, const FieldValue& value);
    bool RangeTest(const Rules& rules, const FieldValue& value);
    bool UniqueTest(const Rules& rules, const std::string& recordKey, const FieldValue& value);
    bool MustEnterTest(const Rules& rules, const FieldValue& value);
    // The records other than `except` whose value of the field normalises
    // (Unique capacity) like `text`, found through the field index.
    std::vector<std::string> Holders(const Rules& rules, const std::string& text,
                                     const std::string& except);
    void ReleaseValue(const Rules& rules, const std::string& recordKey, const FieldValue& old);
    FieldValue ReadRecordValue(const std::string& recordKey, const std::string& fieldComponent);
    std::vector<PlacedItem> CurrentLayoutItems();
    void Fail(std::uint8_t bit, const FieldKey& field);

    KeyedStore& store_;
    StoreEvents& events_;
    int db_;
};

}  // namespace vellumar
