// The field editor in the browse loop: refusals, the validation check on
// leaving a field, and Undo in Modify mode.
#include <gtest/gtest.h>

#include "records_fixture.h"

namespace vellumar::browsetest {
namespace {

class FieldEditing : public RecordsFixture {
  protected:
    void SetUp() override {
        name = AddField("Name", TextField);
        age = AddField("Age", NumberField);
        StandardLayout();
        ann = AddRecord({{name, "Ann"}, {age, "41"}});
    }
    FieldKey name;
    FieldKey age;
    std::string ann;
};

TEST_F(FieldEditing, RefusalsChangeNothing) {
    struct Case {
        const char* script;
        std::string_view message;
        bool beep;
    };
    const Case cases[] = {
        {"x", TypeInBrowseMessage, false},
        {"{Del}", TypeInBrowseMessage, false},
        {"{F2}m{Enter}{Ctrl+Left}x", NotModifiableMessage, true},  // on the label
        {"{F2}m{Enter}{Down}{Down}{Down}x", NotModifiableMessage, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Earlier scripts may have sounded tones already, so the count before the run is the base
        // for the comparison.
        const int tones = console.toneCount();
        RunScript(c.script);
        EXPECT_EQ(MessageText(Last(), c.message), c.message);
        EXPECT_EQ(console.toneCount() > tones, c.beep);
        EXPECT_EQ(Value(ann, name), "Ann");
        EXPECT_EQ(Value(ann, age), "41");
    }
}

TEST_F(FieldEditing, TypedValueIsStoredShownAndIndexedAfterModify) {
    // Insert mode puts "Jo " in front of "Ann"; overtyping would have replaced those three
    // letters.
    RunScript("{F2}m{Enter}{Ins}Jo {Esc}");
    // The insert state is held in the fixture's keys object, so it is put back by hand.
    keys.InsertMode = false;
    EXPECT_EQ(Value(ann, name), "Jo Ann");
    EXPECT_TRUE(Indexed(name, "Jo", ann));
    EXPECT_TRUE(Indexed(name, "Ann", ann));
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
    EXPECT_EQ(Cells(Last(), 2, 21, 6), "Jo Ann");
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(FieldEditing, UniqueFailureHighlightsAndHoldsTheCursor) {
    const std::string bob = AddRecord({{name, "Bob"}, {age, "7"}});
    // The rule is written straight into the field's definition, after both records were added
    // without it.
    db.store.StorePut(DatabaseChannel,
                      Key()
                          .add(TopFields)
                          .add(ItemsKey)
                          .append(FieldKeyPath(name))
                          .add(FieldDefKey::ValidationFlags),
                      std::string(1, static_cast<char>(ValidateUnique)));
    // On Bob's page: overtype with Ann and leave with Tab.
    RunScript("{PgDn}{F2}m{Enter}Ann{Tab}");
    const std::string reason = std::string(InvalidFieldMessage) + "Its value should be unique.";
    EXPECT_EQ(MessageText(Last(), reason), reason);
    // The refused value is stored all the same; the mark, the highlight and the held cursor are
    // what show the failure.
    EXPECT_EQ(Value(bob, name), "Ann");
    EXPECT_EQ(Attrs(Last(), 3, 20, 50), Fill(50, InvalidAttribute(FieldAttribute, true)));
    EXPECT_EQ(console.frames.back().cursorRow, 3);  // the cursor stays in the field
    EXPECT_TRUE(checker.IsMarkedInvalid(bob, name, ValidateUnique));

    // Correcting the value clears the mark and the highlight.
    RunScript("{PgDn}{F2}m{Enter}Ann{Tab}{Home}Bo {Tab}");
    // Three typed characters cover the three of "Ann", and the final blank is kept in the value.
    EXPECT_EQ(Value(bob, name), "Bo ");
    EXPECT_FALSE(checker.IsMarkedInvalid(bob, name, ValidateUnique));
    EXPECT_EQ(Attrs(Last(), 3, 20, 50), Fill(50, FieldAttribute));
}

TEST_F(FieldEditing, UndoTogglesBetweenTheFirstAndTheLatestValue) {
    struct Case {
        int undos;
        const char* value;
    };
    // An odd number of undos ends on the old value and an even number on the typed one.
    for (const Case c : {Case{1, "Ann"}, Case{2, "Bob"}, Case{3, "Ann"}}) {
        SCOPED_TRACE(c.undos);
        std::string script = "{F2}m{Enter}Bob";
        for (int i = 0; i < c.undos; ++i) script += "{F2}u{Enter}";
        RunScript(script);
        EXPECT_EQ(Value(ann, name), c.value);
        EXPECT_EQ(Cells(Last(), 2, 21, 3), c.value);
        // The old value is put back directly, since a case may end with "Bob" stored and the next
        // must start from "Ann".
        db.store.StorePut(DatabaseChannel,
                          Key().add(TopRecords).append(ann).append(FieldKeyPath(name)), "Ann");
    }
}

TEST_F(FieldEditing, UndoOnLayoutTextRefuses) {
    RunScript("{F2}m{Enter}{Ctrl+Left}{F2}u{Enter}");
    const std::string_view message =
        "Position the cursor within a modifiable field before selecting Undo.";
    EXPECT_EQ(MessageText(Last(), message), message);
    EXPECT_EQ(Value(ann, name), "Ann");
}

}  // namespace
}  // namespace vellumar::browsetest
