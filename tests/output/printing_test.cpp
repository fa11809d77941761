#include "output/printing.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "output_fixture.h"
#include "platform/files.h"
#include "platform/recovery.h"

namespace vellumar::outputtest {
namespace {

std::string H(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

class Printing : public OutputFixture {
  protected:
    void SetUp() override { destination = "out.txt"; }
};

// ---------------------------------------------------------------------------
// Lines

TEST(LineBytes, OverprintsWhereThePrinterHasNoCodes) {
    const PrinterRecord none = LoadPrinter(1);
    PrintLine line;
    line.Place(0, "Ann", true, false);
    line.Place(9, "Text", false, true);
    line.Place(20, "   ", true, true);  // blanks past the end: trimmed away
    EXPECT_EQ(LineBytes(line, none), "Ann\rAnn      Text\r" + B(9) + "____\r\n");
    // A span whose end lies in trailing blanks closes at the last character.
    PrintLine padded;
    padded.Place(4, "Bob  ", true, true);
    EXPECT_EQ(LineBytes(padded, none), "    Bob\r    Bob\r    ___\r\n");
}

TEST(LineBytes, CodesWhereThePrinterHasThem) {
    const PrinterRecord epson = LoadPrinter(15);
    PrintLine line;
    line.Place(0, "Ann", true, false);
    line.Place(9, "Text", false, true);
    line.Place(14, "Both  ", true, true);
    EXPECT_EQ(LineBytes(line, epson), H({27, 'E'}) + "Ann" + H({27, 'F'}) + B(6) + H({27, '-', 1}) +
                                          "Text" + H({27, '-', 0}) + " " + H({27, 'E', 27, '-', 1}) +
                                          "Both" + H({27, 'F', 27, '-', 0}) + "\r\n");
}

TEST(PrintLine, PlacingStopsAt254AndCutsSpans) {
    PrintLine line;
    line.Place(250, "abcdefgh", true, false);
    EXPECT_EQ(line.chars.size(), 254u);
    ASSERT_EQ(line.spans.size(), 1u);
    EXPECT_EQ(line.spans[0].last, 253);
    line.Place(300, "x", false, false);
    EXPECT_EQ(line.chars.size(), 254u);
    line.CutTo(252);
    EXPECT_EQ(line.spans[0].last, 251);
    line.CutTo(250);
    EXPECT_TRUE(line.spans.empty());
    line.CutTo(260);
    EXPECT_EQ(line.chars, B(254));
}

// ---------------------------------------------------------------------------
// Golden runs

// A layout without partitions on model 1: six blank header and footer lines
// per page, each field printed twice (attribute 11 is bold), no form feed
// when a page ends exactly at its length.
TEST_F(Printing, StandardLayoutWithoutPartitions) {
    const FieldKey name = AddField("Name", TextField);
    const FieldKey amount = AddField("Amount", NumberField);
    StandardLayout();
    AddRecord({{name, "Ann"}, {amount, "12"}});
    AddRecord({{name, "Bob"}, {amount, "7.5"}});
    Set(PaperLengthSetting, "15");  // header 6, body 3, footer 6
    EXPECT_TRUE(RunPrint());
    auto page = [](const std::string& n, const std::string& a) {
        return NL(6) + NL(1) + "Name" + B(16) + n + "\r" + B(20) + n + "\r\n" + "Amount" + B(14) +
               a + "\r" + B(20) + a + "\r\n" + NL(6);
    };
    EXPECT_EQ(File(), page("Ann", "12") + page("Bob", "7.5"));
    EXPECT_EQ(message, "");

    // 66 lines: both records on one page, padded to the footer.
    Set(PaperLengthSetting, "66");
    EXPECT_TRUE(RunPrint());
    const std::string ann = "Name" + B(16) + "Ann\r" + B(20) + "Ann\r\nAmount" + B(14) + "12\r" +
                            B(20) + "12\r\n";
    const std::string bob = "Name" + B(16) + "Bob\r" + B(20) + "Bob\r\nAmount" + B(14) + "7.5\r" +
                            B(20) + "7.5\r\n";
    EXPECT_EQ(File(), NL(6) + NL(1) + ann + NL(1) + bob + NL(60 - 12) + NL(6));
}

// 66-line pages with a 6-line footer: a Body of 10 lines starting at page
// line 52 does not fit (60 - 10 + 1 = 51 < 52). "#" is the page number in
// the footer, itself in a Body.
TEST_F(Printing, BodyThatDoesNotFitEndsThePage) {
    const FieldKey name = AddField("Name", TextField);
    Text(1, 1, "HEAD");
    Field(2, 1, name, TextField, 10);
    Text(2, 20, "#");
    Text(12, 1, "Page #");
    Partition(1, 1, HeaderPartition);
    Partition(2, 11, BodyPartition);
    Partition(12, 17, FooterPartition);
    for (const char* n : {"R1", "R2", "R3", "R4", "R5", "R6"}) AddRecord({{name, n}});
    EXPECT_TRUE(RunPrint());
    auto body = [](const std::string& n) { return n + B(17) + "#\r\n" + NL(9); };
    std::string expected = "HEAD\r\n";
    for (const char* n : {"R1", "R2", "R3", "R4", "R5"}) expected += body(n);
    expected += NL(9) + "Page 1\r\n" + NL(5);  // lines 52..60, then the footer
    expected += "HEAD\r\n" + body("R6") + NL(49) + "Page 2\r\n" + NL(5);
    EXPECT_EQ(File(), expected);
}

// Unsorted: the Sub-summary prints nothing; the Grand summary once before
// (leading) and once after (trailing) all records; a page without a footer
// ends with a form feed.
TEST_F(Printing, GrandSummaryLeadingAndTrailingUnsorted) {
    const FieldKey name = AddField("Name", TextField);
    const FieldKey amount = AddField("Amount", NumberField);
    const FieldKey total = AddSummary("Total", SummaryKind::Total, amount);
    Text(1, 1, "TOTAL");
    Field(1, 10, total, SummaryField, 8);
    Text(2, 1, "SUB");
    Field(3, 3, name, TextField, 10);
    Text(4, 1, "END");
    Partition(1, 1, GrandSummaryPartition);
    Partition(2, 2, SubSummaryPartition, name);
    Partition(3, 3, BodyPartition);
    Partition(4, 4, GrandSummaryPartition);
    AddRecord({{name, "Ann"}, {amount, "12"}});
    AddRecord({{name, "Bob"}, {amount, "7"}});
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "TOTAL    19\r\n  Ann\r\n  Bob\r\nEND\r\n\f");
}

// Sorted on two fields: when only the second changes, its trailing and then
// its leading summary print between the records; at a change of the first,
// both levels close and open again. Trailing summaries read the group's
// last record, leading ones the group's first.
TEST_F(Printing, SortedOnTwoFieldsWithSubSummaries) {
    const FieldKey region = AddField("Region", TextField);
    const FieldKey city = AddField("City", TextField);
    const FieldKey name = AddField("Name", TextField);
    Text(1, 1, "REGION");
    Field(1, 8, region, TextField, 5);
    Text(2, 2, "CITY");
    Field(2, 7, city, TextField, 5);
    Field(3, 3, name, TextField, 5);
    Text(4, 2, "END");
    Field(4, 6, city, TextField, 5);
    Text(5, 1, "END REGION");
    Partition(1, 1, SubSummaryPartition, region);
    Partition(2, 2, SubSummaryPartition, city);
    Partition(3, 3, BodyPartition);
    Partition(4, 4, SubSummaryPartition, city);
    Partition(5, 5, SubSummaryPartition, region);
    AddRecord({{region, "N"}, {city, "A"}, {name, "r1"}});
    AddRecord({{region, "S"}, {city, "A"}, {name, "r4"}});
    AddRecord({{region, "N"}, {city, "B"}, {name, "r3"}});
    AddRecord({{region, "N"}, {city, "A"}, {name, "r2"}});
    SortOn({region, city});
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(),
              "REGION N\r\n CITY A\r\n  r1\r\n  r2\r\n END A\r\n CITY B\r\n  r3\r\n END B\r\n"
              "END REGION\r\nREGION S\r\n CITY A\r\n  r4\r\n END A\r\nEND REGION\r\n\f");
}

// Three labels of width 30: three records per row, from columns 1, 31 and
// 61, a longer text cut at its label's end; with an empty width, one label.
TEST_F(Printing, LabelsAcross) {
    const FieldKey name = AddField("Name", TextField);
    const FieldKey city = AddField("City", TextField);
    Field(1, 1, name, TextField, 40);
    Field(2, 3, city, TextField, 10);
    Partition(1, 2, BodyPartition);
    const std::string longName(35, 'L');
    AddRecord({{name, "Ann"}, {city, "X"}});
    AddRecord({{name, longName}, {city, "Y"}});
    AddRecord({{name, "Cy"}, {city, "Z"}});
    AddRecord({{name, "Dee"}, {city, "W"}});
    Set(LabelsSetting, "3");
    Set(LabelWidthSetting, "30");
    Browse& b = OpenBrowse();
    const int channels = db.store.ChannelsInUse();
    EXPECT_TRUE(RunPrint(PrintEntryPrint, &b));
    EXPECT_EQ(db.store.ChannelsInUse(), channels);
    EXPECT_EQ(File(), "Ann" + B(27) + std::string(30, 'L') + "Cy\r\n" + "  X" + B(27) + "  Y" +
                          B(27) + "  Z\r\n" + "Dee\r\n  W\r\n\f");
    Set(LabelWidthSetting, "");
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "Ann\r\n  X\r\n" + longName + "\r\n  Y\r\nCy\r\n  Z\r\nDee\r\n  W\r\n\f");
}

