// Partitions, creating, deleting and paging through layouts, and what
// leaving the editor writes back: the current layout and the pruned
// find-pattern pages.
#include <gtest/gtest.h>

#include "designer/editor_fixture.h"
#include "store/key.h"

namespace vellumar::testing {
namespace {

using PartitionCommands = EditorTest;

// A flat copy of a stored partition with a compiler-made comparison over all four members, so that
// a test can compare the whole list at once. The sort member is empty except for sub-summaries,
// which carry their sort field there.
struct Part {
    int first, last, kind;
    std::string sort;
    bool operator==(const Part&) const = default;
};

// Lets gtest print a part when a comparison fails. The sort field is not printed, though it does
// count in the comparison.
std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << p.first << "-" << p.last << " kind " << p.kind;
}

// Keeps the order in which the partitions are read back, so expected lists have to be written in
// that order, by first line.
std::vector<Part> Simple(const std::vector<PartitionEntry>& entries) {
    std::vector<Part> out;
    for (const PartitionEntry& e : entries) out.push_back({e.first, e.last, e.kind, e.sortField});
    return out;
}

// Partition, Create partition, lines from the cursor down `lines` more, the kind by letter.
std::string CreatePart(int lines, const std::string& kindLetter) {
    std::string keys = "{F2}c{Enter}";
    for (int i = 0; i < lines; ++i) keys += "{Down}";
    return keys + "{Enter}" + kindLetter + "{Enter}";
}

// A script that starts with this needs two Escs at its end: one for the Partitions command, one
// for the editor.
const std::string EnterPartitions = "{F2}p{Enter}";

TEST_F(PartitionCommands, ANewHeaderReplacesTheOldOneOrLeavesWhatLiesBeforeIt) {
    layouts.PutPartition({1, 5, HeaderPartition, {}});
    start = {10, 1};
    EXPECT_TRUE(Run(EnterPartitions + CreatePart(5, "h") + "{Esc}{Esc}"));
    EXPECT_EQ(Simple(Partitions()),
              (std::vector<Part>{{10, 15, HeaderPartition, {}}}));

    layouts.PutPartition({1, 5, HeaderPartition, {}});
    layouts.PutPartition({4, 6, FooterPartition, {}});
    start = {3, 1};
    EXPECT_TRUE(Run(EnterPartitions + CreatePart(5, "h") + "{Esc}{Esc}"));
    // The old Header keeps lines 1 and 2; the footer inside the new one goes.
    EXPECT_EQ(Simple(Partitions()),
              (std::vector<Part>{{1, 2, HeaderPartition, {}}, {3, 8, HeaderPartition, {}}}));
}

TEST_F(PartitionCommands, APartitionMovedByTheVisitIsNotMetAgain) {
    layouts.PutPartition({3, 20, HeaderPartition, {}});
    start = {1, 1};
    EXPECT_TRUE(Run(EnterPartitions + CreatePart(4, "h") + "{Esc}{Esc}"));
    EXPECT_EQ(Simple(Partitions()),
              (std::vector<Part>{{1, 5, HeaderPartition, {}}, {6, 20, HeaderPartition, {}}}));
}

TEST_F(PartitionCommands, DefaultPartitionsAndTheScreen) {
    Text(7, 1, "Last");
    start = {1, 1};
    // Entering the command on a layout with items but no partitions stores three of them. The Body
    // reaches down to the last used line, 7, and Header and Footer follow with six lines each.
    EXPECT_FALSE(Run(EnterPartitions));
    EXPECT_EQ(Simple(Partitions()), (std::vector<Part>{{1, 7, BodyPartition, {}},
                                                        {8, 13, HeaderPartition, {}},
                                                        {14, 19, FooterPartition, {}}}));
    EXPECT_EQ(Bytes(0, 35, 10), "Partitions");
    EXPECT_EQ(Bytes(2, 59, 21), "\xB3 Body" + std::string(15, ' '));
    EXPECT_EQ(Attrs(2, 59, 21), Fill(21, 6));
    EXPECT_EQ(Bytes(9, 59, 9), "\xB3 Header ");
    EXPECT_EQ(Bytes(15, 59, 9), "\xB3 Footer ");
    std::vector<int> markers;
    std::string menu = MenuLine(MenuLabels(PartitionMenu), markers);
    menu.resize(80, ' ');
    EXPECT_EQ(Bytes(24), menu);

    // Leaving the command gives the full window and title back.
    EXPECT_FALSE(Run(EnterPartitions + "{Esc}"));
    EXPECT_EQ(Bytes(0, 35, 10), "  Layout  ");
    EXPECT_EQ(Bytes(2, 59, 21), std::string(21, ' '));

    // The window is 59 columns wide: column 60 scrolls it.
    start = {1, 59};
    // The strip leaves 80 - 21 = 59 columns, so column 59 is the last visible one. A single Right
    // scrolls the window by 20.
    EXPECT_FALSE(Run(EnterPartitions + "{Right}"));
    EXPECT_EQ(editor->position().windowLeft, 20);
}

TEST_F(PartitionCommands, SubSummariesStayOnePerSideOfTheBody) {
    const FieldKey name = fields.CreateField("Name", TextField);
    fields.CreateField("Total", SummaryField);
    layouts.PutPartition({2, 3, SubSummaryPartition, name});
    layouts.PutPartition({5, 10, BodyPartition, {}});
    layouts.PutPartition({12, 13, SubSummaryPartition, name});
    start = {1, 1};
    EXPECT_TRUE(Run(EnterPartitions + CreatePart(0, "s") + "{Enter}{Esc}{Esc}"));
    EXPECT_EQ(Simple(Partitions()), (std::vector<Part>{{1, 1, SubSummaryPartition, name},
                                                        {5, 10, BodyPartition, {}},
                                                        {12, 13, SubSummaryPartition, name}}));
    start = {20, 1};
    EXPECT_FALSE(Run(EnterPartitions));
    EXPECT_EQ(Bytes(2, 61, 4), "Name");  // a sub-summary is labelled by its sort field

    // A summary field cannot head it; Esc then creates nothing.
    EXPECT_FALSE(Run(EnterPartitions + CreatePart(0, "s") + "{Down}{Enter}"));
    EXPECT_EQ(Message(23), editor_text::SummarySortRefused);
    // The refusal leaves the field list open, which is why three Escs are needed: for the list,
    // the Partitions command and the editor.
    EXPECT_TRUE(Run(EnterPartitions + CreatePart(0, "s") + "{Down}{Enter}{Esc}{Esc}{Esc}"));
    EXPECT_EQ(Partitions().size(), 3u);
    // After the body: the one there is replaced.
    EXPECT_TRUE(Run(EnterPartitions + CreatePart(0, "s") + "{Enter}{Esc}{Esc}"));
    EXPECT_EQ(Simple(Partitions()), (std::vector<Part>{{1, 1, SubSummaryPartition, name},
                                                        {5, 10, BodyPartition, {}},
                                                        {20, 20, SubSummaryPartition, name}}));
}

TEST_F(PartitionCommands, GrandSummaryWithoutABodyReplacesTheOldOne) {
    layouts.PutPartition({2, 3, GrandSummaryPartition, {}});
    start = {8, 1};
    EXPECT_TRUE(Run(EnterPartitions + CreatePart(1, "g") + "{Esc}{Esc}"));
    EXPECT_EQ(Simple(Partitions()), (std::vector<Part>{{8, 9, GrandSummaryPartition, {}}}));
}

TEST_F(PartitionCommands, SubSummaryWithoutFieldsIsRefused) {
    start = {1, 1};
    // The refusal comes once the kind is chosen. The layout has no items either, and entering the
    // command has stored no default partitions for it.
    EXPECT_FALSE(Run(EnterPartitions + CreatePart(0, "s")));
    EXPECT_EQ(Message(23), editor_text::NoFields);
    EXPECT_TRUE(Partitions().empty());
}

TEST_F(PartitionCommands, DeletePartitionAsksFirst) {
    layouts.PutPartition({1, 5, HeaderPartition, {}});
    layouts.PutPartition({6, 9, BodyPartition, {}});
    start = {3, 1};
    EXPECT_FALSE(Run(EnterPartitions + "{F2}d{Enter}"));
    EXPECT_EQ(Message(24), editor_text::DeletePartitionConfirm);
    // The first Esc answers the question with no; the other two leave the command and the editor.
    // In the next script Enter confirms, so two are enough.
    EXPECT_TRUE(Run(EnterPartitions + "{F2}d{Enter}{Esc}{Esc}{Esc}"));
    EXPECT_EQ(Partitions().size(), 2u);
    EXPECT_TRUE(Run(EnterPartitions + "{F2}d{Enter}{Enter}{Esc}{Esc}"));
    EXPECT_EQ(Simple(Partitions()), (std::vector<Part>{{6, 9, BodyPartition, {}}}));
    EXPECT_EQ(Bytes(4, 59, 21), std::string(21, ' '));
    start = {3, 1};
    EXPECT_FALSE(Run(EnterPartitions + "{F2}d{Enter}"));
    EXPECT_EQ(Message(23), editor_text::PartitionOutside);
}

using Layouts = EditorTest;

TEST_F(Layouts, CreatePageAndDelete) {
    const FieldKey name = fields.CreateField("Name", TextField);
    fields.CreateField("Age", NumberField);
    Text(5, 5, "first");
    const LayoutKey first = layouts.CurrentLayoutKey();
    start = {1, 1};
    EXPECT_FALSE(Run("{F2}c{Enter}s{Enter}"));
    EXPECT_EQ(Message(23), editor_text::LayoutCreated);
    EXPECT_EQ(Bytes(0, 72, 7), "  Pg \x18 ");
    const LayoutKey second = editor->currentLayout();
    EXPECT_NE(second, first);
    EXPECT_EQ(At(2, 1)->text, "Name");
    EXPECT_EQ(At(2, 21)->Field(), name);
    EXPECT_EQ(Bytes(3, 0, 4), "Name");

    start = {1, 1};
    // The new editor opens on the layout the previous one last showed, so one PgUp leads from the
    // second layout to the first. The page indicator names the directions left: only up on the
    // last layout, only down on the first.
    EXPECT_FALSE(Run("{PgUp}"));
    EXPECT_EQ(editor->currentLayout(), first);
    EXPECT_EQ(Bytes(0, 72, 7), "  Pg \x19 ");
    EXPECT_EQ(Bytes(6, 4, 5), "first");
    EXPECT_FALSE(Run("{PgUp}{PgUp}"));
    EXPECT_EQ(Message(23), editor_text::FirstLayout);
    EXPECT_FALSE(Run("{Ctrl+PgDn}{PgDn}"));
    EXPECT_EQ(editor->currentLayout(), second);
    EXPECT_EQ(Message(23), editor_text::LastLayout);

    // A copy of the first layout, then a blank one: four layouts.
    EXPECT_FALSE(Run("{Ctrl+PgUp}{F2}c{Enter}c{Enter}"));
    const LayoutKey copy = editor->currentLayout();
    EXPECT_EQ(At(5, 5)->text, "first");
    EXPECT_EQ(Items().size(), 1u);
    EXPECT_FALSE(Run("{F2}c{Enter}b{Enter}"));
    EXPECT_TRUE(Items().empty());
    // The node at {4, 5} has one key for each layout, which makes its size the number of layouts.
    EXPECT_EQ(db.Keys(K({4, 5})).size(), 4u);

    // Leaving keeps the layout last shown as the current one.
    EXPECT_TRUE(Run("{PgUp}{Esc}"));
    EXPECT_EQ(db.Get(K({2, 1})), copy);

    // Deleting the last layout makes the previous one current.
    EXPECT_FALSE(Run("{Ctrl+PgDn}{F2}d{Enter}"));
    EXPECT_EQ(Message(24), editor_text::DeleteLayoutConfirm);
    EXPECT_EQ(console.cursorRow(), 23);
    EXPECT_EQ(console.cursorCol(), 79);
    EXPECT_FALSE(Run("{Ctrl+PgDn}{F2}d{Enter}x"));  // any other key cancels
    EXPECT_EQ(db.Keys(K({4, 5})).size(), 4u);
    EXPECT_TRUE(Run("{Ctrl+PgDn}{F2}d{Enter}{Enter}{Esc}"));
    EXPECT_EQ(db.Keys(K({4, 5})).size(), 3u);
    EXPECT_EQ(editor->currentLayout(), copy);
    EXPECT_EQ(db.Get(K({2, 1})), copy);
    // Deleting one in the middle makes the next one current.
    EXPECT_TRUE(Run("{Ctrl+PgUp}{PgDn}{F2}d{Enter}{Enter}{Esc}"));
    EXPECT_EQ(editor->currentLayout(), copy);
    EXPECT_EQ(db.Keys(K({4, 5})), (std::vector<std::string>{first, copy}));
}

// The fixture opens the one layout there is. The refusal comes at once, without the question
// whether to delete it.
TEST_F(Layouts, TheOnlyLayoutCannotBeDeleted) {
    start = {1, 1};
    EXPECT_FALSE(Run("{F2}d{Enter}"));
    EXPECT_EQ(Message(23), editor_text::OnlyLayout);
    EXPECT_EQ(db.Keys(K({4, 5})).size(), 1u);
}

TEST_F(Layouts, LeavingPrunesPatternEntriesOfFieldsNotOnTheLayout) {
    const FieldKey shown = fields.CreateField("Shown", TextField);
    const FieldKey gone = fields.CreateField("Gone", TextField);
    const FieldKey notes = fields.CreateField("Notes", TextField);
    Field(2, 1, shown, 10);
    for (int r = 1; r <= 2; ++r) {
        LayoutItem row = LayoutItem::Placement(notes, TextField, 20);
        row.row = static_cast<std::uint16_t>(r);
        row.height = 2;
        row.text = LayoutItem::PlacementText(notes, r, 2);
        layouts.PutItem({3 + r, 1}, row);
    }
    // A find-pattern page keeps its entries by field. They are put into the store directly,
    // without a find command, so that the test has one for a shown field, one for a field not on
    // the layout and one for a multi-line field.
    const std::string page = Key().add(TopFindPatterns).add(ItemsKey).add(1).bytes();
    auto entry = [&](const FieldKey& f) { return Key(page).append(FieldKeyPath(f)).bytes(); };
    db.store.StorePut(DatabaseChannel, entry(shown), "a*");
    db.store.StorePut(DatabaseChannel, entry(gone), "b*");
    // This entry has a further component, 1, below the field. The rows' item texts also hold row
    // and height, so the pruning has to go by the field itself and not by comparing item text with
    // the entry.
    db.store.StorePut(DatabaseChannel, Key(entry(notes)).addWord(1).bytes(), "c*");
    start = {1, 1};
    // Esc alone is enough: the pruning belongs to leaving the editor and does not wait for a
    // change to the layout.
    EXPECT_TRUE(Run("{Esc}"));
    EXPECT_EQ(db.Get(entry(shown)), "a*");
    EXPECT_FALSE(db.Exists(entry(gone)));
    // The multi-line field's pattern stays although its rows carry row numbers.
    EXPECT_EQ(db.Get(Key(entry(notes)).addWord(1).bytes()), "c*");
}

}  // namespace
}  // namespace vellumar::testing
