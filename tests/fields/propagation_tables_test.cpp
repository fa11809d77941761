// Change propagation tables: direct and transitive formula dependencies,
// constant formulas, summaries, and when the tables are rebuilt.
#include "fields/propagation_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fields/formula.h"
#include "fields/field_catalogue.h"
#include "support/test_database.h"
#include "store/key.h"

namespace vellumar {
namespace {

// Creates small field catalogues in an in-memory database, has the propagation tables built from
// them and reads the stored key levels back. A formula goes through the compiler into the
// catalogue, the builder turns the stored code into entries, and Keys() lists one level for
// comparison. Under (15)(6) the next component is an operand and below it stand the calculations
// to recompute; (15)(9) does the same for summaries. Expected values rely on fields being numbered
// from 1 in order of creation, so adding or moving a field in a test shifts its numbers.
std::string FK(int n) {
    return std::string{'\x02', '\x01', static_cast<char>(n)};
}

// A one-component key (component with its length byte) of a one-byte number.
std::string C(int n) {
    // Keys() returns components with their length byte, so expected values are built through Key
    // as well.
    return Key().add(static_cast<std::uint8_t>(n)).bytes();
}

std::string Table(int table) {
    return Key().add(15).add(static_cast<std::uint8_t>(table)).bytes();
}

std::string Under(int table, int r) {
    return Key().add(15).add(static_cast<std::uint8_t>(table)).add(static_cast<std::uint8_t>(r));
}

using Keys = std::vector<std::string>;

class PropagationTest : public ::testing::Test {
  protected:
    // Creates a Calculation with the formula compiled against the catalogue.
    FieldKey Calculation(const char* name, const char* formula) {
        // The field is created first because the compiler takes its key.
        const FieldKey key = fields.CreateField(name, CalculationField);
        CompiledFormula f = CompileFormula(formula, kFormulaCodeCapacity, key, names);
        // An ASSERT cannot be used here, since it returns without a value; a bad formula is
        // reported and the helper goes on.
        EXPECT_TRUE(f.ok) << formula << ": " << f.message;
        fields.SetFormula(key, formula, f.code);
        return key;
    }

