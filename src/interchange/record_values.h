// Record helpers shared by export and import: a field's value with its
// pieces, entry-by-entry copies of levels, the record count setting, and the
// computation of a record's calculation fields.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fields/field_catalogue.h"
#include "store/keyed_store.h"

namespace vellumar {

// The value of the field in the record level open on recordChannel: the
// stored value, or the pieces of a value stored as a level, in key order.
// Empty when the field has no value.
std::vector<std::string> ReadPieces(KeyedStore& store, int recordChannel, const FieldKey& field);

// Copies every entry of the level open on `from` into the level open on
// `to`, sub-levels included.
void CopyLevelEntries(KeyedStore& store, int from, int to);

// Copies the field's entry (a value, or a level of pieces) from one record
// level to another; nothing when the source has none.
void CopyFieldEntry(KeyedStore& store, int fromRecord, int toRecord, const FieldKey& field);

// The value of the record count setting (2)(4): one unused byte, then the
// count as 32 bits, low byte first.
std::string RecordCountValue(std::uint32_t count);
void WriteRecordCount(KeyedStore& store, int dbChannel, std::uint32_t count);

// The Calculation fields with their compiled formulas, in field order.
using Calculations = std::vector<std::pair<FieldKey, std::string>>;
Calculations CalculationCodes(FieldCatalogue& fields);

// Computes every Calculation field of the record open on recordChannel from
// its values, storing each result (an empty one removes the value).
void RecalculateRecord(KeyedStore& store, const Calculations& calculations, int recordChannel);

}  // namespace vellumar
