// Change propagation tables (TRIGGER). Three tables under the level (15) of
// the database tell browsing what to do when a field's value changes in the
// current record, without examining every formula on every keystroke:
//   (15)(6)(R)(C)  calculation C must be computed again when R changes, R
//                  being named in C's formula directly or through the
//                  calculations C uses; R = (255) for formulas that name no
//                  field (and the calculations that depend on them);
//   (15)(9)(S)(Σ)  summary Σ summarizes field S;
//   (15)(5)(C)(P)  calculation C is placed on the current layout at item
//                  position P (first rows only).
// Each table is emptied and rebuilt as a whole; the entries carry no values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"

namespace vellumar {

// Keys of the propagation level (15).
struct PropagationKey {
    static constexpr std::uint8_t Level = 15;      // on the database's top level
    static constexpr std::uint8_t Placements = 5;  // (15)(5)
    static constexpr std::uint8_t Formulas = 6;    // (15)(6)
    static constexpr std::uint8_t Summaries = 9;   // (15)(9)
    static constexpr std::uint8_t Scratch = 254;   // (15)(254): work list of the closure
    static constexpr std::uint8_t Constant = 255;  // R of formulas that name no field
};

// The field key strings a compiled formula pushes with opcode 5, in code
// order (repeats kept). Reading stops at the first byte that is not a whole
// instruction, so damaged code yields the references before the damage.
std::vector<FieldKey> FormulaFieldReferences(std::string_view code);

class PropagationTables {
  public:
    explicit PropagationTables(FieldCatalogue& fields);

    // Rebuilds (15)(6) from the compiled formulas of every Calculation and
    // closes it transitively through the scratch level (15)(254), which is
    // removed afterwards.
    void BuildFormulaTable();
    // Rebuilds (15)(9) from the SummarySpec of every Summary.
    void BuildSummaryTable();
    // Rebuilds (15)(5) from the item rows of the current layout (the layout
    // key in (2)(1)): every first row of a Calculation placement that carries
    // no further text after its field key. A current layout that does not
    // exist leaves the table empty. A table that holds just that already is
    // not written again.
    void BuildPlacementTable();

    // After the field definitions may have changed (leaving Define Fields):
    // rebuilds the formula and the summary tables.
    void RebuildFieldTables();
    // When a database is taken up for browsing: builds the formula and the
    // summary table each when it is missing.
    void BuildMissingTables();

  private:
    std::string TableKey(std::uint8_t table) const;
    std::vector<std::string> PlacementMarks();
    bool PlacementTableHolds(const std::vector<std::string>& marks);

    FieldCatalogue& fields_;
    KeyedStore& store_;
};

}  // namespace vellumar
