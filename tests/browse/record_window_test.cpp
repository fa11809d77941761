// The record window: the page indicator, field drawing by mode, summaries
// with their cache and cancelling, change propagation.
#include "browse_fixture.h"

namespace vellumar::browsetest {
namespace {

using RecordWindowTest = BrowseFixture;

// With a single record the seven indicator cells at row 0, column 72 stay blank. With several, the
// arrow tells which way more pages lie.
TEST_F(RecordWindowTest, PageIndicatorVariants) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    Run("");
    EXPECT_EQ(Bytes(Last(), 0, 72, 7), "       ");

    AddRecord({{name, "Bob"}});
    AddRecord({{name, "Cy"}});
    // Three PgDn over three records land on the second, the third and the third again, so the last
    // two frames must show the same indicator.
    Run("{PgDn}{PgDn}{PgDn}");
    // One frame for the opening draw plus one for each of the three keys.
    ASSERT_EQ(console.frames.size(), 4u);
    // In code page 437, 0x19 is the down arrow, 0x12 the up-down arrow and 0x18 the up arrow:
    // first, middle and last record in turn.
    const std::string expected[] = {"  Pg \x19 ", "  Pg \x12 ", "  Pg \x18 ", "  Pg \x18 "};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(console.frames[i].cells, 0, 72, 7), expected[i]);
        EXPECT_EQ(Attrs(console.frames[i].cells, 0, 72, 7), Fill(7, 6));
    }
}

TEST_F(RecordWindowTest, PageKeysStopAtTheEnds) {
    const FieldKey name = AddField("Name", TextField);
    StandardLayout();
    const std::string ann = AddRecord({{name, "Ann"}});
    AddRecord({{name, "Bob"}});
    // Six keys give seven frames, the first being the opening draw. Ctrl+PgDn on the last record
    // and Ctrl+PgUp on the first act like a plain page key at the end: the record stays and the
    // message appears.
    Run("{PgUp}{PgDn}{PgDn}{Ctrl+PgDn}{Ctrl+PgUp}{Ctrl+PgUp}");
    const struct {
        const char* message;
        const char* shown;
    } expected[] = {
        {"", "Ann"},
        {"This is the first page.", "Ann"},
        {"", "Bob"},
        {"This is the last page.", "Bob"},
        {"This is the last page.", "Bob"},
        {"", "Ann"},
        {"This is the first page.", "Ann"},
    };
    ASSERT_EQ(console.frames.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const Grid& g = console.frames[i].cells;
        const std::string m = expected[i].message;
        // Without a message, row 23 is an unbroken rule of 0xC4. With one, the two extra cells
        // prove that a blank follows the text and the rule then resumes: "This is the last page."
        // has 22 characters, so 24 cells are compared.
        if (m.empty())
            EXPECT_EQ(Bytes(g, 23, 0, 80), std::string(80, '\xC4'));
        else
            EXPECT_EQ(Message(g, m.size() + 2), m + " \xC4");
        EXPECT_EQ(Bytes(g, 3, 20, 4), std::string(expected[i].shown) + " ");
    }
    // The browse state must agree with the screen: after the last Ctrl+PgUp the current record is
    // Ann's again.
    EXPECT_EQ(browse->CurrentRecordKey, ann);
}