// One label across still advances: every record once (a Body of single
// labels used to print the first record for ever).
TEST_F(Printing, SingleLabelsTakeEveryRecordOnce) {
    const FieldKey name = AddField("Name", TextField);
    Field(1, 1, name, TextField, 10);
    Partition(1, 1, BodyPartition);
    AddRecord({{name, "a"}});
    AddRecord({{name, "b"}});
    for (const char* labels : {"1", "0", "x"}) {
        SCOPED_TRACE(labels);
        Set(LabelsSetting, labels);
        Set(LabelWidthSetting, "20");
        EXPECT_TRUE(RunPrint());
        EXPECT_EQ(File(), "a\r\nb\r\n\f");
    }
}

// An empty Height variable field on a line of its own is dropped: the lines
// below move up and the partition ends with a blank line; on the last line
// it prints as a blank line.
TEST_F(Printing, HeightVariableLineIsSqueezed) {
    const FieldKey name = AddField("Name", TextField);
    const FieldKey note = AddField("Note", TextField);
    const FieldKey city = AddField("City", TextField);
    Field(1, 1, name, TextField, 10);
    Field(2, 1, note, TextField, 10, 3, HeightVariable);
    Field(3, 1, city, TextField, 10);
    Field(4, 1, note, TextField, 10, 3, HeightVariable);
    Partition(1, 4, BodyPartition);
    AddRecord({{name, "Ann"}, {city, "Oslo"}});
    AddRecord({{name, "Bob"}, {note, "vip"}, {city, "Rome"}});
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "Ann\r\nOslo\r\n\r\n\r\nBob\r\nvip\r\nRome\r\nvip\r\n\f");
}

