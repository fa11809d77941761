// The field catalogue (RECORD): how field definitions are stored, the field
// type codes and the fixed groups of them that the rest of the program tests,
// the rules for field names, and the catalogue operations other modules call
// (find a field by name, give a field's name or type, number a new field).
//
// Definitions live in the level (3)(5) of a database, one child level per
// field keyed by its field key; fields are always offered in ascending key
// order, which is creation order. A definition that lacks its name or type is
// a damaged file and is reported through StoreEvents::errorInFile.
//
// A FieldKey is held as a key string: a length byte followed by the field's
// one component (field 2 is 02 01 02; at most 10 bytes). That is the form
// stored in SummarySpec values, layout items and compiled formulas; the
// store addresses the field with FieldKeyPath (the component alone).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "fields/formula.h"
#include "store/catalogue.h"
#include "store/keyed_store.h"
#include "store/key.h"
#include "store/store_events.h"

namespace vellumar {

// Keys of the field catalogue on a database's top level and inside (3).
struct FieldCatKey {
    static constexpr std::uint8_t Indexes = TopIndexes;       // top level: (1)(field key) per field
    static constexpr std::uint8_t Catalogue = TopFields;      // top level
    static constexpr std::uint8_t Counter = LevelCounterKey;  // (3)(0): field number counter
    static constexpr std::uint8_t Directory = ItemsKey;       // (3)(5): one level per field
    static constexpr std::uint8_t MustEnterList = 6;
    static constexpr std::uint8_t ListRuleList = 7;
};

// Keys inside one field's definition level (3)(5)(field key).
struct FieldDefKey {
    static constexpr std::uint8_t Name = 1;
    static constexpr std::uint8_t Type = 2;
    static constexpr std::uint8_t SortSpec = 4;
    static constexpr std::uint8_t Formula = 5;  // formula text, or the SummarySpec
    static constexpr std::uint8_t Code = 6;     // compiled formula
    static constexpr std::uint8_t ValidationFlags = 7;
    static constexpr std::uint8_t ValidationList = 9;
    static constexpr std::uint8_t RangeLimits = 10;
};

// FieldType codes: the five own kinds, then the linked (6..10) and copied
// (11..15) families of the same five kinds.
enum FieldTypeCode : std::uint8_t {
    TextField = 1,
    NumberField = 2,
    DateField = 3,
    CalculationField = 4,
    SummaryField = 5,
    LinkedText = 6,
    LinkedNumber = 7,
    LinkedDate = 8,
    LinkedCalculation = 9,
    LinkedSummary = 10,
    CopiedText = 11,
    CopiedNumber = 12,
    CopiedDate = 13,
    CopiedCalculation = 14,
    CopiedSummary = 15,
};

inline constexpr int FirstFieldType = 1;
inline constexpr int LastFieldType = 15;

// A fixed set of FieldType codes (0..15). Code outside 0..15 is in no group.
class TypeGroup {
  public:
    constexpr TypeGroup(std::initializer_list<int> codes) {
        for (int c : codes) bits_ = static_cast<std::uint16_t>(bits_ | (1u << c));
    }
    constexpr bool contains(int code) const {
        return code >= 0 && code <= LastFieldType && ((bits_ >> code) & 1u) != 0;
    }

