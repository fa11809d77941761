// The checks of field values against their rules and the invalid set (20).
#include <map>
#include <random>
#include <set>

#include "layouts/layout_model.h"
#include "store/index_terms.h"
#include "validation/validation_fixture.h"

namespace vellumar::test {
namespace {

// These tests drive the validation checker through the fixture's database and compare its answers
// with the marks stored under (20, record, field), one byte of rule bits each. A test stores rules
// on its fields, adds records, and then runs a field, record, import or whole-file check. Marks
// are read back through Bits, which gives -1 for no mark, and InvalidRecords. Unique also depends
// on the field index, so a stored value and its index entries must change together unless a test
// wants them to disagree.
class CheckingTest : public ValidationTest {
  protected:
    FieldKey name = fields.CreateField("Name", TextField);
    FieldKey amount = fields.CreateField("Amount", NumberField);
    FieldKey code = fields.CreateField("Code", TextField);
    FieldKey when = fields.CreateField("When", DateField);

    // Removes a record the way the record commands do.
    void Remove(const std::string& record) {
        // The order matters: the release runs while the record and its index entries are still
        // there, and UnindexRecord gets only the record key, so it must run before the stored
        // values go.
        checker.ReleaseUniqueOfRecord(record);
        UnindexRecord(db.store, db.events, DatabaseChannel, record);
        db.store.StoreDelete(DatabaseChannel, Key().add(5).append(record));
        checker.ForgetInvalid(record);
    }

