// The date check of typed dates, and what a Date field does with a bad one.
#include <gtest/gtest.h>

#include "records_fixture.h"
#include "validation/date_check.h"

namespace vellumar::browsetest {
namespace {

struct DateCase {
    const char* text;
    bool valid;      // outside Find mode
    bool validFind;  // in Find mode
};

TEST(DateCheckTable, TableOfTexts) {
    const DateCase cases[] = {
        {"", true, true},
        {"   ", true, true},
        {"12/25/84", true, true},
        {"12-25-1985", true, true},
        {"  12 25 1985  ", true, true},
        {"1.2.85", true, true},
        {"2/31/85", true, true},  // the day is not held to the month
        {"12/25/3000", true, true},
        {"13/1/85", false, false},
        {"0/1/85", false, false},
        {"1/32/85", false, false},
        {"1/0/85", false, false},
        {"1/1/3001", false, false},
        {"1/1/30000", false, false},
        {"12/25", false, false},
        {"12/25/", false, false},
        {"abc", false, false},
        {"12/25/84x", false, false},
        {"12/25/84 1", false, false},
        {"<12/25/84", false, true},
        {"> 1/1/85", false, true},
        {"=1/1/85", false, true},
        {"<<1/1/85", false, false},
        {"1/1/85<", false, false},
        {"1/1/85..2/1/85", true, true},
        {"1/1/85 .. 2/1/85 ", true, true},
        {"1/1/85..13/1/85", false, false},
        {"1/1/85..", false, false},
        {"1/1/85.2/1/85", false, false},
        // The first date of a range is held to the same year limit.
        {"1/1/3001..2/1/85", false, false},
        {"1/1/3000..2/1/3000", true, true},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateCheck(c.text, false), c.valid);
        EXPECT_EQ(DateCheck(c.text, true), c.validFind);
    }
}

class DateEntry : public RecordsFixture {
  protected:
    void SetUp() override {
        name = AddField("Name", TextField);
        date = AddField("Born", DateField);
        StandardLayout();
        record = AddRecord({{name, "Ann"}, {date, "01/01/85"}});
    }
    FieldKey name;
    FieldKey date;
    std::string record;
};

TEST_F(DateEntry, BadDateKeepsTheCursorAndEscBlanksTheField) {
    // Overtype "13" over the month; Tab is refused with the message.
    RunScript("{F2}m{Enter}{Tab}13{Tab}");
    EXPECT_EQ(MessageText(Last(), DateLookMessage), DateLookMessage);
    EXPECT_EQ(Value(record, date), "13/01/85");
    EXPECT_EQ(console.frames.back().cursorRow, 4);  // still on the date field (line 3)
    EXPECT_EQ(console.frames.back().cursorCol, 22);

    db.store.StorePut(DatabaseChannel,
                      Key().add(TopRecords).append(record).append(FieldKeyPath(date)), "01/01/85");
    // Esc at the message empties the field; in Modify that Esc is taken:
    // the cursor stays in the field and Modify goes on.
    RunScript("{F2}m{Enter}{Tab}13{Tab}{Esc}");
    EXPECT_FALSE(db.Exists(Key().add(TopRecords).append(record).append(FieldKeyPath(date))));
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Modify);
    EXPECT_EQ(browse->LastCommand, NoCommand);
    EXPECT_EQ(console.frames.back().cursorRow, 4);
    EXPECT_EQ(MessageText(Last(), DateLookMessage), std::string(DateLookMessage.size(), '\xC4'));

    // The next Esc finishes Modify: the record is accepted without the date
    // and its old date leaves the index.
    db.store.StorePut(DatabaseChannel,
                      Key().add(TopRecords).append(record).append(FieldKeyPath(date)), "01/01/85");
    RunScript("{F2}m{Enter}{Tab}13{Tab}{Esc}{Esc}");
    EXPECT_FALSE(db.Exists(Key().add(TopRecords).append(record).append(FieldKeyPath(date))));
    EXPECT_EQ(Cells(Last(), 3, 21, 10), std::string(10, ' '));
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
    TermReader terms;
    terms.StartTerms(DateField, "01/01/85");
    ASSERT_TRUE(terms.NextTerm());
    EXPECT_FALSE(Indexed(date, terms.term(), record));
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(DateEntry, UndoAfterEscAtTheDateMessageBringsTheDateBack) {
    RunScript("{F2}m{Enter}{Tab}13{Tab}{Esc}{F2}u{Enter}{Snap}{Esc}");
    EXPECT_EQ(Value(record, date), "01/01/85");
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
    TermReader terms;
    terms.StartTerms(DateField, "01/01/85");
    ASSERT_TRUE(terms.NextTerm());
    EXPECT_TRUE(Indexed(date, terms.term(), record));
    EXPECT_EQ(StructureCheck(), "ok");
}

TEST_F(DateEntry, GoodDateIsAcceptedAndIndexed) {
    RunScript("{F2}m{Enter}{Tab}{Ctrl+Del}12/25/1985{Tab}{Esc}");
    EXPECT_EQ(Value(record, date), "12/25/1985");
    TermReader terms;
    terms.StartTerms(DateField, "12/25/85");
    ASSERT_TRUE(terms.NextTerm());
    EXPECT_TRUE(Indexed(date, terms.term(), record));
    EXPECT_EQ(browse->BrowseMode, BrowsingMode::Browse);
}

}  // namespace
}  // namespace vellumar::browsetest
