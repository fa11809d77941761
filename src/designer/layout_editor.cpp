// The layout editor: screen, keys, typing of layout text and the commands of
// the editor's menu.
#include "designer/layout_editor.h"

#include <algorithm>
#include <array>
#include <vector>

#include "define/define_fields.h"
#include "platform/keys.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

namespace {

// Edits a screen layout kept as items in the store, one entry per text or field row, keyed by line
// and column. The main loop reads keys: cursor keys and typing go through one key handler, which
// then scrolls the window, repaints the selection and places the cursor, while F2 runs a menu
// command. Commands reuse that handler to let the user indicate an area, with typing and paging
// turned off by a flag. The anchor, selection mode and region are shared by the commands and the
// drawing, so they have to be reset when a command ends. Leaving prunes find patterns of fields
// not on the layout.
constexpr int WindowLines = 21;
// Sideways the window moves in steps of this size. Up and down it is the longest distance that is
// scrolled; a longer jump repaints the window.
constexpr int ScrollStep = 20;
// The window widths are last screen columns counted from 0: 79 uses the whole row, and 58 leaves
// column 59 free for the partition bar.
constexpr int WideWindow = 79;
constexpr int PartitionWindow = 58;
constexpr int PartitionColumn = 59;
constexpr int PartitionLabelColumn = 61;
constexpr int TitleColumn = 35;
constexpr int CountersColumn = 50;
constexpr int LineNumberColumn = 55;
constexpr int PositionColumn = 69;
constexpr int FormatRuleRow = 12;
constexpr int FormatRow = 17;
constexpr int FormatEditColumn = 46;
constexpr int PickerFirstRow = 12;

// Attribute codes of the colour menu (22) and the style menu (23), by entry.
constexpr std::array<std::uint8_t, 14> ColourCodes = {7,  4,  5,  1, 3,  2,  6,
                                                      15, 12, 13, 9, 11, 10, 14};
constexpr std::array<std::uint8_t, 4> StyleCodes = {3, 11, 1, 9};
// Menu entries count from 1, so entry n takes element n - 1 of these tables: entry 2 of the shape
// menu gives WidthVariable.
constexpr std::array<std::uint8_t, 3> ShapeCodes = {HeightVariable, WidthVariable, FixedSize};

// The blanks behind the number wipe digits of a longer one shown before: going from 1000 to 999 at
// width 5 writes "999" and two blanks. A number wider than the field isn't cut.
std::string PadNumber(int n, int width) {
    std::string s = std::to_string(n);
    if (static_cast<int>(s.size()) < width) s.resize(static_cast<std::size_t>(width), ' ');
    return s;
}

// What the window shows for an item row.
std::string ItemGlyphs(const LayoutItem& item) {
    // Blanks in a text are shown as a glyph, so that cells belonging to the text differ from empty
    // layout.
    if (item.IsText()) {
        std::string s = item.text;
        std::replace(s.begin(), s.end(), ' ', static_cast<char>(BlankGlyph));
        return s;
    }
    // Without this test width - 1 would be -1 and turn into a huge string length. A field of width
    // 5 becomes four field glyphs and a closing mark that tells its shape.
    if (item.width == 0) return {};
    std::string s(static_cast<std::size_t>(item.width - 1), static_cast<char>(FieldGlyph));
    std::uint8_t mark = FieldGlyph;
    if (item.shape == HeightVariable) mark = HeightVariableMark;
    if (item.shape == WidthVariable) mark = WidthVariableMark;
    s.push_back(static_cast<char>(mark));
    return s;
}

bool IsEnd(int k) {
    return k == key::Enter || k == key::F10;
}

}  // namespace

// A stored position may be out of range, so it is clamped, and the left edge is rounded down to a
// scroll step: 50 becomes 40. The cursor may still lie outside the window; the first Follow in Run
// brings it into view.
LayoutEditor::LayoutEditor(const LayoutEditorContext& context, const EditorPosition& start)
    : c_(context),
      line_(std::clamp(start.line, 1, MaxLayoutLine)),
      column_(std::clamp(start.column, 1, MaxLayoutColumn)),
      top_(std::max(0, start.windowTop)),
      left_(std::max(0, start.windowLeft - start.windowLeft % ScrollStep)) {}

// ---------------------------------------------------------------------------
// Drawing

void LayoutEditor::DrawTitleLine() {
    c_.screen.ShowTitleFrame(editor_text::Title);
    c_.screen.PutText(Screen::FrameAttr, 0, CountersColumn, editor_text::Counters);
}

void LayoutEditor::ShowCounters() {
    c_.screen.PutText(Screen::FrameAttr, 0, LineNumberColumn, PadNumber(line_, 5));
    c_.screen.PutText(Screen::FrameAttr, 0, PositionColumn, PadNumber(column_, 3));
}

void LayoutEditor::ShowPageIndicator() {
    c_.screen.ShowPageIndicator(neighbours_.previous, neighbours_.next);
}