TEST_F(RecordWindowTest, FieldLinesByMode) {
    const FieldKey text = AddField("Note", TextField);
    const FieldKey number = AddField("Amount", NumberField);
    StandardLayout();
    AddRecord({{text, std::string("end\x11", 4)}, {number, "1234.5"}});
    // Number placement formatted with two digits.
    {
        // The placement is changed before the browse window opens, so that opening picks up the
        // two digits. Layout position (3, 21) is the cell at screen row 4, column 20.
        LayoutModel model(fields);
        model.OpenLayout(model.CurrentLayoutKey());
        auto item = model.GetItem({3, 21});
        ASSERT_TRUE(item);
        item->digits = 2;
        model.PutItem({3, 21}, *item);
    }
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.Redisplay();
    // Browse: the hard-return mark is dropped, blanks fill, numbers are formatted.
    auto row = [&](int r, int col, int n) {
        std::string s;
        for (int c = col; c < col + n; ++c) s.push_back(static_cast<char>(console.cell(r, c).ch));
        return s;
    };
    EXPECT_EQ(row(3, 20, 50), Padded("end", 50));
    // 1234.5 becomes "1,234.50", eight characters, set against the right edge of the 15 cells
    // behind seven blanks.
    EXPECT_EQ(row(4, 20, 15), "       1,234.50");
    EXPECT_EQ(console.cell(3, 20).attr, 11);

    // Modify: the mark shows as stored, '·' fills, numbers are shown as stored.
    b.BrowseMode = BrowsingMode::Modify;
    // Assigning the mode is followed by an explicit redraw; the checks below read the live console
    // cells, not a recorded frame.
    b.window.DrawWindowLines(2, 22);
    EXPECT_EQ(row(3, 20, 6), "end\x11\xFA\xFA");
    EXPECT_EQ(row(4, 20, 8), "1234.5\xFA\xFA");
    EXPECT_EQ(console.cell(3, 20).attr, 11);

    // An invalid field is inverted.
    db.store.StoreMark(DatabaseChannel,
                       Key().add(TopInvalid).append(b.CurrentRecordKey).append(FieldKeyPath(text)));
    b.window.DrawWindowLines(2, 22);
    // Inverting swaps foreground and background: 11 is 0x0B, which becomes 0xB0.
    EXPECT_EQ(console.cell(3, 20).attr, 0xB0);
    // The mark is keyed by record and field, so the number field of the same record keeps its
    // normal attribute.
    EXPECT_EQ(console.cell(4, 20).attr, 11);
    // With false as second argument the result is reverse video, 0x70, and the intensity bit of
    // the input is kept: 11 has bit 8 set and gives 0x78, while 3 has not and gives 0x70.
    EXPECT_EQ(InvalidAttribute(11, false), 0x78);
    EXPECT_EQ(InvalidAttribute(3, false), 0x70);
}

// Passes false to the fixture, which makes the invalid field below come out as
// InvalidAttribute(11, false) does, not as 0xB0.
class MonochromeWindow : public BrowseFixture {
  protected:
    MonochromeWindow() : BrowseFixture(false) {}
};

TEST_F(MonochromeWindow, InvalidHighlight) {
    const FieldKey text = AddField("Note", TextField);
    StandardLayout();
    const std::string rec = AddRecord({{text, "x"}});
    db.store.StoreMark(DatabaseChannel,
                       Key().add(TopInvalid).append(rec).append(FieldKeyPath(text)));
    screen.ScreenInit();
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.BrowseMode = BrowsingMode::Modify;
    b.Redisplay();
    EXPECT_EQ(console.cell(3, 20).attr, 0x78);
    // The cell just left of the field keeps attribute 3, so the highlight starts exactly at the
    // field's first column.
    EXPECT_EQ(console.cell(3, 19).attr, 3);
}

