// Export formats (EXPORT): the export types and their names, the columns of
// an export, and the writers of the four text formats (ASCII, dBASE II, DIF,
// Tollander) that turn a header, records and a trailer into bytes.
//
// Promises. Writers only append to `out`; the caller flushes it whenever it
// likes, so a record is never cut however wide it is. Every line ends with
// CR LF. Numbers follow the placement's width and digits; a number that does
// not fit is written empty (blanks in dBASE II), never as question marks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"
#include "platform/files.h"

namespace vellumar {

enum ExchangeType : int {
    OwnFormat = 0,
    AsciiFormat = 1,
    DBaseFormat = 2,
    DifFormat = 3,
    TollanderFormat = 4,
};
inline constexpr int ExchangeTypeCount = 5;

// "Vellumar", "ASCII", "dBASE II", "DIF", "Tollander", padded with blanks to
// 15 characters; a code outside 0..4 counts as 0.
std::string ExchangeTypeName(int type);
// ".vel", ".asc", ".dbf", ".dif", ".td".
std::string_view ExportExtension(int type);
// ".db", ".asc", ".dbf", ".dif", ".td".
std::string_view ImportExtension(int type);

// The most records a dBASE II file can count.
inline constexpr std::uint32_t DBaseMaxRecords = 65535;
// The most columns a dBASE II file describes.
inline constexpr std::size_t DBaseMaxColumns = 32;
inline constexpr std::size_t DBaseHeaderSize = 521;

// One column of an export.
struct ExportColumn {
    int type = TextField;  // the field's type; Text when placed with digits -1
    FieldKey field;
    int digits = 0;
    std::string name;  // cut to 10 characters
    int width = 0;     // item width x height, at most 255
    bool Numeric() const { return type == NumberField || type == CalculationField; }
};

// A column's value in one record: the pieces of its text in order, one for a
// stored value and more for a long text stored as a level of pieces; none
// when it has no value. The pieces point into bytes kept by whoever read the
// record, until the record is written.
using ExportValue = std::span<const std::string_view>;

// A numeric value as ASCII and DIF write it (tollander false): formatted to
// the column's width and digits with cutting allowed, then only the digits,
// the first "." and a "-" before the first digit kept. The Tollander form
// keeps every "-", "." and digit.
std::string ExportNumber(const ExportColumn& column, std::string_view value, bool tollander);
// A numeric value as dBASE II writes it: right-aligned in exactly the
// column's width with its digits and no commas; blanks when it does not fit
// or is empty.
std::string DBaseNumber(const ExportColumn& column, std::string_view value);
// The 11-byte name of a dBASE II field descriptor.
std::string DBaseFieldName(std::string_view name);
// The two bytes of a dBASE II record count (low byte first, 65535 at most).
std::string DBaseCount(std::uint32_t count);

class FormatWriter {
  public:
    virtual ~FormatWriter() = default;
    // `setCount` is the number of records of the set being exported.
    virtual void Header(const std::vector<ExportColumn>& columns, std::uint32_t setCount,
                        const Date& today) = 0;
    // `values` holds one value per column.
    virtual void Record(const std::vector<ExportColumn>& columns,
                        std::span<const ExportValue> values) = 0;
    virtual void Trailer() = 0;
    // Bytes produced and not yet taken by the caller.
    std::string out;
};

// The writer of a text format (types 1 to 4); nothing for another type.
std::unique_ptr<FormatWriter> MakeFormatWriter(int type);

}  // namespace vellumar