// Width variable fields close up the items after them on the line; a
// leading character 16 in a text stops that for the rest of the line.
TEST_F(Printing, WidthVariableClosesUp) {
    const FieldKey first = AddField("First", TextField);
    const FieldKey last = AddField("Last", TextField);
    Field(1, 1, first, TextField, 10, 3, WidthVariable);
    Field(1, 12, last, TextField, 10, 3, WidthVariable);
    Text(1, 23, "!");
    Field(2, 1, first, TextField, 10, 3, WidthVariable);
    Text(2, 12, "\x10|");
    Field(2, 14, last, TextField, 10);
    Partition(1, 2, BodyPartition);
    AddRecord({{first, "Jo"}, {last, "Smith"}});
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "Jo Smith !\r\nJo" + B(9) + "| Smith\r\n\f");
}

// Highlighted items print by their attribute: the low three bits 1
// underline, the bright bit bold.
TEST_F(Printing, AttributesGiveBoldAndUnderline) {
    struct Case {
        int attribute;
        std::string withCodes;
        std::string overprinted;
    };
    const std::string bo = H({27, 'E'}), bf = H({27, 'F'}), uo = H({27, '-', 1}),
                      uf = H({27, '-', 0});
    const Case cases[] = {
        {3, "ab\r\n", "ab\r\n"},                                          // Normal
        {11, bo + "ab" + bf + "\r\n", "ab\rab\r\n"},                      // Bold
        {1, uo + "ab" + uf + "\r\n", "ab\r__\r\n"},                       // Underline (and Blue)
        {9, bo + uo + "ab" + bf + uf + "\r\n", "ab\rab\r__\r\n"},         // Underline Bold
        {12, bo + "ab" + bf + "\r\n", "ab\rab\r\n"},                      // bright red
        {4, "ab\r\n", "ab\r\n"},                                          // red
    };
    const FieldKey name = AddField("Name", TextField);
    Partition(1, 1, BodyPartition);
    AddRecord({{name, "ab"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        Field(1, 1, name, TextField, 5, c.attribute);
        Set(PrinterModelSetting, "\x0F");
        Set(CharSpacingSetting, "\x02");
        EXPECT_TRUE(RunPrint());
        const std::string init = "\r" + H({27, 'W', 0, 0x12, 27, 'P', 27, '2', 27, 'C', 66}) + uf + bf;
        EXPECT_EQ(File(), init + c.withCodes + "\f");
        Set(PrinterModelSetting, "\x01");
        EXPECT_TRUE(RunPrint());
        EXPECT_EQ(File(), c.overprinted + "\f");
    }
    // Compressed spacing takes the compressed bold codes.
    Field(1, 1, name, TextField, 5, 11);
    Set(PrinterModelSetting, "\x0F");
    Set(CharSpacingSetting, "\x03");
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "\r" + H({27, 'W', 0, 0x0F, 27, '2', 27, 'C', 66}) + uf + H({27, 'H'}) +
                          H({27, 'G'}) + "ab" + H({27, 'H'}) + "\r\n\f");
}

// A page-break marker in the Body ends the page; the same line goes on
// after the marker's column. In a Header it only loses its mark.
TEST_F(Printing, PageBreakMarkers) {
    const FieldKey name = AddField("Name", TextField);
    Text(1, 1, "\x0CH");
    Field(2, 1, name, TextField, 5);
    Text(2, 8, "\x0C");
    Text(2, 10, "after");
    Partition(1, 1, HeaderPartition);
    Partition(2, 2, BodyPartition);
    AddRecord({{name, "Ann"}});
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "H\r\nAnn\r\n\fH\r\n" + B(9) + "after\r\n\f");
    // A marker in the Footer does not break its page again (it would end
    // the page from inside the page's own end for ever).
    Text(3, 1, "\x0C" "F");
    Partition(3, 3, FooterPartition);
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "H\r\nAnn\r\n" + NL(63) + "F\r\nH\r\n" + B(9) + "after\r\n" + NL(63) + "F\r\n");
}