// Neither record has an Age. A total over no values is empty, while a count over no values is the
// number 0.
TEST_F(RecordWindowTest, SummariesOverNoValues) {
    const FieldKey name = AddField("Name", TextField);
    const FieldKey age = AddField("Age", NumberField);
    const FieldKey total = AddSummary("Total", SummaryKind::Total, age);
    const FieldKey count = AddSummary("Count", SummaryKind::Count, age);
    StandardLayout();
    AddRecord({{name, "Ann"}});
    AddRecord({{name, "Bob"}});
    Run("");
    // Total on line 4, Count on line 5 (screen rows 5 and 6).
    EXPECT_EQ(Bytes(Last(), 5, 20, 15), std::string(15, ' '));
    EXPECT_EQ(Bytes(Last(), 6, 20, 15), Padded("0", 15));
    EXPECT_EQ(Attrs(Last(), 6, 20, 15), Fill(15, 11));
    const std::string cache = Key().add(TopSummaries).add(0).bytes();
    // Existence is tested apart from the value, because Get also returns an empty string for a
    // missing entry. The empty total has to be stored as a result.
    EXPECT_TRUE(db.Exists(cache + FieldKeyPath(total)));
    EXPECT_EQ(db.Get(cache + FieldKeyPath(total)), "");
    EXPECT_EQ(db.Get(cache + FieldKeyPath(count)), "0");
    // The menu was drawn again after the summarization prompt.
    EXPECT_EQ(Bytes(Last(), 24, 3, 6), " Find ");
}

TEST_F(RecordWindowTest, SummaryComputedOnceThenCached) {
    const FieldKey age = AddField("Age", NumberField);
    const FieldKey total = AddSummary("Total", SummaryKind::Total, age);
    const FieldKey average = AddSummary("Average", SummaryKind::Average, age);
    StandardLayout();
    AddRecord({{age, "10"}});
    // The comma is skipped and the digits read on, so this counts as 15: the total is 10 + 15 = 25
    // and the average 25 / 2 = 12.5.
    AddRecord({{age, "1,5"}});
    AddRecord({{age, "x"}});  // no digits: not counted
    Run("");
    EXPECT_EQ(Bytes(Last(), 4, 20, 15), Padded("25", 15));
    EXPECT_EQ(Bytes(Last(), 5, 20, 15), Padded("12.5", 15));
    // A changed value does not show until the cache is dropped.
    AddRecord({{age, "5"}});
    // The cache lives in the database, so a new run over the same file still finds the old total.
    Run("");
    EXPECT_EQ(Bytes(Last(), 4, 20, 15), Padded("25", 15));
    // Removes the whole summary level, so both results are computed afresh: 10 + 15 + 5 = 30, and
    // 30 / 3 = 10.
    db.store.StoreDelete(DatabaseChannel, Key().add(TopSummaries));
    Run("");
    EXPECT_EQ(Bytes(Last(), 4, 20, 15), Padded("30", 15));
    EXPECT_EQ(db.Get(Key().add(TopSummaries).add(0).append(FieldKeyPath(average))), "10");
    (void)total;
}

TEST_F(RecordWindowTest, EscDuringSummaryShowsQuestionMark) {
    const FieldKey age = AddField("Age", NumberField);
    const FieldKey total = AddSummary("Total", SummaryKind::Total, age);
    StandardLayout();
    AddRecord({{age, "1"}});
    AddRecord({{age, "2"}});
    // Esc cancels the summary drawn on opening; the PgDn typed ahead is dropped.
    EXPECT_FALSE(Run("{Esc}{PgDn}"));
    // One read took the Esc during the summary, the next one found the script empty.
    ASSERT_EQ(console.frames.size(), 2u);
    EXPECT_EQ(Bytes(Last(), 4, 20, 15), Padded("?", 15));
    // Cancelling the summary does not cancel the record: its own field is still drawn.
    EXPECT_EQ(Bytes(Last(), 3, 20, 2), "1 ");
    EXPECT_EQ(Bytes(Last(), 24, 3, 6), " Find ");
    // The question mark is stored in the same place as a finished result.
    EXPECT_EQ(db.Get(Key().add(TopSummaries).add(0).append(FieldKeyPath(total))), "?");
}