    // Declaration order matters: fields refers to db, and names and tables refer to fields.
    testing::TestDatabase db;
    FieldCatalogue fields{db.store, db.events};
    CatalogueFormulaNames names{fields};
    PropagationTables tables{fields};
};

TEST(FormulaFieldReferences, ReadsEveryInstruction) {
    // A*2 + B, then a foreign field, then A again: 05 A 04 <8> 02 05 B 00 06 s k 00 05 A 00.
    std::string code = std::string("\x05\x02\x01\x01", 4) + '\x04' + std::string(8, '\0') + '\x02' +
                       std::string("\x05\x02\x01\x02", 4) + '\x00' +
                       std::string("\x06\x01X\x02\x01\x09", 6) + '\x00' +
                       std::string("\x05\x02\x01\x01", 4) + '\x00';
    // References come in code order with repeats kept, so A appears twice. The foreign field's key
    // ends in 09, yet FK(9) is not listed.
    EXPECT_EQ(FormulaFieldReferences(code), (Keys{FK(1), FK(2), FK(1)}));
    // Damage stops the reading: an unknown opcode, or a key cut short.
    EXPECT_EQ(FormulaFieldReferences(std::string("\x05\x02\x01\x03\x09\x05\x02\x01\x04", 9)),
              (Keys{FK(3)}));
    // The length byte promises two bytes and one follows, so the partial key is dropped.
    EXPECT_EQ(FormulaFieldReferences(std::string("\x05\x02\x01", 3)), Keys{});
    // Opcode 04 needs eight bytes and gets two. The explicit length keeps the zero bytes in the
    // string.
    EXPECT_EQ(FormulaFieldReferences(std::string("\x04\x00\x00", 3)), Keys{});
}

TEST_F(PropagationTest, ChainIsClosedTransitively) {
    fields.CreateField("A", NumberField);   // 1
    Calculation("B", "A*2");                // 2
    Calculation("C", "B+1");                // 3
    fields.CreateField("Note", TextField);  // 4: named by no formula
    tables.BuildFormulaTable();

    // C and Note have no dependents, so neither 3 nor 4 appears as an operand.
    EXPECT_EQ(db.Keys(Table(6)), (Keys{C(1), C(2)}));
    // C names B alone, but a change of A reaches it through B.
    EXPECT_EQ(db.Keys(Under(6, 1)), (Keys{C(2), C(3)}));
    EXPECT_EQ(db.Keys(Under(6, 2)), (Keys{C(3)}));
    EXPECT_FALSE(db.Exists(Under(6, 4)));
    EXPECT_FALSE(db.Exists(Table(254)));
}

TEST_F(PropagationTest, ClosureFollowsSeveralBranches) {
    fields.CreateField("A", NumberField);  // 1
    fields.CreateField("N", NumberField);  // 2
    Calculation("B", "A*2");               // 3
    Calculation("D", "N+B");               // 4
    Calculation("E", "D*B");               // 5
    Calculation("F", "N-1");               // 6
    Calculation("G", "F+E");               // 7
    tables.BuildFormulaTable();

    // A reaches B directly, D and E through B, and G through E. F depends on N alone and stays
    // out.
    EXPECT_EQ(db.Keys(Under(6, 1)), (Keys{C(3), C(4), C(5), C(7)}));
    // G is reached through both F and E but is listed once.
    EXPECT_EQ(db.Keys(Under(6, 2)), (Keys{C(4), C(5), C(6), C(7)}));
    EXPECT_EQ(db.Keys(Under(6, 3)), (Keys{C(4), C(5), C(7)}));
    EXPECT_EQ(db.Keys(Under(6, 6)), (Keys{C(7)}));
    EXPECT_EQ(db.Keys(Table(6)), (Keys{C(1), C(2), C(3), C(4), C(5), C(6)}));
}

TEST_F(PropagationTest, LongChainAcrossManyBlocks) {
    // A, then C1 = A+1 and each Ck = C(k-1)+1: every calculation depends on A.
    constexpr int kChain = 30;
    fields.CreateField("A", NumberField);
    std::string previous = "A";
    for (int k = 1; k <= kChain; ++k) {
        const std::string name = "C" + std::to_string(k);
        Calculation(name.c_str(), (previous + "+1").c_str());
        previous = name;
    }
    tables.BuildFormulaTable();
    Keys all;
    // A is field 1, so Ck is field k + 1.
    for (int k = 1; k <= kChain; ++k) all.push_back(C(k + 1));
    EXPECT_EQ(db.Keys(Under(6, 1)), all);
    // Field 21 is C20. Its dependents are C21 to C30, fields 22 to 31, and all[20] is field 22.
    EXPECT_EQ(db.Keys(Under(6, 21)), Keys(all.begin() + 20, all.end()));
    EXPECT_FALSE(db.Exists(Under(6, kChain + 1)));
    EXPECT_FALSE(db.Exists(Table(254)));
    // The build must give back the channels it opens; Keys() closes its own.
    EXPECT_EQ(db.store.ChannelsInUse(), 0);
}

TEST_F(PropagationTest, ConstantFormulasAreListedUnder255) {
    fields.CreateField("A", NumberField);  // 1
    Calculation("K", "3*4");               // 2
    Calculation("L", "K+A");               // 3
    Calculation("M", "7");                 // 4
    tables.BuildFormulaTable();

    // L names a field, yet it is listed here too because it depends on the constant K.
    EXPECT_EQ(db.Keys(Under(6, 255)), (Keys{C(2), C(3), C(4)}));
    EXPECT_EQ(db.Keys(Under(6, 1)), (Keys{C(3)}));
    EXPECT_EQ(db.Keys(Under(6, 2)), (Keys{C(3)}));
}

TEST_F(PropagationTest, CalculationWithoutCodeIsLeftOut) {
    fields.CreateField("A", NumberField);
    fields.CreateField("Empty", CalculationField);
    tables.BuildFormulaTable();
    // Without stored code the field is not even listed under 255, which would show up at this
    // level.
    EXPECT_EQ(db.Keys(Table(6)), Keys{});
}

TEST_F(PropagationTest, RebuildReplacesTheOldTable) {
    fields.CreateField("A", NumberField);        // 1
    fields.CreateField("N", NumberField);        // 2
    const FieldKey b = Calculation("B", "A*2");  // 3
    tables.BuildFormulaTable();
    EXPECT_EQ(db.Keys(Table(6)), (Keys{C(1)}));

    CompiledFormula f = CompileFormula("N", kFormulaCodeCapacity, b, names);
    ASSERT_TRUE(f.ok);
    fields.SetFormula(b, "N", f.code);
    tables.RebuildFieldTables();
    // A rebuild that merely added entries would leave operand 1 beside 2.
    EXPECT_EQ(db.Keys(Table(6)), (Keys{C(2)}));
    EXPECT_EQ(db.Keys(Under(6, 2)), (Keys{C(3)}));
}

TEST_F(PropagationTest, SummaryOverACalculationIsReachedFromItsOperands) {
    const FieldKey a = fields.CreateField("A", NumberField);             // 1
    const FieldKey b = Calculation("B", "A*2");                          // 2
    const FieldKey total = fields.CreateField("Total B", SummaryField);  // 3
    fields.SetSummarySpec(total, {SummaryKind::Total, b});
    const FieldKey count = fields.CreateField("Count A", SummaryField);  // 4
    fields.SetSummarySpec(count, {SummaryKind::Count, a});
    const FieldKey gone = fields.CreateField("Over gone", SummaryField);  // 5
    // No field 99 exists; the summary is still entered under the key it names.
    fields.SetSummarySpec(gone, {SummaryKind::Count, FK(99)});
    tables.RebuildFieldTables();

    EXPECT_EQ(db.Keys(Table(9)), (Keys{C(1), C(2), C(99)}));
    // Table 9 holds direct operands: the total over B is not repeated under A, although B depends
    // on A.
    EXPECT_EQ(db.Keys(Under(9, 1)), (Keys{C(4)}));
    EXPECT_EQ(db.Keys(Under(9, 2)), (Keys{C(3)}));
    // Changing A recomputes B, whose summary is found under B.
    EXPECT_EQ(db.Keys(Under(6, 1)), (Keys{C(2)}));
}

TEST_F(PropagationTest, MissingTablesAreBuiltOnlyWhenMissing) {
    fields.CreateField("A", NumberField);
    Calculation("B", "A+1");
    tables.BuildMissingTables();
    EXPECT_EQ(db.Keys(Table(6)), (Keys{C(1)}));
    // No summary is defined here, yet the table must exist after the build.
    EXPECT_TRUE(db.Exists(Table(9)));

    // Present tables are kept as they are.
    db.store.StoreMark(DatabaseChannel, testing::K({15, 6, 7, 8}));
    tables.BuildMissingTables();
    // No formula yields the planted entry 7, so a rebuild would have removed it.
    EXPECT_EQ(db.Keys(Table(6)), (Keys{C(1), C(7)}));
}

}  // namespace
}  // namespace vellumar