// The initialisation string of a model with codes comes first, then pages.
TEST_F(Printing, EmptySetSendsOnlyTheInitialisation) {
    AddField("Name", TextField);
    StandardLayout();
    Set(PrinterModelSetting, "\x14");  // Okidata 82: form 2
    Set(PaperLengthSetting, "72");
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "\r" + H({0x1E, 27, '6', 27, 'F'}) + "72" + H({27, 'D', 27, 'I'}));
}

// ---------------------------------------------------------------------------
// Esc, resume, pause

class PrintingToPrinter : public Printing {
  protected:
    void SetUp() override {
        destination = "LPT1:";
        name = AddField("Name", TextField);
        Field(1, 1, name, TextField, 5);
        Text(2, 1, "--");
        Partition(1, 2, BodyPartition);
        for (const char* n : {"r1", "r2", "r3", "r4"}) keys_.push_back(AddRecord({{name, n}}));
    }
    FieldKey name;
    std::vector<std::string> keys_;
};

TEST_F(PrintingToPrinter, EscDuringABodySendsAFormFeedAndResumeGoesOn) {
    // The Esc arrives while record 2 prints (after its first line).
    printer.onWrite = [&](int n) {
        if (n == 3) console.pushKeys("{Esc}x");
    };
    Browse& b = OpenBrowse();
    const int channels = db.store.ChannelsInUse();
    EXPECT_FALSE(RunPrint(PrintEntryPrint, &b));
    EXPECT_EQ(db.store.ChannelsInUse(), channels);  // every channel of the run given back
    EXPECT_FALSE(db.store.ChannelOpen(PrintPartitionsChannel));
    EXPECT_EQ(printer.device, "LPT1:");
    EXPECT_EQ(printer.bytes, "r1\r\n--\r\nr2\r\n\f");
    EXPECT_EQ(console.keysLeft(), 0u);  // waiting keys are dropped
    EXPECT_EQ(printer.closes, printer.opens);
    // The browse screen is on the record after the one being printed.
    EXPECT_EQ(b.CurrentRecordKey, keys_[2]);
    // The counter is blanked; the help line is painted again.
    EXPECT_EQ(testsupport::CellBytes(console, 0, 0, 30), "F1: Help  F2: Menu            ");

    printer.onWrite = nullptr;
    printer.bytes.clear();
    EXPECT_TRUE(RunPrint(PrintEntryResume, &b));
    EXPECT_EQ(printer.bytes, "r3\r\n--\r\nr4\r\n--\r\n\f");
}