// C reads B and B reads A, so B must be recomputed first: A = 5 gives B = 10, then C = 11. In the
// other order C would be built on the old B.
TEST_F(RecordWindowTest, FieldChangedRecomputesInCreationOrder) {
    const FieldKey a = AddField("A", NumberField);
    const FieldKey b2 = AddCalculation("B", "A*2");
    const FieldKey c = AddCalculation("C", "B+1");
    const FieldKey k = AddCalculation("K", "3*4");
    const FieldKey sum = AddSummary("SumB", SummaryKind::Total, b2);
    StandardLayout();
    const std::string rec = AddRecord({{a, "3"}});
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.Redisplay();  // draws and caches the summary
    const std::string cached = Key().add(TopSummaries).add(0).append(FieldKeyPath(sum)).bytes();
    EXPECT_TRUE(db.Exists(cached));

    b.BrowseMode = BrowsingMode::Add;
    // FieldChanged receives just the field key, so the new value has to be in the store before the
    // call.
    db.store.StorePut(DatabaseChannel, Key().add(TopRecords).append(rec).append(FieldKeyPath(a)),
                      "5");
    b.propagation.FieldChanged(a);
    EXPECT_EQ(Value(rec, b2), "10");
    EXPECT_EQ(Value(rec, c), "11");
    // K is built from constants and does not depend on A, so this change leaves it uncomputed.
    EXPECT_EQ(Value(rec, k), "");
    // The summary totals B, not A; it is dropped because the change reaches it through the
    // calculation.
    EXPECT_FALSE(db.Exists(cached));
    auto row = [&](int r) {
        std::string s;
        for (int col = 20; col < 24; ++col) s.push_back(static_cast<char>(console.cell(r, col).ch));
        return s;
    };
    EXPECT_EQ(row(4), "10  ");  // B on line 3
    EXPECT_EQ(row(5), "11  ");  // C on line 4

    // The new-record key stands in for a changed field and brings in calculations that refer to no
    // field, here 3 * 4.
    b.propagation.FieldChanged(NewRecordFieldKey());
    EXPECT_EQ(Value(rec, k), "12");
    EXPECT_EQ(row(6), "12  ");
}

// The cached group (sub-summary) results of a sorted view go with the
// whole-file ones when a value they depend on changes; a whole-file result of
// a summary over another field stays.
TEST_F(RecordWindowTest, AChangedValueDropsTheCachedGroupResultsToo) {
    const FieldKey a = AddField("A", NumberField);
    const FieldKey other = AddField("Other", NumberField);
    const FieldKey sum = AddSummary("SumA", SummaryKind::Total, a);
    const FieldKey sumOther = AddSummary("SumOther", SummaryKind::Total, other);
    StandardLayout();
    const std::string rec = AddRecord({{a, "3"}, {other, "4"}});
    Browse& b = NewBrowse();
    b.OpenBrowse();
    b.Redisplay();
    const std::string cache = Key().add(TopSummaries).bytes();
    const std::string whole = cache + Key().add(0).append(FieldKeyPath(sum)).bytes();
    const std::string wholeOther = cache + Key().add(0).append(FieldKeyPath(sumOther)).bytes();
    // Group results have another component where whole-file results have 0. Two different ones are
    // used, so dropping must find the summary under each group.
    const std::string groupA = cache + Key().append(rec).append(FieldKeyPath(sum)).bytes();
    const std::string groupB = cache + Key().add(0x7F).append(FieldKeyPath(sum)).bytes();
    // The entries are planted by hand, since this view is not sorted; the value 9 does not matter,
    // only whether each key survives.
    for (const std::string& k : {whole, wholeOther, groupA, groupB})
        db.store.StorePut(DatabaseChannel, k, "9");

    b.BrowseMode = BrowsingMode::Add;
    db.store.StorePut(DatabaseChannel, Key().add(TopRecords).append(rec).append(FieldKeyPath(a)),
                      "5");
    b.propagation.FieldChanged(a);
    EXPECT_FALSE(db.Exists(whole));
    EXPECT_FALSE(db.Exists(groupA));
    EXPECT_FALSE(db.Exists(groupB));
    EXPECT_TRUE(db.Exists(wholeOther));
}

}  // namespace
}  // namespace vellumar::browsetest