  private:
    std::uint16_t bits_ = 0;
};

// Fields the user can type into or ditto.
inline constexpr TypeGroup EnterableTypes{1, 2, 3};
// Text values, indexed as words.
inline constexpr TypeGroup TextTypes{1, 11};
// Typing into one in Modify marks the record for recalculation.
inline constexpr TypeGroup NumberTypes{2, 12};
// Dates: checked when typed, indexed as dates.
inline constexpr TypeGroup DateTypes{3, 13};
// Indexed as numbers; exported as numbers.
inline constexpr TypeGroup IndexNumberTypes{2, 4, 12};
// Read as decimal numbers when a summary totals or averages them.
inline constexpr TypeGroup DecimalValueTypes{2, 4, 7, 9, 12, 14};
// Computed on display, never stored in records.
inline constexpr TypeGroup SummaryTypes{5, 10, 15};
// May always be named in a formula.
inline constexpr TypeGroup FormulaOperandTypes{2, 12, 15};
// May be named in a formula only when created before the formula's own field.
inline constexpr TypeGroup EarlierOperandTypes{4};
// May be totalled or averaged.
inline constexpr TypeGroup SummarizableTypes{2, 4};
// May be counted by a Count summary: every type but Summary.
inline constexpr TypeGroup CountableTypes{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Validation refused: "Validation cannot be used for calculation or summary fields."
inline constexpr TypeGroup ValidationRefused{4, 5, 6, 7, 8, 9, 10};
// Values checked by validation.
inline constexpr TypeGroup ValidatedTypes{1, 2, 3, 11, 12, 13};
// Candidates for the sort order.
inline constexpr TypeGroup SortableTypes{1, 2, 3, 4, 11, 12, 13, 15};
// Refused for sorting: "?  Summary fields cannot be used for sorting."
inline constexpr TypeGroup SortRefused{5, 6, 7, 8, 9, 10};
// May be given digits right of the decimal.
inline constexpr TypeGroup FormattableTypes{2, 4, 5, 7, 10, 12, 15};
// May head a sub-summary partition.
inline constexpr TypeGroup SubSummarySortTypes{1, 2, 3, 4};
// Have values in the records; swept when the field is deleted.
inline constexpr TypeGroup StoredValueTypes{1, 2, 3, 4, 11, 12, 13, 15};
// The Text kinds: default width 50; the only fields that may span several lines.
inline constexpr TypeGroup TextKindTypes{1, 6, 11};
// The Date kinds: default width 10.
inline constexpr TypeGroup DateKindTypes{3, 8, 13};
// The linked and the copied families.
inline constexpr TypeGroup LinkedTypes{6, 7, 8, 9, 10};
inline constexpr TypeGroup CopiedTypes{11, 12, 13, 14, 15};

// Width of a field placed without a width of its own: 50 for the Text kinds,
// 10 for the Date kinds, 15 for every other type.
int DefaultWidth(int fieldType);

// The type column text of the Define Fields list: "Text", "Number", "Date",
// or "=" for Calculation and Summary (the formula or summary text follows);
// linked and copied Calculation and Summary show "Number". Empty for an
// unknown code.
std::string_view TypeColumnText(int fieldType);
// "Linked from" for the linked family, "Copied from" for the copied one, else empty.
std::string_view FamilyText(int fieldType);

// Field names: the longest name and the comparison form.
inline constexpr std::size_t MaxFieldNameLength = 19;
// Comparison form of a name: letters upper case, digits kept, every other
// character a blank, runs of blanks one blank, no leading blank, one trailing
// blank dropped.
std::string NormalizeFieldName(std::string_view name);

// A field key string: length byte, then the one component.
using FieldKey = std::string;
inline constexpr std::size_t MaxFieldKeySize = 10;

// True when the bytes are a length byte followed by exactly one component
// and fit in 10 bytes.
bool IsFieldKey(std::string_view fieldKey);
// The key string of a one-component store key (component with its length byte).
FieldKey FieldKeyFromComponent(std::string_view component);
// The store key of a field (its component with the component's length byte).
// Requires IsFieldKey.
std::string FieldKeyPath(std::string_view fieldKey);

// The text shown for a summary over a field that no longer exists.
inline constexpr std::string_view DeletedFieldName = "(a deleted field)";

enum class SummaryKind : std::uint8_t { Total = 1, Average = 2, Count = 3 };

// Value of (5) of a Summary field: the kind byte, then the summarized
// field's key string ("Total of Age", Age being field 2: 01 02 01 02).
struct SummarySpec {
    SummaryKind kind = SummaryKind::Total;
    FieldKey field;

    std::string Encode() const;
    // Nothing when the bytes are not a kind 1..3 followed by a field key string.
    static std::optional<SummarySpec> Decode(std::string_view bytes);
};

// Value of (4) of a field in the sort order: direction, then the 1-based sort
// position as 16 bits, low byte first.
struct SortSpec {
    bool descending = false;
    std::uint16_t position = 0;

    std::string Encode() const;
    static std::optional<SortSpec> Decode(std::string_view bytes);
};

// Validation flags, value of (7).
enum ValidationFlag : std::uint8_t {
    ValidateUnique = 0x01,
    ValidateList = 0x02,
    ValidateRange = 0x04,
    ValidateMustEnter = 0x08,
};

// One field's definition as read from its level.
struct FieldDefinition {
    FieldKey key;
    std::string name;
    int type = 0;
    std::string formula;  // (5): formula text of a Calculation, SummarySpec bytes of a Summary
    std::string code;     // (6): compiled formula of a Calculation
    std::optional<SortSpec> sort;
    std::uint8_t validation = 0;
};

using FieldVisitor = std::function<void(const FieldDefinition&)>;

// The catalogue of the database open on channel `database` (normally 1).
class FieldCatalogue {
  public:
    FieldCatalogue(KeyedStore& store, StoreEvents& events, int database = DatabaseChannel);

    KeyedStore& store() { return store_; }
    StoreEvents& events() { return events_; }
    int database() const { return database_; }

    // True when some field's normalized name equals the candidate's.
    bool FieldNameTaken(std::string_view candidate);

    // The first field, in field order, of the database on `channel` whose
    // normalized name equals the typed name's and that a formula of field
    // `owner` may name: types in FormulaOperandTypes always, a Calculation
    // only when its key is smaller than `owner` or when `channel` is not this
    // catalogue's database. Nothing when there is none (also when a field of
    // that name exists but may not be named). `owner` is kHighestFieldKey for
    // a field not yet created.
    std::optional<FieldKey> FindFieldByName(int channel, std::string_view typedName,
                                            std::string_view owner);

    // Steps the field counter (3)(0) and gives the next field key. Numbers are
    // never reused.
    FieldKey NextFieldKey();

    // The stored name, or "(a deleted field)" when the key has no definition.
    std::string FieldName(std::string_view fieldKey);
    // The FieldType code; 0 when the key has no definition.
    int FieldType(std::string_view fieldKey);
    // True when the key has a definition.
    bool FieldExists(std::string_view fieldKey);
    // The whole definition, or nothing when the key has none.
    std::optional<FieldDefinition> ReadField(std::string_view fieldKey);

    // Visits every definition in field order (ascending key). Definitions
    // lacking a name or type are reported as damaged and skipped when the
    // user continues.
    void EachField(const FieldVisitor& visit);

    // Creates a field: takes the next key, writes its definition level with
    // name (trailing blanks removed, at most 19 characters) and type, and
    // creates its empty index level (1)(field key). Gives the new key.
    FieldKey CreateField(std::string_view name, int type);
    // Stores the formula text (removed when empty) and the compiled code of a Calculation.
    void SetFormula(std::string_view fieldKey, std::string_view text, std::string_view code);
    // Stores the SummarySpec of a Summary.
    void SetSummarySpec(std::string_view fieldKey, const SummarySpec& summary);

    // "Total of ", "Average of " or "Count of " followed by the summarized
    // field's name, or by "(a deleted field)" when it no longer exists.
    std::string SummaryDescription(const SummarySpec& summary);

  private:
    // Visits definitions of the database on `channel` until the visitor
    // returns false.
    void ForFields(int channel, const std::function<bool(const FieldDefinition&)>& visit);
    // Reads the definition level that is the current entry of `dirCh`.
    bool ReadCurrent(int dirCh, const std::string& component, FieldDefinition& out);
    std::string DefinitionPath(std::string_view fieldKey, std::uint8_t item) const;

    KeyedStore& store_;
    StoreEvents& events_;
    int database_;
};

// The catalogue as the formula compiler sees it: field names of the database
// on `channel` under the formula-owner rule.
class CatalogueFormulaNames : public FormulaNames {
  public:
    CatalogueFormulaNames(FieldCatalogue& catalogue, int channel = DatabaseChannel)
        : catalogue_(catalogue), channel_(channel) {}
    std::optional<std::string> FindFieldByName(std::string_view name,
                                               std::string_view owner) const override;

  private:
    FieldCatalogue& catalogue_;
    int channel_;
};

// One record's field values as the formula evaluator reads them, through a
// channel open on the record's level: a missing field has no value, a field
// stored as a level of lines reads as empty text.
class ChannelRecord : public FormulaRecord {
  public:
    ChannelRecord(KeyedStore& store, int channel) : store_(store), channel_(channel) {}
    std::optional<std::string> FieldValue(std::string_view fieldKey,
                                          std::size_t capacity) const override;

  private:
    KeyedStore& store_;
    int channel_;
};

}  // namespace vellumar