// Esc while a summary is computed leaves "?": the run stops there like an Esc
// before a write, with the form feed.
TEST_F(PrintingToPrinter, EscInASummaryCancelsTheRun) {
    const FieldKey count = AddSummary("Count", SummaryKind::Count, name);
    Field(3, 1, count, SummaryField, 5);
    Partition(3, 3, GrandSummaryPartition);
    Browse& b = OpenBrowse();
    db.store.StoreDelete(DatabaseChannel, Key().add(TopSummaries));  // nothing cached
    // The Esc comes with the last Body line, and the summary is next.
    printer.onWrite = [&](int n) {
        if (n == 8) console.pushKeys("{Esc}");
    };
    // The poll before a write takes keys that are waiting; the summary's own
    // poll sees this Esc first because no write comes between.
    EXPECT_FALSE(RunPrint(PrintEntryPrint, &b));
    EXPECT_EQ(printer.bytes, "r1\r\n--\r\nr2\r\n--\r\nr3\r\n--\r\nr4\r\n--\r\n\f");
    // Without the Esc the count prints after the records.
    printer.onWrite = nullptr;
    printer.bytes.clear();
    db.store.StoreDelete(DatabaseChannel, Key().add(TopSummaries));
    EXPECT_TRUE(RunPrint(PrintEntryPrint, &b));
    EXPECT_EQ(printer.bytes, "r1\r\n--\r\nr2\r\n--\r\nr3\r\n--\r\nr4\r\n--\r\n4\r\n\f");
}

