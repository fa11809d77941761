// Export of a whole database into a SQLite database, the way out for a
// database that outgrows the format.
//
// The SQLite file holds two tables. "records": one row per record in key
// order (creation order; the row id counts from 1), one column per field
// with stored values (every type but the summaries), named by the field's
// name and typed by its kind: TEXT for texts, REAL for numbers and
// calculations, dates as ISO 8601 text (YYYY-MM-DD, the year as the user
// wrote it). A value that is not a number or a valid calendar date is kept
// as it is, as TEXT; a field without a value is NULL. A long text is written
// whole, its pieces or lines joined, a hard return as a line feed. "fields":
// one row per field definition in field order, with its type, formula or
// summary, sort place and validation flags, and the records column that
// holds its values. Every text is UTF-8.
//
// Promises. The destination appears only when the whole export succeeded
// (it is written beside it and renamed over it), so a failure never leaves
// half a file, nor removes an earlier one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fields/field_catalogue.h"
#include "store/keyed_store.h"

namespace vellumar {

// The ISO 8601 form of a date as typed (month, day, year separated by
// non-digits), or nothing when the text is not one valid calendar date.
std::optional<std::string> IsoDate(std::string_view typed);
// The number a stored number text stands for, or nothing when it is none.
std::optional<double> StoredNumber(std::string_view text);

struct SqliteExportResult {
    bool ok = false;
    std::uint32_t records = 0;
    std::string message;  // why it failed
};

// Writes the database open on `database` to the SQLite file at hostPath.
// `progress` (when set) is told the records done and the records in all.
SqliteExportResult ExportToSqlite(
    FieldCatalogue& fields, const std::string& hostPath,
    const std::function<void(std::uint32_t done, std::uint32_t total)>& progress = {});

}  // namespace vellumar