    bool Check(const std::string& record, const FieldKey& field, std::uint8_t& kind) {
        // The table tests expect an empty message from a passing value, so text from an earlier
        // check must not remain here.
        message.clear();
        return checker.CheckField(record, field, kind);
    }
};

// Smith and SMITH count as one value, so the record checked second is refused. The failed check
// already stores the mark, and the override leaves the same mark in place.
TEST_F(CheckingTest, DuplicateRefusedByUniqueThenOverriddenIsInTheInvalidSet) {
    SetFlags(name, ValidateUnique);
    std::uint8_t kind = 0;
    const std::string first = AddRecord({{name, "Smith"}});
    EXPECT_TRUE(Check(first, name, kind));
    const std::string second = AddRecord({{name, "SMITH"}});
    EXPECT_FALSE(Check(second, name, kind));
    EXPECT_EQ(kind, ValidateUnique);
    EXPECT_EQ(message, "This field is invalid.  Its value should be unique.");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(checker.ValidationFailureField, name);
    EXPECT_EQ(Bits(second, name), ValidateUnique);

    EXPECT_EQ(checker.OverrideCommand(second), "Validation overridden.");
    EXPECT_EQ(InvalidRecords(), std::vector<std::string>{second});
    EXPECT_EQ(Bits(second, name), ValidateUnique);

    // Correcting the value removes the mark, the record level and (20).
    Change(second, name, "Jones");
    EXPECT_TRUE(Check(second, name, kind));
    EXPECT_FALSE(db.Exists(K({20})));
}

// The whole value decides, not its words. Without case, punctuation and extra blanks, "ann  lee!"
// equals "Ann Lee" and "LEE ANN" equals "Lee, Ann", while "Ann" and "Smith" pass although both are
// words of stored names.
TEST_F(CheckingTest, UniqueComparesWholeNormalisedValues) {
    SetFlags(name, ValidateUnique);
    AddRecord({{name, "Ann Lee"}});
    AddRecord({{name, "Ann Smith"}});
    AddRecord({{name, "Lee, Ann"}});
    struct Case {
        const char* value;
        bool passes;
    } cases[] = {{"ann  lee!", false},    {"LEE ANN", false}, {"Ann", true},
                 {"Ann Lee Smith", true}, {"Smith", true},    {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string record = NextSerial(db.store, db.events, DatabaseChannel);
        // Each case uses a new record that stays out of the index, so it cannot count as a
        // duplicate for a later case.
        Store(record, name, c.value);  // typed, not yet indexed
        std::uint8_t kind = 0;
        EXPECT_EQ(Check(record, name, kind), c.passes);
    }
}

// OverrideCommand acts on the failure held in ValidationFailureKind and ValidationFailureField,
// which a newer failure replaces. Must enter on code fails first and Unique on name second, so
// only name may be marked.
TEST_F(CheckingTest, OverrideRecordsTheRuleThatFailedLast) {
    SetFlags(code, ValidateMustEnter);
    SetFlags(name, ValidateUnique);
    LayoutModel layout(fields);
    layout.OpenCurrentItems();
    ASSERT_TRUE(layout.PlaceField(code, 2, 1, true));
    AddRecord({{name, "Smith"}, {code, "a"}});
    const std::string record = AddRecord({{name, "Smith"}});

    // A record-level failure first (Must enter), then a Unique failure on field exit.
    EXPECT_FALSE(checker.CheckRecord(record));
    EXPECT_EQ(checker.ValidationFailureKind, ValidateMustEnter);
    EXPECT_EQ(checker.ValidationFailureField, code);
    Store(record, code, "b");
    std::uint8_t kind = 0;
    EXPECT_FALSE(Check(record, name, kind));
    // The field check has already marked name. With (20) deleted, the marks found below can only
    // come from OverrideCommand.
    db.store.StoreDelete(DatabaseChannel, K({20}));

    checker.OverrideCommand(record);
    EXPECT_EQ(Bits(record, name), ValidateUnique);
    EXPECT_EQ(Bits(record, code), -1);
}

// The failing rules are joined as bits, but the message comes from the first, with List ahead of
// Range and Must enter. 50 is neither the listed 5 nor within 1 to 10, so it gets List and Range;
// 7 is within the limits and gets List alone. An empty value fails Must enter only, whereas abc,
// which is no number, fails all three.
TEST_F(CheckingTest, FieldFailuresAreAllMarkedAndTheFirstReported) {
    SetFlags(amount, ValidateList | ValidateRange | ValidateMustEnter);
    rules.AddListItem(amount, "5");
    rules.SetRangeLimit(amount, 1, "1");
    rules.SetRangeLimit(amount, 2, "10");
    struct Case {
        const char* value;
        bool passes;
        int bits;
        const char* reason;
    } cases[] = {
        {"5", true, -1, ""},
        {"50", false, ValidateList | ValidateRange, "Its value should be in the validation list."},
        {"7", false, ValidateList, "Its value should be in the validation list."},
        {"", false, ValidateMustEnter, "It should contain a value."},
        {"abc", false, ValidateList | ValidateRange | ValidateMustEnter,
         "Its value should be in the validation list."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string record = AddRecord({{amount, c.value}});
        std::uint8_t kind = 0;
        EXPECT_EQ(Check(record, amount, kind), c.passes);
        EXPECT_EQ(Bits(record, amount), c.bits);
        EXPECT_EQ(message, c.passes ? "" : std::string("This field is invalid.  ") + c.reason);
    }
}

// With only a smallest value set, nothing is too large. Limits compare as numbers: 10 passes a
// limit of 9, although as text "10" sorts before "9". Blanks alone count as no value and pass.
TEST_F(CheckingTest, RangeCompareTermsAndLimitsMayBeOneSided) {
    SetFlags(amount, ValidateRange);
    rules.SetRangeLimit(amount, 1, "9");
    struct Case {
        const char* value;
        bool passes;
    } cases[] = {{"9", true}, {"10", true}, {"8.5", false}, {"-20", false}, {"   ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint8_t kind = 0;
        EXPECT_EQ(Check(AddRecord({{amount, c.value}}), amount, kind), c.passes);
    }
}

// Limits are inclusive and compared by value, so 10.0 passes as 10 while 10.001 and 0.999 fall
// just outside. 12/31/85 and 12/31/1985 are the same day, and both meet the upper limit.
TEST_F(CheckingTest, BothLimitsOfARangeAreValidValues) {
    SetFlags(amount, ValidateRange);
    rules.SetRangeLimit(amount, 1, "1");
    rules.SetRangeLimit(amount, 2, "10");
    SetFlags(when, ValidateRange);
    rules.SetRangeLimit(when, 1, "1/1/85");
    rules.SetRangeLimit(when, 2, "12/31/85");
    struct Case {
        FieldKey field;
        const char* value;
        bool passes;
    } cases[] = {
        {amount, "1", true},          {amount, "10", true},         {amount, "10.0", true},
        {amount, "10.001", false},    {amount, "0.999", false},     {when, "12/31/85", true},
        {when, "12/31/1985", true},   {when, "1/1/85", true},       {when, "1/1/86", false},
        {when, "12/31/84", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint8_t kind = 0;
        EXPECT_EQ(Check(AddRecord({{c.field, c.value}}), c.field, kind), c.passes);
    }
}

TEST_F(CheckingTest, MultiLineValueIsReadAsItsLines) {
    SetFlags(name, ValidateMustEnter);
    const std::string record = AddRecord({});
    const Key value = Key().add(5).append(record).append(FieldKeyPath(name));
    db.store.StorePut(DatabaseChannel, Key(value).addWord(2), "later");
    std::uint8_t kind = 0;
    // The first line is missing: blank.
    EXPECT_FALSE(Check(record, name, kind));
    db.store.StorePut(DatabaseChannel, Key(value).addWord(1), "Hello");
    EXPECT_TRUE(Check(record, name, kind));
    EXPECT_EQ(Bits(record, name), -1);
}

// Of several records with one value, the first in key order is unmarked and the later ones are
// marked. When that holder goes, the next record takes its place and loses its mark.
TEST_F(CheckingTest, RemovingTheFirstHolderReleasesTheNextOne) {
    SetFlags(name, ValidateUnique);
    const std::string a = AddRecord({{name, "Smith"}});
    const std::string b = AddRecord({{name, "smith"}});
    const std::string c = AddRecord({{name, "Smith"}});
    checker.RevalidateAll();
    EXPECT_EQ(InvalidRecords(), (std::vector<std::string>{b, c}));

    // c leaves: a still holds the value, b stays marked.
    Remove(c);
    EXPECT_EQ(InvalidRecords(), std::vector<std::string>{b});

    // a leaves: b takes its place and (20) goes.
    Remove(a);
    EXPECT_FALSE(db.Exists(K({20})));
    std::uint8_t kind = 0;
    EXPECT_TRUE(Check(b, name, kind));
}

// ReleaseUnique gets the old field values and the record they came from, and frees a value only if
// that record no longer holds it. While a still has Smith, b stays marked; once a holds Jones, b
// is the only Smith.
TEST_F(CheckingTest, ChangingAValueReleasesItButRetypingItDoesNot) {
    SetFlags(name, ValidateUnique);
    const std::string a = AddRecord({{name, "Smith"}});
    const std::string b = AddRecord({{name, "Smith"}});
    checker.RevalidateAll();
    ASSERT_EQ(Bits(b, name), ValidateUnique);

    // The old copy of a's changed field, as Modify saves it.
    db.store.StorePut(DatabaseChannel, K({2, 7, 1}), "Smith");
    int old = 0;
    db.store.OpenLevelNew(DatabaseChannel, K({2, 7}), old);
    checker.ReleaseUnique(old, a);  // a still holds Smith
    EXPECT_EQ(Bits(b, name), ValidateUnique);

    Change(a, name, "Jones");
    checker.ReleaseUnique(old, a);
    db.store.CloseChannel(old);
    EXPECT_EQ(Bits(b, name), -1);
}

// MustEnterOnLayout is true while the Must enter fields all have a place on the layout. It is true
// with no such field, false once code has the rule without a place, and true again after code is
// placed.
TEST_F(CheckingTest, MustEnterFieldMissingFromLayoutBlocksAddAndModify) {
    LayoutModel layout(fields);
    layout.OpenCurrentItems();
    ASSERT_TRUE(layout.PlaceField(name, 2, 1, true));
    EXPECT_TRUE(checker.MustEnterOnLayout());

    rules.StoreFlags(code, ValidateMustEnter);
    db.store.StoreMark(DatabaseChannel, Catalogue(6, code));
    EXPECT_FALSE(checker.MustEnterOnLayout());

    ASSERT_TRUE(layout.PlaceField(code, 3, 1, true));
    EXPECT_TRUE(checker.MustEnterOnLayout());
    EXPECT_FALSE(db.Exists(K({254})));
}

// Unlike a field check, CheckRecord stores no mark on failure: it recolours the field, moves the
// cursor there and leaves marking to OverrideCommand. A failure already marked no longer stops the
// record, and filling in the value lets the next check remove the mark.
TEST_F(CheckingTest, CheckRecordStopsAtAMissingValueUntilOverridden) {
    SetFlags(code, ValidateMustEnter);
    LayoutModel layout(fields);
    layout.OpenCurrentItems();
    ASSERT_TRUE(layout.PlaceField(code, 2, 1, true));
    std::vector<std::pair<int, bool>> coloured;
    int cursorLine = 0;
    checker.hooks.recolourField = [&](const PlacedItem& p, bool invalid) {
        coloured.emplace_back(p.position.line, invalid);
    };
    checker.hooks.cursorToField = [&](const PlacedItem& p) { cursorLine = p.position.line; };

    const std::string record = AddRecord({{name, "x"}});
    EXPECT_FALSE(checker.CheckRecord(record));
    EXPECT_EQ(message, "This field is invalid.  It should contain a value.");
    EXPECT_EQ(cursorLine, 2);
    EXPECT_EQ(coloured, (std::vector<std::pair<int, bool>>{{2, true}}));
    EXPECT_EQ(Bits(record, code), -1);

    checker.OverrideCommand(record);
    EXPECT_EQ(Bits(record, code), ValidateMustEnter);
    EXPECT_TRUE(checker.CheckRecord(record));

    Store(record, code, "filled");
    EXPECT_TRUE(checker.CheckRecord(record));
    EXPECT_EQ(coloured.back(), std::make_pair(2, false));
    EXPECT_FALSE(db.Exists(K({20})));
}

// The import check marks failures itself, without an override. The record bad repeats Smith and
// has 500 against a largest value of 100, so both its fields are marked. The empty record fails
// Must enter only, since a blank passes Unique and Range.
TEST_F(CheckingTest, ImportedRecordMarksEveryFailingRule) {
    SetFlags(name, ValidateUnique | ValidateMustEnter);
    SetFlags(amount, ValidateRange);
    rules.SetRangeLimit(amount, 2, "100");
    LayoutModel layout(fields);
    layout.OpenCurrentItems();
    ASSERT_TRUE(layout.PlaceField(name, 2, 1, true));
    ASSERT_TRUE(layout.PlaceField(amount, 3, 1, true));
    AddRecord({{name, "Smith"}});
    const std::string ok = AddRecord({{name, "Jones"}, {amount, "5"}});
    const std::string bad = AddRecord({{name, "Smith"}, {amount, "500"}});
    const std::string empty = AddRecord({});

    EXPECT_TRUE(checker.CheckImportedRecord(ok));
    EXPECT_FALSE(checker.CheckImportedRecord(bad));
    EXPECT_FALSE(checker.CheckImportedRecord(empty));
    EXPECT_EQ(Bits(bad, name), ValidateUnique);
    EXPECT_EQ(Bits(bad, amount), ValidateRange);
    EXPECT_EQ(Bits(empty, name), ValidateMustEnter);
    EXPECT_EQ(Bits(empty, amount), -1);
    EXPECT_EQ(InvalidRecords(), (std::vector<std::string>{bad, empty}));
}

// The second record repeats Ann Lee, and its 7 is not listed. Bob's 300 is listed but above 100.
// The fourth has no name. "Lee Ann" differs from "Ann Lee" by word order, and its blank amount
// passes. The last repeats Ann Lee, whose first holder stays unmarked.
TEST_F(CheckingTest, RevalidateAllAgreesWithTheFieldChecks) {
    SetFlags(name, ValidateUnique | ValidateMustEnter);
    SetFlags(amount, ValidateList | ValidateRange);
    rules.AddListItem(amount, "1");
    rules.AddListItem(amount, "2");
    rules.AddListItem(amount, "300");
    rules.SetRangeLimit(amount, 2, "100");
    // Catalogue 6 goes with Must enter and 7 with List. The entries are written by hand to agree
    // with the flags above.
    db.store.StoreMark(DatabaseChannel, Catalogue(6, name));
    db.store.StoreMark(DatabaseChannel, Catalogue(7, amount));
    const std::vector<std::vector<std::pair<FieldKey, std::string>>> records = {
        {{name, "Ann Lee"}, {amount, "1"}}, {{name, "ann  lee"}, {amount, "7"}},
        {{name, "Bob"}, {amount, "300"}},   {{amount, "2"}},
        {{name, "Lee Ann"}, {amount, ""}},  {{name, "Ann Lee"}, {amount, "2"}},
    };
    std::vector<std::string> keysOf;
    for (const auto& values : records) keysOf.push_back(AddRecord(values));
    // Someone left a stale mark: the whole-file check rebuilds the set.
    checker.MarkInvalid(keysOf[0], code, ValidateList);

    checker.RevalidateAll();
    const std::vector<int> nameBits = {-1, ValidateUnique, -1, ValidateMustEnter,
                                       -1, ValidateUnique};
    const std::vector<int> amountBits = {-1, ValidateList, ValidateRange, -1, -1, -1};
    for (std::size_t i = 0; i < keysOf.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bits(keysOf[i], name), nameBits[i]);
        EXPECT_EQ(Bits(keysOf[i], amount), amountBits[i]);
        EXPECT_EQ(Bits(keysOf[i], code), -1);
    }
    EXPECT_FALSE(db.Exists(K({253})));
    EXPECT_FALSE(db.Exists(K({254})));
}

// A value split over lines must equal the same text stored whole: "Ann " and "Lee" match b's "Ann
// Lee". Record d shares the first line, yet "Ann Leeds" is another value. Since a comes first, b
// and c are marked.
TEST_F(CheckingTest, RevalidateAllComparesValuesStoredAsLines) {
    SetFlags(name, ValidateUnique);
    auto asLines = [&](const std::string& record, const std::vector<std::string>& lines) {
        UnindexRecord(db.store, db.events, DatabaseChannel, record);
        const Key value = Key().add(5).append(record).append(FieldKeyPath(name));
        for (std::size_t i = 0; i < lines.size(); ++i)
            db.store.StorePut(DatabaseChannel, Key(value).addWord(static_cast<std::uint16_t>(i + 1)),
                              lines[i]);
        IndexRecord(db.store, db.events, DatabaseChannel, record);
    };
    const std::string a = AddRecord({});
    const std::string b = AddRecord({{name, "Ann Lee"}});
    const std::string c = AddRecord({});
    const std::string d = AddRecord({});
    asLines(a, {"Ann ", "Lee"});
    asLines(c, {"Ann ", "Lee"});
    asLines(d, {"Ann ", "Leeds"});
    checker.RevalidateAll();
    EXPECT_EQ(InvalidRecords(), (std::vector<std::string>{b, c}));
}

// The whole-file check against a plain reading of its rules on a few hundred
// records of mixed values (repeats, lines, blanks, long values, missing and
// unindexed values, an index entry of a record that is gone): Unique by a
// walk of each field index that reads every listed record from the store and
// keeps, per term, the first holder of each normalised value; List, Range
// and Must enter as the field checks find them.
TEST_F(CheckingTest, RevalidateAllMatchesAPlainReadingOfTheRules) {
    SetFlags(name, ValidateUnique | ValidateMustEnter);
    SetFlags(amount, ValidateUnique | ValidateList | ValidateRange);
    SetFlags(code, ValidateList | ValidateMustEnter);
    SetFlags(when, ValidateUnique | ValidateRange);
    for (const char* item : {"1", "2", "10", "-5"}) rules.AddListItem(amount, item);
    for (const char* item : {"Red", "Big Apple", "o'neil"}) rules.AddListItem(code, item);
    rules.SetRangeLimit(amount, 1, "-5");
    rules.SetRangeLimit(amount, 2, "50");
    rules.SetRangeLimit(when, 1, "1/1/80");
    db.store.StoreMark(DatabaseChannel, Catalogue(6, name));
    db.store.StoreMark(DatabaseChannel, Catalogue(6, code));
    db.store.StoreMark(DatabaseChannel, Catalogue(7, amount));
    db.store.StoreMark(DatabaseChannel, Catalogue(7, code));

    // Twelve words: normalised, the values below differ only past 59 characters.
    std::string longText = "ember";
    for (int i = 0; i < 11; ++i) longText += " ember";
    const std::vector<std::vector<std::string>> choices = {
        {"Ann Lee", "ann  lee!", "LEE ANN", "Lee", "", "   ", "Bob", "o'neil", "<ann>",
         longText + " a", longText + " b", "R\xE9my", "3.14", "3,14"},
        {"1", "01", "1.0", "2", "10", "-5", "-5.0", "51", "", "x", "1,000", "1..2", "7"},
        {"red", "RED", "Big apple", "big  apple", "blue", "", "o'neil", "O'Neil"},
        {"7/4/85", "07/04/1985", "1/1/79", "12/31/99", "7/4", "", "1/2/2001"},
    };
    const FieldKey byField[4] = {name, amount, code, when};
    // The fixed seed gives the same records on each run, as the standard defines the output of
    // mt19937.
    std::mt19937 rng(1987);
    std::vector<std::string> records;
    for (int r = 0; r < 300; ++r) {
        std::vector<std::pair<FieldKey, std::string>> values;
        for (int f = 0; f < 4; ++f) {
            if (rng() % 6 == 0) continue;  // no value
            values.push_back({byField[f], choices[f][rng() % choices[f].size()]});
        }
        records.push_back(AddRecord(values));
        if (r % 17 == 3) {  // a name stored as lines
            UnindexRecord(db.store, db.events, DatabaseChannel, records.back());
            const Key value = Key().add(5).append(records.back()).append(FieldKeyPath(name));
            // The delete keeps a whole value from staying beside the lines. Record 3 gets "Ann "
            // and "Lee"; record 20 gets an empty first line followed by "Lee".
            db.store.StoreDelete(DatabaseChannel, value);
            db.store.StorePut(DatabaseChannel, Key(value).addWord(1), r % 2 ? "Ann " : "");
            db.store.StorePut(DatabaseChannel, Key(value).addWord(2), "Lee");
            IndexRecord(db.store, db.events, DatabaseChannel, records.back());
        }
        // This applies to records 5, 34, 63 and so on. A name they had before is still what the
        // index lists, so index and store disagree.
        if (r % 29 == 5) Store(records.back(), name, "Ann Lee");  // value left out of the index
    }
    // A record whose key is no serial: longer than the serial after it.
    const std::string odd("\x02\x01\x00", 3);
    db.store.StorePut(DatabaseChannel, Key().add(5).append(odd).level(), {});
    Store(odd, name, "Ann Lee");
    Store(odd, amount, "51");
    IndexRecord(db.store, db.events, DatabaseChannel, odd);
    records.push_back(odd);
    // The index lists a record that is gone.
    const std::string gone = AddRecord({{name, "Ann Lee"}});
    // Only the record is deleted, so its index entries stay. The walk below still meets its key
    // but finds no value to compare.
    db.store.StoreDelete(DatabaseChannel, Key().add(5).append(gone));

    // Every mark of (20), as (record, field component) -> bits.
    auto marks = [&] {
        std::map<std::pair<std::string, std::string>, int> out;
        if (!db.Exists(K({20}))) return out;
        for (const std::string& record : db.Keys(K({20})))
            for (const std::string& field : db.Keys(Key().add(20).append(record)))
                out[{record, field}] = static_cast<std::uint8_t>(
                    db.Get(Key().add(20).append(record).append(field))[0]);
        return out;
    };

    std::uint8_t kind = 0;
    // These checks write to (20), and nothing clears it before RevalidateAll, so the final
    // comparison also requires that run to replace their marks.
    for (const std::string& record : records)
        for (const FieldKey& field : byField) checker.CheckField(record, field, kind);
    std::map<std::pair<std::string, std::string>, int> expected;
    // Unique is masked out because the index walk below works it out separately. Bits 3 (Unique
    // and List) become 2, while a mark of Unique alone gives no entry.
    for (const auto& [at, bits] : marks())
        if (bits & ~ValidateUnique) expected[at] = bits & ~ValidateUnique;
    for (const FieldKey& field : {name, amount, when}) {
        const std::string component = FieldKeyPath(field);
        const int type = field == name ? TextField : field == amount ? NumberField : DateField;
        const std::string index = Key().add(1).append(component);
        for (const std::string& term : db.Keys(index)) {
            const std::vector<std::string> listed = db.Keys(Key(index).append(term));
            if (listed.size() < 2) continue;
            std::set<std::string> seen;
            for (const std::string& record : listed) {
                const FieldValue v = ReadFieldValue(
                    db.store, DatabaseChannel, Key().add(5).append(record).append(component));
                if (v.blank) continue;
                const std::string normalised = NormaliseValue(type, v.text, 60);
                // insert reports false for a value already seen under this term, so the first
                // holder in key order stays unmarked. A record met again under another term just
                // gets the same bit, and operator[] starts a missing entry at 0.
                if (!normalised.empty() && !seen.insert(normalised).second)
                    expected[{record, component}] |= ValidateUnique;
            }
        }
    }
    std::size_t uniqueMarks = 0;
    for (const auto& [at, bits] : expected) uniqueMarks += (bits & ValidateUnique) != 0;
    // With few duplicates, the comparison would say little about Unique.
    ASSERT_GT(uniqueMarks, 50u);

    checker.RevalidateAll();
    EXPECT_EQ(marks(), expected);
}

// Key 0x7F under (5) holds a string where a record level is expected. The run must end in Abort
// with one file error and, although both empty records break Must enter, leave no partial set of
// marks.
TEST_F(CheckingTest, RevalidateAllStopsAtARecordThatIsNoLevel) {
    SetFlags(name, ValidateMustEnter);
    AddRecord({});
    db.store.StorePut(DatabaseChannel, Key().add(5).add(0x7F), "not a record");
    AddRecord({});
    EXPECT_THROW(checker.RevalidateAll(), Abort);
    EXPECT_EQ(db.events.fileErrors, 1);
    EXPECT_FALSE(db.Exists(K({20})));
}

// Marks are bits joined per record and field, and a level disappears with its last mark. Record a
// starts with 1 | 2 = 3 on name, and clearing Unique leaves 2; b had Unique alone and drops out.
// Removing the mark on amount then empties (20).
TEST_F(CheckingTest, ClearingBitsKeepsTheSetExact) {
    const std::string a = AddRecord({});
    const std::string b = AddRecord({});
    checker.MarkInvalid(a, name, ValidateUnique | ValidateList);
    checker.MarkInvalid(a, amount, ValidateRange);
    checker.MarkInvalid(b, name, ValidateUnique);
    EXPECT_TRUE(checker.IsMarkedInvalid(a, name, ValidateList));
    EXPECT_FALSE(checker.IsMarkedInvalid(a, amount, ValidateList));

    checker.ClearFieldMarks(name, ValidateUnique);
    EXPECT_EQ(Bits(a, name), ValidateList);
    EXPECT_EQ(InvalidRecords(), std::vector<std::string>{a});

    checker.ClearInvalidBits(a, name, ValidateList);
    EXPECT_EQ(Bits(a, name), -1);
    EXPECT_EQ(Bits(a, amount), ValidateRange);
    checker.ForgetField(amount);
    EXPECT_FALSE(db.Exists(K({20})));
}

}  // namespace
}  // namespace vellumar::test