TEST_F(PrintingToPrinter, ResumeAsksForThePageNumber) {
    Text(3, 1, "p#");
    Partition(3, 3, FooterPartition);
    Set(PaperLengthSetting, "5");  // two records a page, then the footer
    Browse& b = OpenBrowse();
    console.pushKeys("{Wait}7{Enter}");  // typed when the prompt asks
    EXPECT_TRUE(RunPrint(PrintEntryResume, &b));
    EXPECT_EQ(printer.bytes, "r1\r\n--\r\nr2\r\n--\r\np7\r\nr3\r\n--\r\nr4\r\n--\r\np8\r\n");
    // "Print" numbers from 1 without asking.
    printer.bytes.clear();
    EXPECT_TRUE(RunPrint(PrintEntryPrint, &b));
    EXPECT_EQ(printer.bytes, "r1\r\n--\r\nr2\r\n--\r\np1\r\nr3\r\n--\r\nr4\r\n--\r\np2\r\n");
}

TEST_F(PrintingToPrinter, PauseBetweenPages) {
    Set(PaperLengthSetting, "2");  // one record a page
    Set(PauseSetting, "\x01");
    int pauses = 0;
    console.onRead = [&](int) {
        if (testsupport::CellBytes(console, 23, 4, 65) ==
            "Printing paused.  To resume, press any key. To cancel, press Esc.")
            ++pauses;
    };
    // Any key goes on after page 1; Esc at the second pause cancels.
    console.pushKeys("{Wait}x{Wait}{Esc}");
    EXPECT_FALSE(RunPrint());
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(printer.bytes, "r1\r\n--\r\nr2\r\n--\r\n\f");
    EXPECT_EQ(testsupport::CellBytes(console, 23, 0, 80), std::string(80, '\xC4'));
}

// A damaged layout item abandons the run: the destination is closed and the
// run's channels are given back on that way out too.
TEST_F(PrintingToPrinter, AnAbortClosesEverything) {
    Browse& b = OpenBrowse();
    {
        LayoutLevel level(*this);
        db.store.StorePut(level.ch, Key().add(LayoutCatKey::Items).append(ItemPosition{2, 5}.StoreKey()).bytes(),
                          "x");
    }
    db.events.abortOnErrorInFile = true;
    const int channels = db.store.ChannelsInUse();
    EXPECT_THROW(RunPrint(PrintEntryPrint, &b), Abort);
    EXPECT_EQ(printer.opens, 1);
    EXPECT_EQ(printer.closes, 1);
    EXPECT_EQ(printer.bytes, "r1\r\n");
    EXPECT_EQ(db.store.ChannelsInUse(), channels);
    EXPECT_FALSE(db.store.ChannelOpen(PrintPartitionsChannel));
    EXPECT_FALSE(b.sorted.SortedOpen(LookAheadSlot));
}

TEST_F(PrintingToPrinter, DeviceFailures) {
    printer.responds = false;
    EXPECT_FALSE(RunPrint());
    EXPECT_EQ(message, UnsuccessfulMessage);
    EXPECT_EQ(printer.bytes, "");

    printer.responds = true;
    printer.failWrite = 2;
    EXPECT_FALSE(RunPrint());
    EXPECT_EQ(message, UnsuccessfulMessage);
    EXPECT_EQ(printer.bytes, "r1\r\n");  // no form feed after a failed write
    EXPECT_EQ(printer.closes, 1);  // a device that never opened is not closed

    printer.failWrite = -1;
    printer.bytes.clear();
    printer.closeOk = false;  // a print command that exits with an error
    EXPECT_FALSE(RunPrint());
    EXPECT_EQ(message, UnsuccessfulMessage);
    EXPECT_EQ(printer.bytes, "r1\r\n--\r\nr2\r\n--\r\nr3\r\n--\r\nr4\r\n--\r\n\f");
}