void LayoutEditor::DrawRows(int firstRow, int lastRow) {
    firstRow = std::max(firstRow, Screen::WindowFirstRow);
    lastRow = std::min(lastRow, Screen::WindowLastRow);
    if (firstRow > lastRow) return;
    c_.screen.ClearRows(firstRow, lastRow, Screen::WorkAttr);
    const int firstLine = firstRow + top_ - 1;
    const int lastLine = lastRow + top_ - 1;
    const WindowOrigin origin{top_, left_};
    const bool colour = c_.screen.ColourAdapter();
    KeyedStore& store = c_.store;
    std::string key = ItemPosition{firstLine, 0}.StoreKey();
    std::string value;
    // The result doesn't matter: the get only sets the channel's position. Columns start at 1, so
    // column 0 lies before the line's first item and the next step reaches it.
    store.StoreGet(LayoutItemsChannel, key, 0, value);
    while (store.StoreNext(LayoutItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        std::optional<ItemPosition> at = ItemPosition::FromKey(key);
        // The channel can also hold entries that are not items, such as the scratch level of a
        // move; a key that gives no position is skipped.
        if (!at) continue;
        // Keys come in line order, so the first item below the drawn rows ends the walk.
        if (at->line > lastLine) break;
        std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (!item) continue;
        std::uint8_t attr = item->attribute;
        if (selectionMode_ == 3 && selected_.count(*at) != 0) {
            // Shifting by four bits turns the foreground colour into the background: 7 becomes
            // 0x70.
            attr = colour ? static_cast<std::uint8_t>(attr << 4) : ReverseAttr;
        }
        std::string glyphs = ItemGlyphs(*item);
        // Clip at the window's right edge (narrower while the partitions are shown).
        const int room = left_ + VisibleColumns() + 1 - at->column;
        if (room <= 0) continue;
        if (static_cast<int>(glyphs.size()) > room) glyphs.resize(static_cast<std::size_t>(room));
        c_.screen.PutTextInWindow(origin, attr, at->line, at->column, glyphs);
    }
    // Drawn last, because clearing the rows has wiped the partition column as well.
    if (partitionsShown_) DrawPartitionColumn(firstRow, lastRow);
}

void LayoutEditor::DrawPartitionColumn(int firstRow, int lastRow) {
    for (int row = firstRow; row <= lastRow; ++row) {
        c_.screen.PutText(Screen::FrameAttr, row, PartitionColumn,
                          std::string(Console::Cols - PartitionColumn, ' '));
        c_.screen.PutText(Screen::FrameAttr, row, PartitionColumn,
                          std::string(1, static_cast<char>(PartitionBar)));
    }
    const int firstLine = firstRow + top_ - 1;
    const int lastLine = lastRow + top_ - 1;
    for (const PartitionEntry& p : c_.layouts.Partitions()) {
        // Partitions wholly above or below the drawn rows are skipped; of the others just the
        // lines within the rows are labelled, and the label is repeated on each of them.
        if (p.last < firstLine || p.first > lastLine) continue;
        const std::string label = PartitionLabel(p);
        for (int line = std::max(p.first, firstLine); line <= std::min(p.last, lastLine); ++line) {
            c_.screen.PutText(Screen::FrameAttr, line - top_ + 1, PartitionLabelColumn,
                              label.substr(0, Console::Cols - PartitionLabelColumn));
        }
    }
}

std::string LayoutEditor::PartitionLabel(const PartitionEntry& entry) {
    switch (entry.kind) {
        case HeaderPartition:
            return "Header";
        case BodyPartition:
            return "Body";
        case SubSummaryPartition:
            return c_.fields.FieldName(entry.sortField);
        case GrandSummaryPartition:
            return "Grand Summary";
        case FooterPartition:
            return "Footer";
        default:
            return {};
    }
}

void LayoutEditor::DrawWindow() {
    DrawRows(Screen::WindowFirstRow, Screen::WindowLastRow);
    ShowSelection();
}

// Mode 1 is a rectangle from the anchor to the cursor and mode 2 whole lines. Mode 3, the items
// found in an area, is coloured by DrawRows instead, because it follows the items and not a
// rectangle.
void LayoutEditor::ShowSelection() {
    if (selectionMode_ != 1 && selectionMode_ != 2) return;
    const int firstLine = std::max(std::min(anchorLine_, line_), top_ + 1);
    const int lastLine = std::min(std::max(anchorLine_, line_), top_ + WindowLines);
    int firstScreenColumn = 0;
    int lastScreenColumn = PartitionWindow;
    if (selectionMode_ == 1) {
        // Layout columns count from 1 and screen columns from 0. With left_ 0, an anchor at 5 and
        // the cursor at 12 give screen columns 4 to 11.
        firstScreenColumn = std::max(std::min(anchorColumn_, column_) - left_ - 1, 0);
        lastScreenColumn = std::min(std::max(anchorColumn_, column_) - left_ - 1, width_);
    }
    // The rectangle can lie wholly left of the window: columns 5 to 12 with left_ 20 give 0 to -9,
    // and nothing is coloured.
    if (lastScreenColumn < firstScreenColumn) return;
    for (int line = firstLine; line <= lastLine; ++line) {
        c_.screen.SetAttributes(ReverseAttr, line - top_ + 1, firstScreenColumn,
                                lastScreenColumn - firstScreenColumn + 1);
    }
}

void LayoutEditor::ShowCursor() {
    c_.screen.SetCursor(line_ - top_ + 1, column_ - left_ - 1);
}

// Moves the window so that the cursor is inside it, sideways first and then up or down. The caller
// asks for a full repaint when it has changed the window or the content itself.
void LayoutEditor::Follow(bool redrawAll) {
    bool sideways = false;
    while (column_ > left_ + VisibleColumns()) {
        left_ += ScrollStep;
        sideways = true;
    }
    while (column_ < left_ + 1) {
        left_ = std::max(0, left_ - ScrollStep);
        sideways = true;
    }
    // A sideways move shifts all rows, so scrolling lines and drawing just the uncovered ones
    // would leave the rest wrong.
    bool full = redrawAll || sideways;
    if (line_ > top_ + WindowLines) {
        const int by = line_ - (top_ + WindowLines);
        if (by <= ScrollStep && !full) {
            c_.screen.ScrollUp(by, Screen::WindowFirstRow, 0, Screen::WindowLastRow,
                               Console::Cols - 1, Screen::WorkAttr);
            top_ += by;
            DrawRows(Screen::WindowLastRow - by + 1, Screen::WindowLastRow);
        } else {
            // After a long jump down the cursor's line becomes the last in the window; after a
            // long jump up it becomes the first.
            top_ = line_ - WindowLines;
            full = true;
        }
    } else if (line_ < top_ + 1) {
        const int by = top_ + 1 - line_;
        if (by <= ScrollStep && !full) {
            c_.screen.ScrollDown(by, Screen::WindowFirstRow, 0, Screen::WindowLastRow,
                                 Console::Cols - 1, Screen::WorkAttr);
            top_ -= by;
            DrawRows(Screen::WindowFirstRow, Screen::WindowFirstRow + by - 1);
        } else {
            top_ = line_ - 1;
            full = true;
        }
    }
    if (full || selectionMode_ == 1 || selectionMode_ == 2) {
        // An indicated area is repainted whole, so that its old extent goes.
        DrawRows(Screen::WindowFirstRow, Screen::WindowLastRow);
    }
}

// ---------------------------------------------------------------------------
// The main loop and leaving

void LayoutEditor::Run() {
    DrawTitleLine();
    current_ = c_.layouts.CurrentLayoutKey();
    neighbours_ = c_.layouts.OpenLayout(current_);
    c_.layouts.setPartitionsShown(false);
    // The first drawing of the window; it also corrects a start position whose cursor was out of
    // view.
    Follow(true);
    ShowPageIndicator();
    c_.keys.SetHelpTopic(LayoutEditorHelp);
    c_.menus.ShowMenu(EditorMenu);
    for (;;) {
        // Methods leave their message in pending_, and it is shown once here before the next key.
        // Clearing it makes the following round empty the message line.
        c_.menus.ShowMessage(pending_);
        pending_.clear();
        ShowCursor();
        const int k = c_.keys.GetKey();
        if (k == key::Esc || k == key::F10) break;
        if (k != key::F2) {
            EditorKey(k);
            continue;
        }
        c_.menus.ShowMessage({});
        c_.screen.ShowPageIndicator(false, false);
        // While this is set, EditorKey and MoveKey answer typing, Enter and paging with a beep,
        // and OpenLayout leaves the page indicator to the line after the command.
        inCommand_ = true;
        RunCommand(c_.menus.RunMenu(EditorMenu));
        inCommand_ = false;
        ShowPageIndicator();
        // Commands set their own help topic and menu line, so both are put back here.
        c_.keys.SetHelpTopic(LayoutEditorHelp);
        c_.menus.ShowMenu(EditorMenu);
        ShowCounters();
    }
    Leave();
}

// Stores which layout was current, then removes from the find pattern pages the entries of fields
// that this layout doesn't show. Entries holding nothing are left alone.
void LayoutEditor::Leave() {
    c_.layouts.SetCurrentLayout(current_);
    KeyedStore& store = c_.store;
    const int db = c_.fields.database();
    const std::string pagesKey = Key().add(TopFindPatterns).add(ItemsKey).bytes();
    if (!store.StoreExists(db, pagesKey)) return;
    // A multi-line field's rows carry a row component; the pattern pages key
    // the field alone, so only the field's own component is compared.
    std::set<FieldKey> shown;
    for (const PlacedItem& p : c_.layouts.Items()) {
        if (!p.item.IsText()) shown.insert(p.item.Field());
    }
    ChannelGuard pages(store);
    store.StoreOpenLevel(db, pagesKey, pages);
    store.StoreSeekFirst(pages);
    std::string pageKey;
    while (store.StoreNextKey(pages, MaxKeyLength, pageKey)) {
        if (store.CurrentKind(pages) != EntryKind::Level) continue;
        ChannelGuard page(store);
        store.StoreOpenHere(pages, page);
        // Keys are collected first and deleted after the walk, so that deleting doesn't disturb
        // the position the walk goes on from.
        std::vector<std::string> doomed;
        std::string entry, value;
        store.StoreSeekFirst(page);
        while (store.StoreNext(page, MaxKeyLength, entry, MaxValueLength, value)) {
            const bool holdsSomething =
                store.CurrentKind(page) == EntryKind::Level || !value.empty();
            if (holdsSomething && shown.count(FieldKeyFromComponent(entry)) == 0) {
                doomed.push_back(entry);
            }
        }
        for (const std::string& k : doomed) store.StoreDelete(page, k);
    }
}

// The position serves both ways: it gives the start and receives where the editor was left.
void RunLayoutEditor(const LayoutEditorContext& context, EditorPosition& position) {
    LayoutEditor editor(context, position);
    editor.Run();
    position = editor.position();
}

// ---------------------------------------------------------------------------
// Keys

void LayoutEditor::EditorKey(int k) {
    bool redrawAll = false;
    // Codes below 256 are characters, apart from Tab and Enter, which move the cursor. Del and
    // Ctrl+Del are added because they change text although they aren't characters.
    const bool typing = (k < 256 && k != key::Tab && k != key::Enter) || k == key::Del ||
                        k == key::CtrlDel;
    if (typing) {
        if (inCommand_)
            c_.screen.Beep();
        else
            TypeKey(k);
    } else {
        MoveKey(k, redrawAll);
    }
    // The order matters: Follow may repaint rows, which loses the selection colouring, so the
    // selection comes after it, and the cursor is placed last, after all output.
    Follow(redrawAll);
    ShowSelection();
    ShowCounters();
    ShowCursor();
}

// Finds the nearest item in key order, by line and then column. Without anyRow only first rows
// count, so the lower rows of a multi-line field are no stops of their own. `found` stays as it
// was when the result is false.
bool LayoutEditor::ItemAfter(const ItemPosition& from, bool anyRow, bool inclusive,
                             ItemPosition& found) {
    KeyedStore& store = c_.store;
    std::string key = from.StoreKey();
    std::string value;
    // The get stands first in the condition because the walk below needs the position it sets,
    // even when the item at `from` itself is not wanted.
    if (store.StoreGet(LayoutItemsChannel, key, MaxValueLength, value) && inclusive) {
        std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (item && (anyRow || item->row == 1)) {
            found = from;
            return true;
        }
    }
    while (store.StoreNext(LayoutItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        std::optional<ItemPosition> at = ItemPosition::FromKey(key);
        std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (!at || !item) continue;
        if (anyRow || item->row == 1) {
            found = *at;
            return true;
        }
    }
    return false;
}

bool LayoutEditor::ItemBefore(const ItemPosition& from, ItemPosition& found) {
    KeyedStore& store = c_.store;
    std::string key = from.StoreKey();
    std::string value;
    store.StoreGet(LayoutItemsChannel, key, 0, value);
    while (store.StorePrev(LayoutItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        std::optional<ItemPosition> at = ItemPosition::FromKey(key);
        std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (!at || !item) continue;
        if (item->row == 1) {
            found = *at;
            return true;
        }
    }
    return false;
}

void LayoutEditor::MoveKey(int k, bool& redrawAll) {
    switch (k) {
        case key::Up:
            line_ = std::max(1, line_ - 1);
            break;
        case key::Down:
            line_ = std::min(MaxLayoutLine, line_ + 1);
            break;
        case key::Left:
            column_ = std::max(1, column_ - 1);
            break;
        case key::Right:
            column_ = std::min(MaxLayoutColumn, column_ + 1);
            break;
        case key::Tab: {
            ItemPosition from{line_, column_};
            const ItemLookup at = c_.layouts.ItemAt(line_, column_);
            if (at.relation == ItemRelation::Inside) {
                from = {at.found.position.line - (at.found.item.row - 1), at.found.position.column};
                line_ = from.line;
                column_ = from.column;
            }
            ItemPosition next;
            if (ItemAfter(from, false, false, next)) {
                line_ = next.line;
                column_ = next.column;
            }
            break;
        }
        case key::ShiftTab: {
            const ItemLookup at = c_.layouts.ItemAt(line_, column_);
            // Inside an item, but not on its first cell, the first press goes to its start; from
            // there the next press goes to the item before.
            if (at.relation == ItemRelation::Inside &&
                (at.found.position.column != column_ || at.found.item.row != 1)) {
                line_ = at.found.position.line - (at.found.item.row - 1);
                column_ = at.found.position.column;
                break;
            }
            ItemPosition previous;
            if (ItemBefore({line_, column_}, previous)) {
                line_ = previous.line;
                column_ = previous.column;
            }
            break;
        }
        case key::Enter: {
            if (inCommand_) {
                c_.screen.Beep();
                break;
            }
            ItemPosition next;
            // Column 0 and an inclusive search give the first item on any later line, including
            // the lower rows of a multi-line field.
            if (line_ < MaxLayoutLine && ItemAfter({line_ + 1, 0}, true, true, next)) {
                line_ = next.line;
                column_ = next.column;
            } else {
                pending_ = std::string(editor_text::LastLine);
            }
            break;
        }
        case key::Home:
        case key::End: {
            const ItemLookup at = c_.layouts.ItemAt(line_, column_);
            if (at.relation == ItemRelation::Outside) {
                c_.screen.Beep();
                break;
            }
            const PlacedItem& p = at.found;
            if (k == key::Home) {
                column_ = p.position.column;
            } else {
                // For text the cursor goes one cell past the last character, where typing appends;
                // for a field it stays on the last cell. At column 10 with width 4 that is 14 or
                // 13.
                const int end = p.position.column + p.item.width - (p.item.IsText() ? 0 : 1);
                column_ = std::min(end, MaxLayoutColumn);
            }
            break;
        }
        case key::CtrlUp:
            line_ = line_ == top_ + 1 ? std::max(1, line_ - WindowLines) : top_ + 1;
            break;
        case key::CtrlDown:
            line_ = line_ == top_ + WindowLines ? std::min(MaxLayoutLine, line_ + WindowLines)
                                                : top_ + WindowLines;
            break;
        case key::CtrlLeft:
            column_ = column_ == left_ + 1 ? std::max(1, column_ - width_) : left_ + 1;
            break;
        case key::CtrlRight: {
            const int edge = std::min(left_ + VisibleColumns(), MaxLayoutColumn);
            column_ = column_ == edge ? std::min(MaxLayoutColumn, column_ + width_) : edge;
            break;
        }
        case key::CtrlHome: {
            // The window is moved here directly, so Follow would see nothing to scroll; redrawAll
            // makes it repaint.
            top_ = 0;
            left_ = 0;
            redrawAll = true;
            ItemPosition first{1, 1};
            if (!ItemAfter({0, 0}, true, true, first)) first = {1, 1};
            line_ = first.line;
            column_ = first.column;
            break;
        }
        case key::CtrlEnd: {
            ItemPosition last{1, 1};
            const int lastLine = c_.layouts.LastItemLine();
            if (lastLine > 0) {
                // The last row in key order, whatever its row index.
                std::string key = ItemPosition{lastLine, 0xFF}.StoreKey();
                std::string value;
                c_.store.StoreGet(LayoutItemsChannel, key, 0, value);
                while (c_.store.StorePrevKey(LayoutItemsChannel, MaxKeyLength, key)) {
                    if (std::optional<ItemPosition> at = ItemPosition::FromKey(key)) {
                        last = *at;
                        break;
                    }
                }
            }
            line_ = last.line;
            column_ = last.column;
            redrawAll = true;
            break;
        }
        case key::PgUp:
        case key::PgDn:
        case key::CtrlPgUp:
        case key::CtrlPgDn:
            if (inCommand_) {
                c_.screen.Beep();
            } else {
                PageLayouts(k);
            }
            break;
        default:
            c_.screen.Beep();
            break;
    }
}

// Cursor and window stay where they are, so the new layout appears at the same place. During a
// command the indicator is left out, and Run draws it afterwards.
void LayoutEditor::OpenLayout(const LayoutKey& key) {
    current_ = key;
    neighbours_ = c_.layouts.OpenLayout(key);
    DrawRows(Screen::WindowFirstRow, Screen::WindowLastRow);
    if (!inCommand_) ShowPageIndicator();
}

void LayoutEditor::PageLayouts(int k) {
    KeyedStore& store = c_.store;
    ChannelGuard dir(store);
    store.StoreOpenLevel(c_.fields.database(),
                         Key().add(LayoutCatKey::Catalogue).add(LayoutCatKey::Directory), dir);
    std::string target, unused;
    bool found = false;
    if (k == key::PgUp || k == key::PgDn) {
        // Sets the position on the open layout in the directory, so that one step gives its
        // neighbour.
        store.StoreGet(dir, current_, 0, unused);
        found = k == key::PgUp ? store.StorePrevKey(dir, MaxKeyLength, target)
                               : store.StoreNextKey(dir, MaxKeyLength, target);
        if (!found) {
            pending_ = std::string(k == key::PgUp ? editor_text::FirstLayout
                                                  : editor_text::LastLayout);
            return;
        }
    } else if (k == key::CtrlPgUp) {
        store.StoreSeekFirst(dir);
        found = store.StoreNextKey(dir, MaxKeyLength, target);
    } else {
        store.StoreSeekLast(dir);
        found = store.StorePrevKey(dir, MaxKeyLength, target);
    }
    dir.close();
    // Ctrl+PgUp on the first layout and Ctrl+PgDn on the last find the open layout itself, and
    // nothing is reopened.
    if (found && target != current_) OpenLayout(target);
}

void LayoutEditor::TypeKey(int k) {
    const ItemLookup at = c_.layouts.ItemAt(line_, column_);
    // Anything but Outside includes the cell just behind a text, so typing there lengthens that
    // text instead of starting a new item.
    if (at.relation != ItemRelation::Outside && at.found.item.IsText()) {
        EditText(k, at.found);
        return;
    }
    if (at.relation == ItemRelation::Inside || k == key::Backspace || k >= 256) {
        // Nothing is typed into a field, and there is nothing to delete here.
        c_.screen.Beep();
        return;
    }
    // In an empty cell a character starts a text item of its own, one character wide.
    c_.layouts.PutItem({line_, column_}, LayoutItem::Text(std::string(1, static_cast<char>(k))));
    DrawRows(line_ - top_ + 1, line_ - top_ + 1);
    column_ = std::min(MaxLayoutColumn, column_ + 1);
}

// Changes one text item by a single key and writes it back. `p` is a copy because Backspace may
// switch to the text on the left, and `offset` may be one more than the length when the cursor
// stands behind the text.
void LayoutEditor::EditText(int k, PlacedItem p) {
    std::string text = p.item.text;
    int offset = column_ - p.position.column + 1;  // 1 = the text's first character
    const int length = static_cast<int>(text.size());
    if (k == key::Del) {
        if (offset > length) return;
        text.erase(static_cast<std::size_t>(offset - 1), 1);
    } else if (k == key::CtrlDel) {
        if (offset > length) return;
        // Everything from the cursor on goes; at the first character the text becomes empty and
        // the item is deleted below.
        text.resize(static_cast<std::size_t>(offset - 1));
    } else if (k == key::Backspace) {
        if (offset > 1) {
            --offset;
            --column_;
        } else {
            // At the first character: editing goes on at the end of a text
            // that ends just left of this one.
            const int leftCell = p.position.column - 1;
            if (leftCell < 1) return;
            const ItemLookup before = c_.layouts.ItemAt(line_, leftCell);
            if (before.relation != ItemRelation::Inside || !before.found.item.IsText()) return;
            p = before.found;
            text = p.item.text;
            // The cursor is now on the last character of the left text, which the code below
            // erases.
            offset = static_cast<int>(text.size());
            column_ = leftCell;
        }
        // Overwrite mode blanks the character so that the rest keeps its columns: Backspace on the
        // E of "CODE" gives "CO E", and in insert mode "COE". The last character is erased in both
        // modes, as nothing follows it.
        if (c_.keys.InsertMode || offset == static_cast<int>(text.size())) {
            text.erase(static_cast<std::size_t>(offset - 1), 1);
        } else {
            text[static_cast<std::size_t>(offset - 1)] = ' ';
        }
    } else if (k < 256) {
        const char ch = static_cast<char>(k);
        if (c_.keys.InsertMode && offset <= length) {
            const int next = p.position.column + length;  // the cell after the text
            // Inserting makes the text one cell longer, which needs the cell behind it to be free
            // and within the layout.
            const bool blocked = next > MaxLayoutColumn ||
                                 c_.layouts.ItemAt(line_, next).relation == ItemRelation::Inside;
            if (blocked) {
                if (text.back() != ' ') {
                    pending_ = std::string(editor_text::NoRoomToInsert);
                    return;
                }
                // A blank at the end is given up to make room: inserting X before the B of "AB "
                // gives "AXB", as wide as before. The insert position stays valid, since the
                // cursor is at most on the blank removed.
                text.pop_back();
            }
            text.insert(static_cast<std::size_t>(offset - 1), 1, ch);
        } else if (offset <= length) {
            text[static_cast<std::size_t>(offset - 1)] = ch;
        } else {
            text.push_back(ch);
        }
        column_ = std::min(MaxLayoutColumn, column_ + 1);
    } else {
        c_.screen.Beep();
        return;
    }
    // A text without characters is not stored; its entry is deleted instead.
    if (text.empty()) {
        c_.layouts.DeleteItem(p.position);
    } else {
        p.item.text = text;
        // The width has to follow the text, since lookups, clipping and free-space checks go by
        // the width and not by the text.
        p.item.width = static_cast<std::uint8_t>(text.size());
        c_.layouts.PutItem(p.position, p.item);
    }
    DrawRows(line_ - top_ + 1, line_ - top_ + 1);
}

// ---------------------------------------------------------------------------
// Commands

void LayoutEditor::RunCommand(int entry) {
    switch (entry) {
        case 1:
            Move();
            break;
        case 2:
            Include();
            break;
        case 3:
            Erase();
            break;
        case 4:
            Reshape();
            break;
        case 5:
            Highlight();
            break;
        case 6:
            Format();
            break;
        case 7:
            Partition();
            break;
        case 8:
            Create();
            break;
        case 9:
            Delete();
            break;
        default:
            break;
    }
}

int LayoutEditor::ReadCommandKey() {
    ShowCursor();
    return c_.keys.GetKey();
}

// Lets the user stretch an area from the cursor and returns false on Esc. In mode 1 a true result
// may still come with an empty region, which the caller has to test; in mode 2 the caller reads
// the lines from anchorLine_ and line_.
bool LayoutEditor::Indicate(int mode) {
    selectionMode_ = mode;
    anchorLine_ = line_;
    anchorColumn_ = column_;
    region_ = RegionItems{};
    selected_.clear();
    DrawWindow();
    int k = 0;
    for (;;) {
        k = ReadCommandKey();
        if (IsEnd(k) || k == key::Esc) break;
        EditorKey(k);
    }
    // Reset before the window is redrawn, so that the stretched area disappears.
    selectionMode_ = 0;
    if (k == key::Esc) {
        DrawWindow();
        return false;
    }
    if (mode == 1) {
        // The cursor may have gone up or left of the anchor, so the corners are put in order
        // first.
        c_.layouts.ItemsInRegion(std::min(anchorLine_, line_), std::max(anchorLine_, line_),
                                 std::min(anchorColumn_, column_),
                                 std::max(anchorColumn_, column_), region_);
        for (const PlacedItem& p : region_.items) selected_.insert(p.position);
        if (!region_.items.empty()) selectionMode_ = 3;
    }
    DrawWindow();
    return true;
}

// Common end of commands that used a prompt or a selection. The state is cleared before drawing,
// otherwise the items would be painted as selected again.
void LayoutEditor::EndCommand() {
    selectionMode_ = 0;
    selected_.clear();
    region_ = RegionItems{};
    c_.menus.ShowPrompt({});
    DrawWindow();
}

// Two tests are needed: an item that starts further left may reach into the first cell, and
// another may start inside the span. For the second, the next item in key order decides, as later
// ones lie further right or lower.
bool LayoutEditor::SpanFree(int line, int first, int last) {
    if (c_.layouts.ItemAt(line, first).relation == ItemRelation::Inside) return false;
    std::string key = ItemPosition{line, first}.StoreKey();
    std::string value;
    c_.store.StoreGet(LayoutItemsChannel, key, 0, value);
    while (c_.store.StoreNextKey(LayoutItemsChannel, MaxKeyLength, key)) {
        std::optional<ItemPosition> next = ItemPosition::FromKey(key);
        if (!next) continue;
        return next->line != line || next->column > last;
    }
    return true;
}

// Moves the items of region_ together or not at all. They are taken off the layout before the
// check, so that a move by one column isn't blocked by the items' own old cells. If any target is
// off the layout or taken, all go back to their old positions.
bool LayoutEditor::TryMove(int lineOffset, int columnOffset) {
    KeyedStore& store = c_.store;
    const std::string scratchKey = Key().add(LayoutCatKey::MoveScratch).bytes();
    bool fits = true;
    {
        ChannelGuard scratch(store);
        store.StoreCreateLevel(LayoutItemsChannel, Key(scratchKey).level(), scratch);
        for (const PlacedItem& p : region_.items) {
            // The copy is written before the item is deleted and removed after all are placed, so
            // the store holds each item throughout the move.
            store.StorePut(scratch, p.position.StoreKey(), p.item.Encode());
            c_.layouts.DeleteItem(p.position);
        }
        // All targets are checked before any item is placed. The items share one offset, so they
        // can't collide with each other.
        for (const PlacedItem& p : region_.items) {
            const int line = p.position.line + lineOffset;
            const int first = p.position.column + columnOffset;
            const int last = first + p.item.width - 1;
            if (line < 1 || line > MaxLayoutLine || first < 1 || last > MaxLayoutColumn ||
                !SpanFree(line, first, last)) {
                fits = false;
                break;
            }
        }
        for (const PlacedItem& p : region_.items) {
            ItemPosition to = p.position;
            if (fits) to = {p.position.line + lineOffset, p.position.column + columnOffset};
            c_.layouts.PutItem(to, p.item);
        }
    }
    // The inner block has closed the scratch channel by now, so the level is deleted when no
    // longer open here.
    store.StoreDelete(LayoutItemsChannel, scratchKey);
    return fits;
}

// On false the command has already been ended, so callers return at once; on true they must call
// EndCommand themselves.
bool LayoutEditor::IndicateItems(int helpTopic, std::string_view prompt) {
    c_.keys.SetHelpTopic(helpTopic);
    c_.menus.ShowPrompt(prompt);
    if (!Indicate(1)) {
        EndCommand();
        return false;
    }
    if (region_.items.empty()) {
        pending_ = std::string(editor_text::EmptyArea);
        EndCommand();
        return false;
    }
    return true;
}

void LayoutEditor::Move() {
    if (!IndicateItems(MoveHelp, editor_text::MoveWhat)) return;
    const ItemPosition anchor = region_.anchor;
    line_ = anchor.line;
    column_ = anchor.column;
    Follow(false);
    ShowCounters();
    c_.menus.ShowPrompt(editor_text::MoveWhere);
    for (;;) {
        int k = 0;
        for (;;) {
            k = ReadCommandKey();
            if (IsEnd(k) || k == key::Esc) break;
            if (k == key::F2) {
                c_.screen.Beep();
                continue;
            }
            EditorKey(k);
        }
        if (k == key::Esc) break;
        if (line_ == anchor.line && column_ == anchor.column) break;
        if (TryMove(line_ - anchor.line, column_ - anchor.column)) break;
        // After a refusal the items are back where region_ says they are, so another target can be
        // tried with the same offsets.
        c_.menus.ShowPrompt(editor_text::NoRoom);
    }
    EndCommand();
}

void LayoutEditor::Include() {
    c_.keys.SetHelpTopic(IncludeHelp);
    bool anyField = false;
    // A walk over the fields is used just to learn whether there is one; the picker would
    // otherwise open on an empty list.
    c_.fields.EachField([&](const FieldDefinition&) { anyField = true; });
    if (!anyField) {
        pending_ = std::string(editor_text::NoFields);
        return;
    }
    if (c_.layouts.ItemAt(line_, column_).relation == ItemRelation::Inside) {
        pending_ = std::string(editor_text::IncludeBlankOnly);
        return;
    }
    FieldKey chosen;
    if (PickField(editor_text::IncludePrompt, IncludeHelp, chosen, false)) {
        c_.layouts.PlaceField(chosen, line_, column_, false);
    }
    EndCommand();
}

// Shows the field list until a field is accepted or the list is left. `chosen` counts only when
// the result is true, because a refused sort field has been written to it too.
bool LayoutEditor::PickField(std::string_view prompt, int helpTopic, FieldKey& chosen,
                             bool sortField) {
    KeyedStore& store = c_.store;
    ChannelGuard directory(store);
    store.StoreOpenLevel(c_.fields.database(),
                         Key().add(FieldCatKey::Catalogue).add(FieldCatKey::Directory), directory);
    FieldList list(c_.screen, c_.menus, c_.keys, c_.fields);
    c_.menus.ShowPrompt(prompt);
    c_.keys.SetHelpTopic(helpTopic);
    bool picked = false;
    for (;;) {
        std::string component;
        if (!list.PickFromList(directory, true, static_cast<int>(MaxFieldKeySize), false,
                               component)) {
            break;
        }
        chosen = FieldKeyFromComponent(component);
        if (sortField && !SubSummarySortTypes.contains(c_.fields.FieldType(chosen))) {
            c_.menus.ShowMessage(editor_text::SummarySortRefused);
            continue;
        }
        picked = true;
        break;
    }
    c_.menus.ShowMessage({});
    // The picker leaves rows 12 to 22 to its caller.
    DrawWindow();
    return picked;
}

void LayoutEditor::Erase() {
    if (!IndicateItems(EraseHelp, editor_text::EraseWhat)) return;
    c_.menus.ShowPrompt(editor_text::EraseConfirm);
    // Enter or F10 confirms; any other key leaves the items in place.
    if (IsEnd(ReadCommandKey())) {
        for (const PlacedItem& p : region_.items) c_.layouts.DeleteItem(p.position);
    }
    EndCommand();
}

void LayoutEditor::WriteFieldRows(const PlacedItem& row,
                                  const std::function<void(LayoutItem&)>& change) {
    const int top = row.position.line - (row.item.row - 1);
    for (int r = 1; r <= row.item.height; ++r) {
        const ItemPosition at{top + r - 1, row.position.column};
        std::optional<LayoutItem> item = c_.layouts.GetItem(at);
        // A missing row, a text or another field at that place is passed over and not changed.
        if (!item || item->IsText() || item->Field() != row.item.Field()) continue;
        change(*item);
        c_.layouts.PutItem(at, *item);
    }
}

void LayoutEditor::Reshape() {
    c_.keys.SetHelpTopic(ReshapeHelp);
    const ItemLookup at = c_.layouts.ItemAt(line_, column_);
    if (at.relation != ItemRelation::Inside || at.found.item.IsText()) {
        pending_ = std::string(editor_text::ReshapeOutside);
        return;
    }
    const PlacedItem field = at.found;
    const FieldKey fieldKey = field.item.Field();
    const int top = field.position.line - (field.item.row - 1);
    const int column = field.position.column;
    const int oldHeight = field.item.height;
    c_.menus.ShowMenu(ShapeMenu);
    c_.menus.ShowMessage(editor_text::ReshapeInstruction);
    // Indicate isn't used here because the area starts at the field's upper left corner and not at
    // the cursor; setting the mode and anchor directly makes it follow the cursor keys.
    selectionMode_ = 1;
    anchorLine_ = top;
    anchorColumn_ = column;
    DrawWindow();
    for (;;) {
        const int k = ReadCommandKey();
        if (k == key::Esc) break;
        if (k == key::F2) {
            selectionMode_ = 0;
            DrawWindow();
            const int entry = c_.menus.RunMenu(ShapeMenu);
            if (entry >= 1 && entry <= static_cast<int>(ShapeCodes.size())) {
                const std::uint8_t shape = ShapeCodes[static_cast<std::size_t>(entry - 1)];
                WriteFieldRows(field, [&](LayoutItem& item) { item.shape = shape; });
            }
            break;
        }
        if (!IsEnd(k)) {
            EditorKey(k);
            continue;
        }
        // Enter or F10: the cursor is the new lower right corner.
        if (line_ < top || column_ < column) {
            pending_ = std::string(editor_text::ReshapeCorner);
            break;
        }
        const int newHeight = line_ - top + 1;
        const int newWidth = column_ - column + 1;
        RegionItems inside;
        bool overlap = false;
        if (c_.layouts.ItemsInRegion(top, line_, column, column_, inside)) {
            for (const PlacedItem& p : inside.items) {
                // The field's own rows don't count as an obstacle. The key alone isn't enough to
                // know them, since the same field may be placed a second time, so the column and
                // the old lines are compared as well.
                const bool own = !p.item.IsText() && p.position.column == column &&
                                 p.item.Field() == fieldKey && p.position.line >= top &&
                                 p.position.line < top + oldHeight;
                if (!own) overlap = true;
            }
        }
        if (overlap) {
            pending_ = std::string(editor_text::ReshapeOverlap);
            break;
        }
        // Only types in TextKindTypes may have more than one row. On refusal the cursor returns to
        // the field's first line.
        if (newHeight > 1 && !TextKindTypes.contains(field.item.type)) {
            pending_ = std::string(editor_text::ReshapeTextOnly);
            line_ = top;
            break;
        }
        // Starting from the old item keeps attribute, shape and digits; size, row number and
        // placement text are set anew for each row.
        LayoutItem row = field.item;
        row.width = static_cast<std::uint8_t>(newWidth);
        row.height = static_cast<std::uint16_t>(newHeight);
        for (int r = 1; r <= newHeight; ++r) {
            row.row = static_cast<std::uint16_t>(r);
            row.text = LayoutItem::PlacementText(fieldKey, r, newHeight);
            c_.layouts.PutItem({top + r - 1, column}, row);
        }
        // A lower field leaves old rows behind: from height 4 to 2, rows 3 and 4 are deleted.
        for (int r = newHeight + 1; r <= oldHeight; ++r) c_.layouts.DeleteItem({top + r - 1, column});
        break;
    }
    c_.menus.ShowMessage({});
    Follow(false);
    EndCommand();
}

void LayoutEditor::Highlight() {
    if (!IndicateItems(HighlightHelp, editor_text::HighlightWhat)) return;
    // -1 means that the menu was left without a choice, and the items keep their attributes.
    int code = -1;
    if (c_.screen.ColourAdapter()) {
        c_.screen.DrawRule(Screen::WindowLastRow);
        const int entry = c_.menus.RunMenu(ColourMenu);
        if (entry >= 1 && entry <= static_cast<int>(ColourCodes.size()))
            code = ColourCodes[static_cast<std::size_t>(entry - 1)];
        // The colour menu leaves rows 23 and 24 to the caller.
        c_.menus.ShowMessage({});
    } else {
        const int entry = c_.menus.RunMenu(StyleMenu);
        if (entry >= 1 && entry <= static_cast<int>(StyleCodes.size()))
            code = StyleCodes[static_cast<std::size_t>(entry - 1)];
    }
    if (code >= 0) {
        for (const PlacedItem& p : region_.items) {
            LayoutItem item = p.item;
            item.attribute = static_cast<std::uint8_t>(code);
            c_.layouts.PutItem(p.position, item);
        }
    }
    EndCommand();
}

void LayoutEditor::Format() {
    c_.keys.SetHelpTopic(FormatHelp);
    const ItemLookup at = c_.layouts.ItemAt(line_, column_);
    if (at.relation != ItemRelation::Inside || at.found.item.IsText() ||
        !FormattableTypes.contains(at.found.item.type)) {
        pending_ = std::string(editor_text::FormatOutside);
        return;
    }
    const PlacedItem field = at.found;
    c_.screen.DrawRule(FormatRuleRow);
    c_.screen.ClearRows(FormatRuleRow + 1, Screen::WindowLastRow, Screen::WorkAttr);
    c_.screen.PutText(Screen::WorkAttr, FormatRow, 0, editor_text::DigitsLabel);
    c_.menus.ShowPrompt(editor_text::FormatPrompt);
    std::string text = field.item.digits < 0 ? std::string() : std::to_string(field.item.digits);
    if (c_.menus.EditLine(2, text, FormatRow, FormatEditColumn, Screen::WorkAttr, true)) {
        // -1 means no fixed number of digits. An empty entry, or one with anything but digits
        // between the outer blanks, gives this value.
        int digits = -1;
        const std::size_t b = text.find_first_not_of(' ');
        if (b != std::string::npos) {
            const std::size_t e = text.find_last_not_of(' ');
            const std::string number = text.substr(b, e - b + 1);
            if (std::all_of(number.begin(), number.end(),
                            [](char ch) { return ch >= '0' && ch <= '9'; })) {
                // The entry is limited to two characters, so the conversion can't overflow.
                digits = std::stoi(number);
                // The number is kept below the field's width: 9 digits in a field of width 6
                // become 5.
                if (digits >= field.item.width) digits = field.item.width - 1;
            }
        }
        WriteFieldRows(field,
                       [&](LayoutItem& item) { item.digits = static_cast<std::int8_t>(digits); });
    }
    EndCommand();
}

// A key loop of its own, like the one in Run, on a narrower window with the partitions beside it.
// Everything set at the start is set back after the loop.
void LayoutEditor::Partition() {
    partitionsShown_ = true;
    c_.layouts.setPartitionsShown(true);
    width_ = PartitionWindow;
    c_.screen.PutText(Screen::FrameAttr, 0, TitleColumn, editor_text::PartitionsTitle);
    c_.layouts.DefaultPartitions();
    c_.keys.SetHelpTopic(PartitionHelp);
    c_.menus.ShowMenu(PartitionMenu);
    // The narrower window may leave the cursor outside, so Follow brings it back in and repaints
    // with the partition column.
    Follow(true);
    ShowCounters();
    for (;;) {
        c_.menus.ShowMessage(pending_);
        pending_.clear();
        const int k = ReadCommandKey();
        if (k == key::Esc || k == key::F10) break;
        if (k != key::F2) {
            EditorKey(k);
            continue;
        }
        const int entry = c_.menus.RunMenu(PartitionMenu);
        if (entry == 1) CreatePartition();
        if (entry == 2) DeletePartition();
        c_.keys.SetHelpTopic(PartitionHelp);
        c_.menus.ShowMenu(PartitionMenu);
    }
    partitionsShown_ = false;
    c_.layouts.setPartitionsShown(false);
    width_ = WideWindow;
    c_.screen.PutText(Screen::FrameAttr, 0, TitleColumn, editor_text::Title);
    Follow(true);
}

void LayoutEditor::RemovePartition(const PartitionEntry& entry) {
    c_.store.StoreDelete(c_.layouts.PartitionsChannel(), entry.StoreKey());
}

void LayoutEditor::CreatePartition() {
    c_.menus.ShowPrompt(editor_text::PartitionLines);
    if (!Indicate(2)) {
        EndCommand();
        return;
    }
    const int first = std::min(anchorLine_, line_);
    const int last = std::max(anchorLine_, line_);
    c_.menus.ShowPrompt({});
    c_.keys.SetHelpTopic(CreatePartitionHelp);
    const int entry = c_.menus.RunMenu(PartitionKindMenu);
    if (entry < 1 || entry > 5) {
        EndCommand();
        return;
    }
    // The kinds are numbered in menu order from 0, so entry 1 becomes kind 0; menu and constants
    // have to stay in step.
    const auto kind = static_cast<std::uint8_t>(entry - 1);
    FieldKey sortField;
    if (kind == SubSummaryPartition) {
        bool anyField = false;
        c_.fields.EachField([&](const FieldDefinition&) { anyField = true; });
        if (!anyField) {
            pending_ = std::string(editor_text::NoFields);
            EndCommand();
            return;
        }
        if (!PickField(editor_text::SortFieldPrompt, SortFieldHelp, sortField, true)) {
            EndCommand();
            return;
        }
    }
    const PartitionEntry created{first, last, kind, sortField};

    // The partitions as they were: a part moved by this visit is not met again.
    const std::vector<PartitionEntry> before = c_.layouts.Partitions();
    // A summary partition may occur above and below the body, so the earlier one of the same kind
    // and sort field is remembered separately for each side.
    std::optional<PartitionEntry> sameBeforeBody, sameAfterBody;
    bool bodyVisited = false;
    const bool single = kind == HeaderPartition || kind == BodyPartition || kind == FooterPartition;
    for (PartitionEntry p : before) {
        bool removed = false;
        std::optional<PartitionEntry>* remembered = nullptr;
        if (p.kind == kind && p.sortField == sortField) {
            if (single) {
                RemovePartition(p);
                removed = true;
            } else {
                remembered = bodyVisited ? &sameAfterBody : &sameBeforeBody;
                *remembered = p;
            }
        }
        if (p.kind == BodyPartition) bodyVisited = true;
        if (p.first <= last && p.last >= first) {
            if (p.first < first) {
                p.last = first - 1;
                c_.layouts.PutPartition(p);
            } else if (p.last > last) {
                if (!removed) RemovePartition(p);
                p.first = last + 1;
                c_.layouts.PutPartition(p);
            } else {
                if (!removed) RemovePartition(p);
                // The remembered partition has just been deleted, so it must not be removed again
                // later.
                if (remembered != nullptr) remembered->reset();
                continue;
            }
            // Remembers the trimmed lines, so that a later removal builds its key from the entry
            // as it is now stored.
            if (remembered != nullptr) *remembered = p;
        }
    }
    if (kind == SubSummaryPartition || kind == GrandSummaryPartition) {
        std::optional<PartitionEntry> body;
        // The partitions are read again because the loop above may have shortened or removed the
        // body.
        for (const PartitionEntry& p : c_.layouts.Partitions()) {
            if (p.kind == BodyPartition) {
                body = p;
                break;
            }
        }
        if (body) {
            std::optional<PartitionEntry>& sameSide =
                first <= body->first ? sameBeforeBody : sameAfterBody;
            if (sameSide) RemovePartition(*sameSide);
        } else {
            if (sameBeforeBody) RemovePartition(*sameBeforeBody);
            if (sameAfterBody) RemovePartition(*sameAfterBody);
        }
    }
    c_.layouts.PutPartition(created);
    EndCommand();
}

void LayoutEditor::DeletePartition() {
    std::optional<PartitionEntry> target;
    for (const PartitionEntry& p : c_.layouts.Partitions()) {
        if (p.first == line_) {
            target = p;
            break;
        }
        if (!target && p.first <= line_ && p.last >= line_) target = p;
    }
    if (!target) {
        pending_ = std::string(editor_text::PartitionOutside);
        return;
    }
    if (c_.menus.Confirm(editor_text::DeletePartitionConfirm)) RemovePartition(*target);
    EndCommand();
}

void LayoutEditor::Create() {
    c_.keys.SetHelpTopic(CreateLayoutHelp);
    const int entry = c_.menus.RunMenu(CreateLayoutMenu);
    if (entry == 1) {
        c_.layouts.CopyLayout();
    } else if (entry == 2) {
        c_.layouts.MakeStandardLayout();
    } else if (entry == 3) {
        c_.layouts.MakeBlankLayout();
    } else {
        return;
    }
    // The layout catalogue says which layout is open after the command, and the editor takes its
    // key, neighbours and window from there.
    OpenLayout(c_.layouts.OpenLayoutKey());
    pending_ = std::string(editor_text::LayoutCreated);
}

void LayoutEditor::Delete() {
    c_.keys.SetHelpTopic(DeleteLayoutHelp);
    // With no neighbour on either side this is the only layout, and the question isn't even asked.
    // DeleteLayout can still refuse below, with the same message.
    if (!neighbours_.previous && !neighbours_.next) {
        pending_ = std::string(editor_text::OnlyLayout);
        return;
    }
    c_.menus.ShowPrompt(editor_text::DeleteLayoutConfirm);
    c_.screen.SetCursor(23, 79);
    const int k = c_.keys.GetKey();
    c_.menus.ShowPrompt({});
    if (!IsEnd(k)) return;
    if (!c_.layouts.DeleteLayout()) {
        pending_ = std::string(editor_text::OnlyLayout);
        return;
    }
    OpenLayout(c_.layouts.OpenLayoutKey());
    pending_ = std::string(editor_text::LayoutDeleted);
}

}  // namespace vellumar
