// Cursor, window and record navigation.
#include "browse/navigation.h"

#include <algorithm>

#include "browse/browse_loop.h"
#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

namespace {

constexpr int WindowRows = Screen::WindowLastRow - Screen::WindowFirstRow + 1;  // 21
constexpr int WindowColumns = 80;
constexpr int SidewaysStep = 20;

// An item with `further` counts 21 or more and so fails the `< 21` tests in Eligible. Without it,
// up to 10 bytes of text pass: 10 + 10 is 20, while 11 bytes make 21.
std::size_t ValueSize(const LayoutItem& item) {
    return item.further ? 21 + item.further->size() : 10 + item.text.size();
}

// Both parts are decoded before either output is written, so a failed call leaves position and
// item as they were.
bool DecodeItem(const std::string& key, const std::string& value, ItemPosition& position,
                LayoutItem& item) {
    const auto p = ItemPosition::FromKey(key);
    const auto i = LayoutItem::Decode(value);
    if (!p || !i) return false;
    position = *p;
    item = *i;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The cursor and the window

void Navigation::ShowCursor(int row, int column) {
    Browse& b = b_;
    bool full = false;
    // WindowLeftColumn counts the columns hidden on the left, so column - WindowLeftColumn - 1 is
    // the screen column, 0 to 79. Column 95 with nothing hidden gives 94, which is too far right;
    // one step of 20 makes it 74.
    while (column - b.WindowLeftColumn - 1 > WindowColumns - 1) {
        b.WindowLeftColumn += SidewaysStep;
        full = true;
    }
    // The same steps to the left: column 15 with 20 hidden gives -6, and one step back makes it
    // 14.
    while (column - b.WindowLeftColumn - 1 < 0) {
        b.WindowLeftColumn -= SidewaysStep;
        full = true;
    }
    const int top = Screen::WindowFirstRow;
    const int bottom = Screen::WindowLastRow;
    // The window shows layout rows WindowTopRow + 1 to WindowTopRow + 21. With WindowTopRow 0, row
    // 25 is 4 rows below: the screen scrolls up by 4, WindowTopRow becomes 4 and the last 4 lines
    // are drawn.
    if (row >= b.WindowTopRow + WindowRows + 1) {
        // Scrolling pays while at least one old row stays in view, here up to row 41 when
        // WindowTopRow is 0. After a sideways step all the rows are out of date, so `full` rules
        // it out.
        if (row < b.WindowTopRow + 2 * WindowRows && !full) {
            const int n = row - b.WindowTopRow - WindowRows;
            b.screen.ScrollUp(n, top, 0, bottom, WindowColumns - 1, Screen::WorkAttr);
            b.WindowTopRow = row - WindowRows;
            b.window.DrawWindowLines(bottom + 1 - n, bottom);
        } else {
            b.WindowTopRow = row - WindowRows;
            full = true;
        }
    } else if (row <= b.WindowTopRow) {
        if (row > b.WindowTopRow - (WindowRows - 1) && !full) {
            // With WindowTopRow 10 and row 8, n is 3: WindowTopRow becomes 7, which puts row 8 at
            // the top, and the first 3 lines are drawn.
            const int n = b.WindowTopRow - row + 1;
            b.screen.ScrollDown(n, top, 0, bottom, WindowColumns - 1, Screen::WorkAttr);
            b.WindowTopRow = row - 1;
            b.window.DrawWindowLines(top, top + n - 1);
        } else {
            b.WindowTopRow = row - 1;
            full = true;
        }
    }
    if (full) {
        b.screen.ClearRows(top, bottom, Screen::WorkAttr);
        b.window.DrawWindowLines(top, bottom);
    }
    // The first visible row, WindowTopRow + 1, lands on screen row 2, and the first visible column
    // on screen column 0.
    b.screen.SetCursor(row - b.WindowTopRow + 1, column - b.WindowLeftColumn - 1);
}

bool Navigation::FieldAtCursor(ItemPosition& position, LayoutItem& item) {
    KeyedStore& store = b_.store;
    std::string key = ItemPosition{b_.CursorRow, b_.CursorColumn}.StoreKey();
    std::string value;
    // An exact hit is taken first, otherwise the nearest item before the cursor, which may still
    // reach over it.
    if (!store.StoreGet(BrowseItemsChannel, key, MaxValueLength, value) &&
        !store.StorePrev(BrowseItemsChannel, MaxKeyLength, key, MaxValueLength, value))
        return false;
    if (!DecodeItem(key, value, position, item)) return false;
    // The item found may lie on an earlier line or end left of the cursor. One at column 10 with
    // width 5 covers columns 10 to 14, so a cursor at 15 is not in it.
    return position.line == b_.CursorRow && position.column + item.width > b_.CursorColumn;
}

// ---------------------------------------------------------------------------
// Fields and lines

bool Navigation::Eligible(const LayoutItem& item) const {
    // Browsing stops at anything that is not plain text. Find takes the field types up to
    // calculations, since a pattern may test a calculated value, while Add and Modify take just
    // the types a user can enter.
    switch (b_.BrowseMode) {
        case BrowsingMode::Browse:
        case BrowsingMode::RemovePrompt:
            return !item.IsText();
        case BrowsingMode::Find:
            return item.type >= TextField && item.type <= CalculationField && ValueSize(item) < 21;
        case BrowsingMode::Add:
        case BrowsingMode::Modify:
            return EnterableTypes.contains(item.type) && ValueSize(item) < 21;
    }
    return false;
}

bool Navigation::NextField(bool forward) {
    KeyedStore& store = b_.store;
    std::string key;
    std::string value;
    // This places the channel at the cursor whether or not an item starts there. The steps below
    // move off that position first, so an item starting exactly at the cursor is not found again.
    store.StoreGet(BrowseItemsChannel, ItemPosition{b_.CursorRow, b_.CursorColumn}.StoreKey(), 0,
                   value);
    for (;;) {
        const bool stepped =
            forward ? store.StoreNext(BrowseItemsChannel, MaxKeyLength, key, MaxValueLength, value)
                    : store.StorePrev(BrowseItemsChannel, MaxKeyLength, key, MaxValueLength, value);
        if (!stepped) return false;
        ItemPosition position;
        LayoutItem item;
        if (!DecodeItem(key, value, position, item)) continue;
        // A field of several lines has an item for each line; row 1 marks its start. The cursor is
        // written just on success, so a failed search leaves it alone.
        if (item.row == 1 && Eligible(item)) {
            b_.CursorRow = position.line;
            b_.CursorColumn = position.column;
            return true;
        }
    }
}

bool Navigation::FieldStart() {
    ItemPosition position;
    LayoutItem item;
    if (!FieldAtCursor(position, item) || item.IsText() || item.row <= 1) return false;
    b_.CursorRow = position.line - (item.row - 1);
    b_.CursorColumn = position.column;
    return true;
}

void Navigation::FirstField() {
    ShowCursor(1, 1);
    // Position (0, 0) lies before any layout position, so the search can also find a field that
    // starts at (1, 1).
    b_.CursorRow = 0;
    b_.CursorColumn = 0;
    if (!NextField(true)) {
        b_.CursorRow = 1;
        b_.CursorColumn = 1;
    }
}

void Navigation::LastField() {
    KeyedStore& store = b_.store;
    // Column 255 lies beyond the last layout column, so the step back from this key gives the last
    // item on the layout.
    std::string key = ItemPosition{MaxLayoutLine, 255}.StoreKey();
    std::string value;
    ItemPosition position;
    LayoutItem item;
    store.StoreGet(BrowseItemsChannel, key, 0, value);
    if (store.StorePrev(BrowseItemsChannel, MaxKeyLength, key, MaxValueLength, value) &&
        DecodeItem(key, value, position, item))
        ShowCursor(position.line, std::min(MaxLayoutColumn, position.column + item.width - 1));
    b_.CursorRow = MaxLayoutLine;
    if (!NextField(false)) {
        b_.CursorRow = 1;
        b_.CursorColumn = 1;
    }
}

void Navigation::NextLine() {
    const int row = b_.CursorRow;
    const int column = b_.CursorColumn;
    if (row < MaxLayoutLine) {
        b_.CursorRow = row + 1;
        // Column 0 comes before the first column, so a field at the very start of the next line is
        // found too. NextField carries on past lines without a field.
        b_.CursorColumn = 0;
        if (NextField(true)) return;
    }
    // NextField left the cursor on the trial position, so the old one is put back before the
    // message.
    b_.CursorRow = row;
    b_.CursorColumn = column;
    b_.screen.Beep();
    switch (b_.BrowseMode) {
        case BrowsingMode::Add:
            b_.PendingMessage = "To add another record, press F10.  To stop adding, press Esc.";
            break;
        case BrowsingMode::Modify:
            b_.PendingMessage =
                "To modify the next record, press F10.  To finish modifying, press Esc.";
            break;
        case BrowsingMode::Find:
            b_.PendingMessage = "To find the matching records, press F10.";
            break;
        default:
            b_.PendingMessage = "This is the last line.";
            break;
    }
}

bool Navigation::InDataField(ItemPosition& position, LayoutItem& item) {
    if (!FieldAtCursor(position, item)) return false;
    return EnterableTypes.contains(item.type) ||
           (item.type == CalculationField && b_.BrowseMode == BrowsingMode::Find);
}

void Navigation::KeyHome() {
    ItemPosition position;
    LayoutItem item;
    if (InDataField(position, item)) b_.CursorColumn = position.column;
}

void Navigation::KeyEnd() {
    ItemPosition position;
    LayoutItem item;
    if (!InDataField(position, item)) return;
    KeyedStore& store = b_.store;
    std::string text;
    ChannelGuard record(store);
    const FieldKey field = item.Field();
    // When the field has no stored value, text stays empty and the cursor goes to the field's
    // first column.
    if (IsFieldKey(field) && ValueSize(item) <= 21 && b_.OpenCurrentRecord(record)) {
        std::string value;
        if (store.StoreGet(record, FieldKeyPath(field), DisplayValueMax, value)) {
            // A field kept as lines is a level with one entry for each line number, so item.row
            // picks the line under the cursor. A single value belongs to the first line; lower
            // lines count as empty.
            if (store.CurrentKind(record) == EntryKind::Level) {
                ChannelGuard lines(store);
                store.StoreOpenHere(record, lines);
                store.StoreGet(lines, Key().addWord(item.row).bytes(), DisplayValueMax, text);
            } else if (item.row == 1) {
                text = value;
            }
        }
    }
    const int length = static_cast<int>(text.size());
    // Just after the text while it is shorter than the field, else on its last column.
    if (length < item.width)
        b_.CursorColumn = std::min(MaxLayoutColumn, position.column + length);
    else
        b_.CursorColumn = std::min(MaxLayoutColumn, position.column + item.width - 1);
}

void Navigation::CtrlLeft() {
    // The first press goes to the window's left edge, a second one 80 columns further, not below
    // 1. The four Ctrl steps change just the cursor; scrolling is the work of ShowCursor.
    const int first = b_.WindowLeftColumn + 1;
    int& c = b_.CursorColumn;
    if (c == first)
        c = c > WindowColumns ? c - WindowColumns : 1;
    else
        c = first;
}

void Navigation::CtrlRight() {
    const int last = std::min(MaxLayoutColumn, b_.WindowLeftColumn + WindowColumns);
    int& c = b_.CursorColumn;
    // The test against 160 keeps the sum within the last column: 120 becomes 200, while 160 goes
    // to MaxLayoutColumn.
    if (c == last)
        c = c < 2 * WindowColumns ? c + WindowColumns : MaxLayoutColumn;
    else
        c = last;
}

void Navigation::CtrlUp() {
    const int first = b_.WindowTopRow + 1;
    int& r = b_.CursorRow;
    if (r == first)
        r = r > WindowRows ? r - WindowRows : 1;
    else
        r = first;
}

void Navigation::CtrlDown() {
    const int last = std::min(MaxLayoutLine, b_.WindowTopRow + WindowRows);
    int& r = b_.CursorRow;
    // The jump is compared with MaxLayoutLine - WindowRows before adding, so the row cannot pass
    // the last layout line.
    if (r == last)
        r = r < MaxLayoutLine - WindowRows ? r + WindowRows : MaxLayoutLine;
    else
        r = last;
}

// ---------------------------------------------------------------------------
// Records

bool Navigation::FirstRecord() {
    std::string key;
    bool found = false;
    if (b_.SortedFlag) {
        found = b_.sorted.SortedFirst(DatabaseChannel, BrowseSlot, RecordKeyMax, key);
    } else {
        b_.store.StoreSeekFirst(b_.CurrentView);
        found = b_.store.StoreNextKey(b_.CurrentView, RecordKeyMax, key);
    }
    // With no record the key becomes NoRecordKey. PrevRecord and NextRecord differ: on failure
    // they keep the current key.
    b_.CurrentRecordKey = found ? key : NoRecordKey;
    return found;
}

bool Navigation::LastRecord() {
    std::string key;
    bool found = false;
    if (b_.SortedFlag) {
        // SortedLast is given no database channel, so a closed slot is first set up through
        // SortedFirst.
        if (b_.sorted.SortedOpen(BrowseSlot) ||
            b_.sorted.SortedFirst(DatabaseChannel, BrowseSlot, RecordKeyMax, key))
            found = b_.sorted.SortedLast(BrowseSlot, RecordKeyMax, key);
    } else {
        b_.store.StoreSeekLast(b_.CurrentView);
        found = b_.store.StorePrevKey(b_.CurrentView, RecordKeyMax, key);
    }
    b_.CurrentRecordKey = found ? key : NoRecordKey;
    return found;
}

bool Navigation::PrevRecord() {
    std::string key;
    bool found = false;
    if (b_.SortedFlag) {
        int level = 0;
        found = b_.sorted.SortedOpen(BrowseSlot) &&
                b_.sorted.SortedPrev(BrowseSlot, 0, level, RecordKeyMax, key);
    } else {
        std::string value;
        // The view is placed by key before stepping. This also serves RecordCommands::RemoveOne,
        // which steps on from a record that has just been deleted.
        b_.store.StoreGet(b_.CurrentView, b_.CurrentRecordKey, 0, value);
        found = b_.store.StorePrevKey(b_.CurrentView, RecordKeyMax, key);
    }
    if (found) b_.CurrentRecordKey = key;
    return found;
}

bool Navigation::NextRecord() {
    std::string key;
    bool found = false;
    if (b_.SortedFlag) {
        int level = 0;
        // In sorted order the step starts from the slot's own position, not from CurrentRecordKey,
        // so it needs an open slot.
        found = b_.sorted.SortedOpen(BrowseSlot) &&
                b_.sorted.SortedNext(BrowseSlot, 0, level, RecordKeyMax, key);
    } else {
        std::string value;
        b_.store.StoreGet(b_.CurrentView, b_.CurrentRecordKey, 0, value);
        found = b_.store.StoreNextKey(b_.CurrentView, RecordKeyMax, key);
    }
    if (found) b_.CurrentRecordKey = key;
    return found;
}

void Navigation::KeyPgUp() {
    PageKey(Step::Previous);
}
void Navigation::KeyPgDn() {
    PageKey(Step::Next);
}
void Navigation::KeyFirstPage() {
    PageKey(Step::First);
}
void Navigation::KeyLastPage() {
    PageKey(Step::Last);
}

void Navigation::PageKey(Step step) {
    Browse& b = b_;
    if (b.BrowseMode == BrowsingMode::Add) {
        b.PendingMessage = "To finish adding records and return to browsing, press Esc.";
        return;
    }
    // The step functions overwrite CurrentRecordKey, and the old key is still needed to detect
    // that nothing moved and to finish a modified page.
    const std::string old = b.CurrentRecordKey;
    // Without a record to go to, the page stays as it is (record, window, Undo copies).
    switch (step) {
        case Step::Previous:
            if (!PrevRecord()) {
                b.PendingMessage = "This is the first page.";
                return;
            }
            break;
        case Step::Next:
            if (!NextRecord()) {
                b.PendingMessage = "This is the last page.";
                return;
            }
            break;
        case Step::First:
        case Step::Last: {
            const bool first = step == Step::First;
            if (!(first ? FirstRecord() : LastRecord())) {
                b.PendingMessage = b.FileStateMessage;
                b.keys.SetHelpTopic(3);
                return;
            }
            // Already on that record: a message is enough, and the Modify page is neither ended
            // nor begun again.
            if (b.CurrentRecordKey == old) {
                b.PendingMessage = first ? "This is the first page." : "This is the last page.";
                return;
            }
            break;
        }
    }
    if (b.BrowseMode == BrowsingMode::Modify) {
        // The page being left is ended under its old key, as CurrentRecordKey already names the
        // new one. If it was edited it becomes the Ditto source, and this must be decided before
        // BeginModify starts the new page.
        b.EndModify(old);
        if (b.RecordEdited) b.DittoSourceKey = old;
        b.BeginModify();
        KeyHome();
    }
    // Re-wrapping may change the stored lines, so it comes before the drawing.
    b.commands.RewrapRecord(b);
    b.ShowInvalidCount();
    b.window.DrawWindowLines(Screen::WindowFirstRow, Screen::WindowLastRow);
}

}  // namespace vellumar