TEST_F(PrintingToPrinter, RecordCounterShowsTheRecordPrinted) {
    Set(LabelsSetting, "2");
    Set(LabelWidthSetting, "10");
    std::vector<std::string> counters;
    printer.onWrite = [&](int) { counters.push_back(testsupport::CellBytes(console, 0, 0, 26)); };
    EXPECT_TRUE(RunPrint());
    // Writes: initialisation, then two lines per row of two labels.
    ASSERT_EQ(counters.size(), 6u);
    EXPECT_EQ(counters[1], "Now printing record 2     ");
    EXPECT_EQ(counters[3], "Now printing record 4     ");
    EXPECT_EQ(printer.bytes, "r1        r2\r\n--        --\r\nr3        r4\r\n--        --\r\n\f");
}

// ---------------------------------------------------------------------------
// Align paper and test pattern

TEST_F(PrintingToPrinter, AlignPaperShowsFieldsAsUnderscores) {
    Text(1, 10, "H");
    Partition(1, 1, HeaderPartition);
    Partition(2, 3, BodyPartition);
    Field(2, 1, name, TextField, 5);
    Set(LabelsSetting, "2");
    Set(LabelWidthSetting, "8");
    Browse& b = OpenBrowse();
    const std::string before = b.CurrentRecordKey;
    EXPECT_FALSE(RunPrint(PrintEntryAlign, &b));  // the screen stays
    EXPECT_EQ(printer.bytes, "_____    H\r\n_____   _____\r\n\r\n\f");
    EXPECT_EQ(b.CurrentRecordKey, before);
}

TEST_F(PrintingToPrinter, TestPatternRulers) {
    Partition(1, 3, BodyPartition);
    const std::string tens80 =
        "         1         2         3         4         5         6         7         8";
    std::string units;
    for (int i = 0; i < 8; ++i) units += "1234567890";
    EXPECT_FALSE(RunPrint(PrintEntryTestPattern));
    EXPECT_EQ(printer.bytes, tens80 + "\r\n" + units + "\r\n" + tens80 + "\r\n");
    printer.bytes.clear();
    Set(PrinterModelSetting, "\x0F");
    Set(CharSpacingSetting, std::string(1, '\0'));  // wide: 40 columns
    Partition(1, 2, BodyPartition);
    EXPECT_FALSE(RunPrint(PrintEntryTestPattern));
    const std::string init = "\r" + H({27, 'W', 1, 0x12, 27, 'P', 27, '2', 27, 'C', 66, 27, '-', 0,
                                       27, 'F'});
    EXPECT_EQ(printer.bytes, init + tens80.substr(0, 40) + "\r\n" + units.substr(0, 40) + "\r\n");
    printer.bytes.clear();
    Set(CharSpacingSetting, "\x03");  // compressed: 132 columns
    EXPECT_FALSE(RunPrint(PrintEntryTestPattern));
    EXPECT_NE(printer.bytes.find("        13  \r\n1234567890"), std::string::npos);
    ASSERT_GE(printer.bytes.size(), 10u);
    EXPECT_EQ(printer.bytes.substr(printer.bytes.size() - 10), "56789012\r\n");
}

// ---------------------------------------------------------------------------
// Destinations

TEST_F(Printing, ExistingFileIsReplacedOnlyWhenConfirmed) {
    const FieldKey name = AddField("Name", TextField);
    Field(1, 1, name, TextField, 5);
    Partition(1, 1, BodyPartition);
    AddRecord({{name, "new"}});
    streams.files["out.txt"] = "old";
    keepFiles = true;
    console.pushKeys("{Esc}");
    EXPECT_FALSE(RunPrint());
    EXPECT_EQ(File(), "old");
    EXPECT_EQ(message, "");
    EXPECT_EQ(Bytes(Last(), 24, 4, 20), "The file already exi");
    console.pushKeys("{Enter}");
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(File(), "new\r\n\f");
}

TEST_F(Printing, TheOpenDatabaseIsNoDestination) {
    AddField("Name", TextField);
    StandardLayout();
    const auto blocks = db.files.files["test.db"]->blocks.size();
    destination = "test.db";
    keepFiles = true;
    console.pushKeys("{Enter}");  // would confirm a replacement
    EXPECT_FALSE(RunPrint());
    EXPECT_EQ(message, DatabaseDestinationMessage);
    EXPECT_EQ(streams.files.count("test.db"), 0u);
    EXPECT_EQ(db.files.files["test.db"]->blocks.size(), blocks);
    EXPECT_EQ(console.keysLeft(), 1u);  // nothing was asked
}

TEST_F(Printing, DeviceNamesInAnyCase) {
    AddField("Name", TextField);
    StandardLayout();
    for (const char* device : {"lpt2:", "PRN", "Lpt1"}) {
        SCOPED_TRACE(device);
        destination = device;
        EXPECT_TRUE(RunPrint());
        EXPECT_EQ(printer.device, device);
        EXPECT_EQ(streams.files.count(device), 0u);
    }
}

// On the host: a typed path is entered for opening the file and left again;
// a path that does not exist is refused; a print command gets the same bytes.
class HostPrinting : public Printing {
  protected:
    void SetUp() override {
        Printing::SetUp();
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellumar-out-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        std::filesystem::create_directory(dir / "sub");
        start = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        fileSystem = &host;
        streamFiles = &hostStreams;
        const FieldKey name = AddField("Name", TextField);
        Field(1, 1, name, TextField, 5);
        Partition(1, 1, BodyPartition);
        AddRecord({{name, "Ann"}});
        const char* old = std::getenv("VELLUMAR_LPT1");
        if (old != nullptr) savedLpt = old;
    }
    void TearDown() override {
        if (savedLpt)
            ::setenv("VELLUMAR_LPT1", savedLpt->c_str(), 1);
        else
            ::unsetenv("VELLUMAR_LPT1");
        std::filesystem::current_path(start);
        std::filesystem::remove_all(dir);
    }
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    HostFileSystem host;
    HostStreamFiles hostStreams{host};
    std::filesystem::path dir;
    std::filesystem::path start;
    std::optional<std::string> savedLpt;
};

TEST_F(HostPrinting, PathsAreEnteredAndLeft) {
    destination = "SUB\\OUT.TXT";
    EXPECT_TRUE(RunPrint());
    EXPECT_EQ(Read(dir / "sub" / "out.txt"), "Ann\r\n\f");
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));

    destination = "nosuch\\out.txt";
    EXPECT_FALSE(RunPrint());
    EXPECT_EQ(message, PathNotFoundMessage);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
}

TEST_F(HostPrinting, PrintCommandGetsTheSameBytes) {
    HostPrinterDevice lpt;
    OutputFixture::printer.responds = false;  // not used: the host device is
    ::setenv("VELLUMAR_LPT1", ("|tee " + (dir / "lpt.txt").string()).c_str(), 1);
    Set(DestinationSetting, "LPT1:");
    destination.clear();
    Browse& b = OpenBrowse();
    OutputContext c{b, host, hostStreams, names, list, lpt, nullptr, {}, {}};
    LayoutLevel level(*this);
    std::string msg;
    EXPECT_TRUE(PrintCommand(c, PrintEntryPrint, level.ch, msg));
    EXPECT_EQ(Read(dir / "lpt.txt"), "Ann\r\n\f");
    // A command that fails is reported.
    ::setenv("VELLUMAR_LPT1", "|false", 1);
    EXPECT_FALSE(PrintCommand(c, PrintEntryPrint, level.ch, msg));
    EXPECT_EQ(msg, UnsuccessfulMessage);
}

}  // namespace
}  // namespace vellumar::outputtest
