// The Define Fields screen and its field list.
#include "define/define_fields.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "define/formula_dialog.h"
#include "define/sort_records.h"
#include "fields/propagation_tables.h"
#include "layouts/layout_model.h"
#include "platform/keys.h"
#include "store/channel_guard.h"
#include "store/catalogue.h"
#include "store/field_index.h"
#include "store/index_terms.h"
#include "validation/rule_editor.h"
#include "validation/rule_checker.h"

namespace vellumar {

namespace {

constexpr std::string_view Title = "Define Fields";
constexpr int MenuDefine = 27;
constexpr int MenuFieldType = 28;
constexpr std::uint8_t RowAttr = Screen::WorkAttr;
constexpr std::uint8_t CurrentAttr = 11;
constexpr char Marker = '_';
constexpr char CurrentMarker = '\xFE';
constexpr int MarkerColumn = 8;
constexpr int NameColumn = 10;
constexpr int TypeColumn = 30;
constexpr int FormulaColumn = 32;
constexpr int FamilyColumn = 38;
// Entries start two rows below the list's top row, so with top 3 they fill screen rows 5 to 21.
constexpr int FullRows = 17;
constexpr int PickerTop = 12;
// With the top at 12 the picker's entries stand on rows 14 to 21, inside the area PickFromList
// clears.
constexpr int PickerRows = 8;

constexpr std::string_view TypeNameMessage =
    "Type a field name, then press \x11\xC4\xC4\xD9.  To stop creating fields, press Esc.";
constexpr std::string_view BlankNameMessage =
    "Field names cannot be blank.  To stop creating fields, press Esc.";
constexpr std::string_view TakenNameMessage =
    "This field name is taken.  Type a different name or press Esc to cancel.";
constexpr std::string_view RenameMessage =
    "Type a new field name, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr std::string_view DeleteFirstQuestion =
    "To delete this field and ALL ITS DATA, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr std::string_view DeleteSecondQuestion =
    "To confirm the deletion of this field, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr std::string_view PleaseWait = "(Please wait)";
constexpr std::string_view EmptyListMessage = "To define new fields, press F2, then select Create.";
constexpr std::string_view NoFieldsToValidate = "There are no fields to be validated.";
constexpr std::string_view ValidationRefusedMessage =
    "Validation cannot be used for calculation or summary fields.";

// Layout item values: width, attribute, type, row (16 bits, low byte first),
// height, digits, shape, then the string at offset 10 with its length byte.
constexpr std::size_t ItemTypeIndex = 2;
// Index 9 holds the length byte; the characters begin at index 10.
constexpr std::size_t ItemStringIndex = 9;
constexpr std::uint8_t LayoutItems = 5;
constexpr std::uint8_t LayoutPartitions = 10;
constexpr std::uint8_t SubSummaryKind = 2;

std::string DirectoryKey() {
    return Key().add(FieldCatKey::Catalogue).add(FieldCatKey::Directory).bytes();
}

// A definition is a level under the field's key in the directory, and `item` selects one entry of
// it, such as the name or the sort specification.
std::string DefinitionKey(std::string_view field, std::uint8_t item) {
    return Key(DirectoryKey()).append(FieldKeyPath(field)).add(item).bytes();
}

// Below this level come the term and then the record key, as RecomputeField files them, so
// deleting or emptying it drops the field's whole index.
std::string IndexKey(std::string_view field) {
    return Key().add(FieldCatKey::Indexes).append(FieldKeyPath(field)).bytes();
}

// A name of blanks only becomes empty here, which is how the callers recognise a blank name.
// Leading blanks are kept.
void TrimRight(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
}

// The StoreGet comes first because CurrentKind speaks of the entry it found. It also moves the
// channel, so a caller that is walking the same channel would lose its place.
bool IsLevel(KeyedStore& store, int channel, const std::string& key) {
    std::string unused;
    return store.StoreGet(channel, key, 0, unused) &&
           store.CurrentKind(channel) == EntryKind::Level;
}

// The string at offset 10 of an item value; empty when the value is too short.
std::string_view ItemString(std::string_view value) {
    // The value must at least reach its length byte, and then hold as many bytes as that byte
    // says: a length of 5 needs 15 bytes in all. The result points into `value` and is good only
    // while that string is unchanged.
    if (value.size() <= ItemStringIndex) return {};
    const std::size_t n = static_cast<unsigned char>(value[ItemStringIndex]);
    if (value.size() < ItemStringIndex + 1 + n) return {};
    return value.substr(ItemStringIndex + 1, n);
}

// One record's values as the formula evaluator reads them.

// Removes the field's entry from every level of `level` (records or find
// pages).
void SweepValues(KeyedStore& store, int db, const std::string& level, std::string_view field) {
    // A database that has no such level has nothing to sweep, and opening is not tried.
    if (!IsLevel(store, db, level)) return;
    ChannelGuard all(store);
    ChannelGuard one(store);
    store.StoreOpenLevel(db, level, all);
    const std::string path = FieldKeyPath(field);
    std::string key;
    while (store.StoreNextKey(all, MaxKeyLength, key)) {
        if (store.CurrentKind(all) != EntryKind::Level) continue;
        store.StoreOpenHere(all, one);
        store.StoreDelete(one, path);
        // The same guard is opened on the next record, so it is closed at the end of each turn.
        one.close();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The field list

FieldList::FieldList(Screen& screen, Menus& menus, KeyReader& keys, FieldCatalogue& fields)
    : screen_(screen), menus_(menus), keys_(keys), fields_(fields) {}

FieldList::~FieldList() {
    CloseChannel();
}

// Channel 0 stands for none, so the call may be repeated. The destructor, Open and PickFromList
// all rely on this.
void FieldList::CloseChannel() {
    if (channel_ == 0) return;
    KeyedStore& store = fields_.store();
    if (store.ChannelOpen(channel_)) store.StoreClose(channel_);
    store.ChannelFree(channel_);
    channel_ = 0;
}

void FieldList::Open(int channel) {
    CloseChannel();
    // The list walks its own duplicate. ShowFieldList can therefore let its guard go on return
    // while the list keeps reading the directory.
    fields_.store().DupChannelNew(channel, channel_);
    cursor_ = 0;
    Fill({}, visible_);
}

bool FieldList::FirstKey(std::string& key) {
    KeyedStore& store = fields_.store();
    // Seeking only places the channel at the start; the key itself comes from the step that
    // follows.
    store.StoreSeekFirst(channel_);
    return store.StoreNextKey(channel_, MaxKeyLength, key);
}

bool FieldList::LastKey(std::string& key) {
    KeyedStore& store = fields_.store();
    store.StoreSeekLast(channel_);
    return store.StorePrevKey(channel_, MaxKeyLength, key);
}

// The look-up serves only to place the channel at `key`, so its result is not examined. `previous`
// should be a different string from `key`, and callers that walk back copy it over after each
// step.
bool FieldList::Before(const std::string& key, std::string& previous) {
    KeyedStore& store = fields_.store();
    std::string unused;
    store.StoreGet(channel_, key, 0, unused);
    return store.StorePrevKey(channel_, MaxKeyLength, previous);
}

bool FieldList::After(const std::string& key, std::string& next) {
    KeyedStore& store = fields_.store();
    std::string unused;
    store.StoreGet(channel_, key, 0, unused);
    return store.StoreNextKey(channel_, MaxKeyLength, next);
}

// Rebuilds page_ from the store, starting at `from` or, when that is empty, at the first entry.
// The cursor is not touched, so callers clamp or set it afterwards. If `from` no longer exists,
// the page begins with whatever the channel steps to after the failed look-up.
void FieldList::Fill(const std::string& from, int limit) {
    KeyedStore& store = fields_.store();
    page_.clear();
    // Any refill ends the blank row for a new field, so ShowNewRow has to set the flag after its
    // own Fill.
    newRow_ = false;
    std::string key;
    std::string unused;
    if (from.empty()) {
        store.StoreSeekFirst(channel_);
    } else if (store.StoreGet(channel_, from, 0, unused)) {
        page_.push_back(from);
    }
    while (static_cast<int>(page_.size()) < limit &&
           store.StoreNextKey(channel_, MaxKeyLength, key)) {
        page_.push_back(key);
    }
    // One key beyond the page is read to learn whether more entries follow: 18 entries on 17 rows
    // give true, exactly 17 give false. The channel is left off the page by this, which
    // SyncChannel mends later.
    pageFull_ =
        static_cast<int>(page_.size()) == limit && store.StoreNextKey(channel_, MaxKeyLength, key);
    // Remembered so that Refresh and SetVisibleRows can rebuild the page at the same place. An
    // empty string makes the next Fill start at the beginning.
    first_ = page_.empty() ? std::string() : page_.front();
}

// Walks back visible_ - 1 entries, so that `last` lands on the bottom row; with 8 rows that is 7
// steps. A shorter list stops the walk at its first entry.
void FieldList::PageEnding(const std::string& last) {
    std::string start = last;
    std::string previous;
    for (int i = 1; i < visible_ && Before(start, previous); ++i) start = previous;
    Fill(start, visible_);
}

bool FieldList::Empty() {
    std::string key;
    return !FirstKey(key);
}

// Gives an empty key for an empty list and also on the blank row for a new field, where cursor_
// equals the page size. Commands take the empty key as having no field to work on.
std::string FieldList::CurrentKey() const {
    if (cursor_ < 0 || cursor_ >= static_cast<int>(page_.size())) return {};
    return page_[cursor_];
}

FieldKey FieldList::CurrentField() const {
    const std::string key = CurrentKey();
    return key.empty() ? FieldKey() : FieldKeyFromComponent(key);
}

// Keeps the cursor on an existing row: index 9 with 4 entries becomes 3, and an empty page gives
// 0.
void FieldList::SetCursorIndex(int index) {
    const int count = static_cast<int>(page_.size());
    cursor_ = std::clamp(index, 0, std::max(count - 1, 0));
}

void FieldList::SetVisibleRows(int rows) {
    visible_ = rows;
    // The page keeps its first entry, so rows are gained or lost at the bottom and the cursor is
    // pulled up if its row is gone.
    Fill(first_, visible_);
    SetCursorIndex(cursor_);
}

// Filling the page and looking for entries above it move the channel. This puts it back on the
// current entry, and does nothing when there is none.
void FieldList::SyncChannel() {
    const std::string key = CurrentKey();
    std::string unused;
    if (!key.empty()) fields_.store().StoreGet(channel_, key, 0, unused);
}

void FieldList::ShowIndicator() {
    std::string previous;
    const bool above = !page_.empty() && Before(page_.front(), previous);
    screen_.ShowPageIndicator(above, pageFull_);
}

std::string FieldList::EntryText(const std::string& key) {
    if (FieldMode) return fields_.FieldName(FieldKeyFromComponent(key));
    // Outside field mode the entries are index terms, whose key begins with one byte that is not
    // part of the term. IndexFieldType then decides whether the term is turned back into a date, a
    // number or left as text.
    const std::string_view term = std::string_view(key).substr(1);
    if (DateTypes.contains(IndexFieldType)) return TermToDateText(term);
    if (IndexNumberTypes.contains(IndexFieldType)) return TermToNumberText(term);
    return std::string(term);
}

void FieldList::DrawRow(int index) {
    const int row = top_ + 2 + index;
    const int width = Width();
    const bool current = index == cursor_;
    const std::uint8_t attr = current ? CurrentAttr : RowAttr;
    const bool entry = index < static_cast<int>(page_.size());
    // The whole row is blanked first, so leftovers of a longer entry or of the old cursor bar
    // disappear. Rows without an entry are blanked in the plain attribute.
    screen_.PutText(entry ? attr : RowAttr, row, 0, std::string(width, ' '));
    if (!entry) {
        // On the blank row for a new field the marker is drawn although page_ has no entry for it.
        if (current && newRow_) {
            screen_.PutText(CurrentAttr, row, MarkerColumn, std::string(1, CurrentMarker));
        }
        return;
    }
    // Cuts each column at the list's current width, so that a narrowed list does not write beyond
    // its own edge.
    auto put = [&](int column, std::string_view text, std::size_t limit) {
        if (column >= width) return;
        limit = std::min<std::size_t>(limit, width - column);
        screen_.PutText(attr, row, column, text.substr(0, limit));
    };
    put(MarkerColumn, std::string(1, current ? CurrentMarker : Marker), 1);
    const std::string& key = page_[index];
    if (!FieldMode) {
        put(NameColumn, EntryText(key), ValidationMode != 0 ? 32 : 65);
        return;
    }
    const FieldKey field = FieldKeyFromComponent(key);
    std::optional<FieldDefinition> def = fields_.ReadField(field);
    if (!def) {
        // A directory key without a field is reported as an error in the file. In either case the
        // row keeps just its marker.
        if (!fields_.FieldExists(field)) fields_.events().errorInFile();
        return;
    }
    if (SortMode && def->sort) {
        char number[8];
        // Five right-aligned digits fill columns 0 to 4, which leaves column 5 blank before the
        // direction mark in column 6.
        std::snprintf(number, sizeof number, "%5u", static_cast<unsigned>(def->sort->position));
        put(0, number, 5);
        put(6, def->sort->descending ? "\x19" : "\x18", 1);
    }
    put(NameColumn, def->name, MaxFieldNameLength);
    put(TypeColumn, TypeColumnText(def->type), 10);
    // Without the validation panel the text may run from column 32 for 48 characters, up to column
    // 80; beside the panel it is cut to 10.
    const std::size_t detail = ValidationMode != 0 ? 10 : 48;
    if (def->type == CalculationField) {
        put(FormulaColumn, def->formula, detail);
    } else if (def->type == SummaryField) {
        // A summary that does not decode leaves the column blank instead of stopping the drawing.
        if (std::optional<SummarySpec> summary = SummarySpec::Decode(def->formula)) {
            put(FormulaColumn, fields_.SummaryDescription(*summary), detail);
        }
    } else if (!FamilyText(def->type).empty()) {
        put(FamilyColumn, FamilyText(def->type), 11);
    }
}

void FieldList::DrawPage() {
    for (int i = 0; i < visible_; ++i) DrawRow(i);
    ShowIndicator();
    screen_.SetCursor(CursorRow(), MarkerColumn);
    // Comes last because ShowIndicator has just moved the channel to look above the page.
    SyncChannel();
}

// Used after the store has changed under the list: the page is read anew from the same first
// entry, and the cursor is clamped to what is left.
void FieldList::Refresh() {
    Fill(first_, visible_);
    std::string last;
    // Everything from the old first entry on may have been deleted while earlier entries remain;
    // then the last page is shown instead of an empty one.
    if (page_.empty() && LastKey(last)) PageEnding(last);
    SetCursorIndex(cursor_);
    DrawPage();
}

void FieldList::ShowNewRow() {
    std::string last;
    if (!LastKey(last)) {
        page_.clear();
        first_.clear();
        pageFull_ = false;
    } else {
        // One row is held back for the new name: with 17 rows at most 16 entries are shown, ending
        // with the last one, and the name is typed below them.
        const int rows = visible_ - 1;
        std::string start = last;
        std::string previous;
        for (int i = 1; i < rows && Before(start, previous); ++i) start = previous;
        Fill(start, rows);
        pageFull_ = false;
    }
    // One past the last entry, so CurrentKey is empty and DrawRow puts the marker on the blank
    // row. Create reads the screen row for its input from this cursor.
    cursor_ = static_cast<int>(page_.size());
    newRow_ = true;
    DrawPage();
}

// Moves only the cursor when the entry is already on the page. Nothing is drawn here; ListKey
// draws the page after its Jump returns.
void FieldList::ShowEntry(const std::string& key) {
    auto at = std::find(page_.begin(), page_.end(), key);
    if (at == page_.end()) {
        Fill(key, visible_);
        std::string last;
        // Near the end the page would be short, so it is moved back to end with the last entry. Of
        // 20 entries on 17 rows, entry 19 first gives a page of two, then the page 4 to 20 with
        // the cursor at index 15.
        if (static_cast<int>(page_.size()) < visible_ && LastKey(last)) PageEnding(last);
        at = std::find(page_.begin(), page_.end(), key);
    }
    cursor_ = at == page_.end() ? 0 : static_cast<int>(at - page_.begin());
}

void FieldList::ShowFieldList(std::string_view title, int helpTopic) {
    KeyedStore& store = fields_.store();
    ChannelGuard directory(store);
    store.StoreOpenLevel(fields_.database(), DirectoryKey(), directory);
    top_ = 3;
    visible_ = FullRows;
    FieldMode = true;
    Open(directory);
    Redraw(title, helpTopic);
}

// Draws frame, headings and page anew without changing the list's place, so the commands can call
// it after a dialog has covered the screen.
void FieldList::Redraw(std::string_view title, int helpTopic) {
    screen_.ShowTitleFrame(title);
    keys_.SetHelpTopic(helpTopic);
    const std::uint8_t heading = screen_.ColourAdapter() ? Screen::FrameAttr : 1;
    screen_.PutText(heading, top_, NameColumn, "Field Name");
    screen_.PutText(heading, top_, TypeColumn, "Field Type");
    Refresh();
}

// Looks for the next entry whose text begins with the character, starting behind the current one,
// so that pressing the same key again steps through the matches.
void FieldList::Jump(int character) {
    // Only the letters a to z are folded, so other characters must match exactly.
    auto fold = [](int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    const std::string start = CurrentKey();
    std::string key = start;
    std::string next;
    bool wrapped = false;
    for (;;) {
        bool found = key.empty() ? FirstKey(next) : After(key, next);
        if (!found) {
            // The search goes on from the top once. Reaching the end a second time stops it, which
            // matters when there is no current entry for the check against `start` to meet.
            if (wrapped || !FirstKey(next)) return;
            wrapped = true;
        }
        const std::string text = EntryText(next);
        if (!text.empty() && fold(static_cast<unsigned char>(text[0])) == fold(character & 0xFF)) {
            ShowEntry(next);
            return;
        }
        // Back at the starting entry after a full round without a match, so the page and cursor
        // stay as they are.
        if (next == start) return;
        key = next;
    }
}

void FieldList::ListKey(int code) {
    const int count = static_cast<int>(page_.size());
    std::string other;
    switch (code) {
        case key::Up:
        case key::Backspace:
        case key::ShiftTab:
            if (cursor_ > 0) {
                --cursor_;
            } else if (count > 0 && Before(page_.front(), other)) {
                // At the top row the page moves instead of the cursor: it begins one entry earlier
                // and the cursor stays on row 0.
                Fill(other, visible_);
            }
            break;
        case key::Down:
        case key::Tab:
        // The blank moves down like Tab, so it does not reach the jump by first character below.
        case ' ':
            if (cursor_ + 1 < count) {
                ++cursor_;
            } else if (cursor_ == visible_ - 1 && pageFull_) {
                Fill(page_[1], visible_);
            }
            break;
        case key::PgUp:
            // The new page starts up to visible_ entries above the old one and so ends just before
            // it. Near the beginning fewer steps are possible and the page starts at the first
            // entry, overlapping the old page.
            if (count > 0 && Before(page_.front(), other)) {
                std::string start = other;
                for (int i = 1; i < visible_ && Before(start, other); ++i) start = other;
                Fill(start, visible_);
                SetCursorIndex(cursor_);
            }
            break;
        case key::PgDn:
            // The last page can be shorter than the one left, so the cursor row is clamped after
            // the fill.
            if (pageFull_ && After(page_.back(), other)) {
                Fill(other, visible_);
                SetCursorIndex(cursor_);
            }
            break;
        case key::CtrlEnd:
        case key::CtrlPgDn:
            if (LastKey(other)) {
                PageEnding(other);
                cursor_ = static_cast<int>(page_.size()) - 1;
            }
            break;
        case key::CtrlHome:
        case key::CtrlPgUp:
            Fill({}, visible_);
            cursor_ = 0;
            break;
        case key::Enter:
        case key::Esc:
        // Enter, Esc and this code change nothing in the list, but the DrawPage at the end puts
        // the screen cursor back on the current row.
        case RedrawCursorKey:
            break;
        default:
            if (code > 0 && code < 256) {
                if (Empty()) {
                    // The list does not show the message itself; the loop that called ListKey
                    // displays PendingText and clears it.
                    PendingText = std::string(EmptyListMessage);
                } else {
                    Jump(code);
                }
            }
            break;
    }
    // Runs for every key, including those that moved nothing, so that the rows, the page arrows,
    // the cursor and the channel agree again.
    DrawPage();
}

bool FieldList::PickFromList(int channel, bool fieldMode, int maxKeyLength, bool f2Ends,
                             std::string& chosen) {
    // The list's own state is kept for its caller and put back afterwards.
    const bool savedMode = FieldMode;
    const int savedTop = top_;
    const int savedRows = visible_;
    const std::vector<std::string> savedPage = page_;
    const std::string savedFirst = first_;
    const bool savedFull = pageFull_;
    const int savedCursor = cursor_;
    const bool savedNewRow = newRow_;
    const int savedChannel = channel_;
    // Open begins by closing channel_. Clearing it first keeps the caller's channel, saved above,
    // open during the pick.
    channel_ = 0;

    screen_.SaveTopRight();
    screen_.ClearRows(PickerTop, 22, RowAttr);
    screen_.DrawRule(PickerTop);
    FieldMode = fieldMode;
    top_ = PickerTop;
    visible_ = PickerRows;
    Open(channel);
    DrawPage();
    bool picked = false;
    for (;;) {
        const int code = keys_.GetKey();
        if (code == key::Enter || code == key::F10) {
            const std::string key = CurrentKey();
            // With an empty list there is nothing to choose, so Enter and F10 are ignored and the
            // user has to leave with Esc, or with F2 where f2Ends allows it.
            if (key.empty()) continue;
            if (static_cast<int>(key.size()) > maxKeyLength) fields_.events().internalError(0x3201);
            // Written only on a pick; after a cancel the caller's string still has its old
            // content.
            chosen = key;
            picked = true;
            break;
        }
        if (code == key::Esc || (code == key::F2 && f2Ends)) break;
        ListKey(code);
        if (!PendingText.empty()) {
            menus_.ShowPrompt(PendingText);
            PendingText.clear();
        }
    }
    // The picker's own channel must be closed before the saved number is put back, or it would
    // stay open with nobody holding it.
    CloseChannel();
    screen_.RestoreTopRight();
    channel_ = savedChannel;
    FieldMode = savedMode;
    top_ = savedTop;
    visible_ = savedRows;
    page_ = savedPage;
    first_ = savedFirst;
    pageFull_ = savedFull;
    cursor_ = savedCursor;
    newRow_ = savedNewRow;
    return picked;
}

// ---------------------------------------------------------------------------
// Store sweeps shared by the screen's commands

void RecomputeField(FieldCatalogue& fields, std::string_view fieldKey, std::string_view code) {
    // Evaluates the compiled formula for every record and files each result under its first index
    // term. Index marks are only added, so for a field that had values before the caller empties
    // the index first, as ModifyFormula does.
    KeyedStore& store = fields.store();
    const int db = fields.database();
    ChannelGuard records(store);
    ChannelGuard record(store);
    store.StoreOpenLevel(db, Key().add(TopRecords), records);
    const std::string path = FieldKeyPath(fieldKey);
    const std::string index = IndexKey(fieldKey);
    std::string recordKey;
    while (store.StoreNextKey(records, MaxKeyLength, recordKey)) {
        if (store.CurrentKind(records) != EntryKind::Level) continue;
        store.StoreOpenHere(records, record);
        std::optional<std::string> value =
            EvaluateFormula(code, ChannelRecord(store, record), MaxValueLength);
        if (value) {
            store.StorePut(record, path, *value);
            TermReader terms;
            // A value that yields no term is stored in the record but gets no mark in the index.
            terms.StartTerms(CalculationField, *value);
            if (terms.NextTerm()) {
                store.StoreMark(db,
                                Key(index).append(TermComponent(terms.term())).append(recordKey));
            }
        } else {
            // No result means no entry, so a value left by an earlier formula does not survive in
            // the record.
            store.StoreDelete(record, path);
        }
        record.close();
    }
}

void AppendNewFieldsToCurrentLayout(FieldCatalogue& fields, std::string_view since) {
    LayoutModel(fields).AppendNewFields(since);
}

void RemoveFieldFromLayouts(FieldCatalogue& fields, std::string_view fieldKey,
                            std::string_view name) {
    // Goes through every layout and drops three kinds of entries: text items that read exactly
    // like the field's name, placements of the field, and sub-summary partitions on it.
    KeyedStore& store = fields.store();
    const std::string path = FieldKeyPath(fieldKey);
    ChannelGuard directory(store);
    ChannelGuard layout(store);
    ChannelGuard level(store);
    store.StoreOpenLevel(fields.database(), Key().add(TopLayouts).add(ItemsKey), directory);
    std::string layoutKey;
    std::string key;
    std::string value;
    while (store.StoreNextKey(directory, MaxKeyLength, layoutKey)) {
        if (store.CurrentKind(directory) != EntryKind::Level) continue;
        store.StoreOpenHere(directory, layout);
        if (IsLevel(store, layout, Key().add(LayoutItems))) {
            store.StoreOpenLevel(layout, Key().add(LayoutItems), level);
            while (store.StoreNext(level, MaxKeyLength, key, MaxValueLength, value)) {
                const std::string_view text = ItemString(value);
                bool remove = false;
                // Type 0 is a text item. It holds no field key, so the whole text is compared with
                // the name, and longer texts that merely contain the name stay.
                if (value.size() > ItemTypeIndex && value[ItemTypeIndex] == 0) {
                    remove = text == name;
                } else if (!text.empty()) {
                    // A placement's string is the field's component, on the
                    // rows of a multi-line field followed by a row number.
                    const std::size_t n = 1 + static_cast<unsigned char>(text[0]);
                    // The first byte is the length of the key: with length 2 the first 3 bytes are
                    // compared, and a row number in the fourth does not prevent the match.
                    remove = text.substr(0, n) == path;
                }
                if (remove) store.StoreDelete(level, key);
            }
            level.close();
        }
        if (IsLevel(store, layout, Key().add(LayoutPartitions))) {
            store.StoreOpenLevel(layout, Key().add(LayoutPartitions), level);
            while (store.StoreNext(level, MaxKeyLength, key, MaxValueLength, value)) {
                // In a partition the field's component starts at index 3 with its length byte, so
                // a value must be longer than 3 bytes before that byte may be read. Partitions of
                // other kinds are kept.
                if (value.size() > 3 && value[0] == SubSummaryKind &&
                    value.substr(3, 1 + static_cast<unsigned char>(value[3])) == fieldKey) {
                    store.StoreDelete(level, key);
                }
            }
            level.close();
        }
        // `layout` and `level` are used again for the next layout, so both are closed within the
        // turn.
        layout.close();
    }
}

// ---------------------------------------------------------------------------
// The screen

namespace {

// Holds the state of one visit to the screen. Run reads keys and passes them to the list or,
// through the menu, to a command. The commands write to the catalogue and redraw the list, and
// Leave brings layouts and field tables up to date once at the end.
class DefineFieldsScreen {
  public:
    explicit DefineFieldsScreen(DefineFieldsContext& context)
        : c_(context),
          fields_(context.store, context.events),
          list_(context.screen, context.menus, context.keys, fields_),
          checker_(context.store, context.events),
          rules_(context.store, context.events, context.screen, context.keys, context.menus,
                 checker_) {}

    void Run();

  private:
    void Create();
    void Rename();
    void ModifyFormula();
    void Delete();
    void Validate();
    void Leave();
    void Recompute(const FieldKey& field, const std::string& code);
    void CloseSortGap(const FieldKey& field, int position);

    DefineFieldsContext& c_;
    // The order of these members matters. list_ refers to fields_ and closes its channel through
    // it when destroyed, and rules_ refers to checker_, so each must be declared after the one it
    // uses.
    FieldCatalogue fields_;
    FieldList list_;
    ValidationChecker checker_;
    ValidationRules rules_;
    // The last field key found when the screen was opened. Delete uses it to tell older fields
    // from those made during this visit, and Leave uses it to find the fields to append to the
    // layout.
    FieldKey lastAtEntry_;
};

void DefineFieldsScreen::Run() {
    // Key (0): below every field key, for a file without fields.
    lastAtEntry_ = FieldKeyFromComponent(std::string("\x01\x00", 2));
    // Each field overwrites the one before, so the last one visited remains; without fields the
    // start value stays.
    fields_.EachField([&](const FieldDefinition& def) { lastAtEntry_ = def.key; });
    list_.ShowFieldList(Title, DefineFieldsHelp);
    c_.menus.ShowMenu(MenuDefine);
    // A file without fields goes straight to typing the first name.
    if (list_.Empty()) {
        Create();
        c_.menus.ShowMenu(MenuDefine);
    }
    bool pendingShown = false;
    for (;;) {
        const int code = c_.keys.GetKey();
        // A message stays until the next key. The menu is then put back, and that same key is
        // still carried out below.
        if (pendingShown) {
            c_.menus.ShowMenu(MenuDefine);
            pendingShown = false;
        }
        if (code == key::Esc || code == key::F10) break;
        if (code == key::F2) {
            switch (c_.menus.RunMenu(MenuDefine)) {
                case 1:
                    Create();
                    break;
                case 2:
                    Rename();
                    break;
                case 3:
                    ModifyFormula();
                    break;
                case 4:
                    Delete();
                    break;
                case 5:
                    Validate();
                    break;
                default:
                    break;
            }
            if (list_.ValidationMode == 0) c_.menus.ShowMenu(MenuDefine);
        } else {
            list_.ListKey(code);
        }
        // Both the commands and the list leave their messages here, so they are shown in one place
        // after either has run.
        if (!list_.PendingText.empty()) {
            c_.menus.ShowPrompt(list_.PendingText);
            list_.PendingText.clear();
            pendingShown = true;
        }
    }
    Leave();
}

void DefineFieldsScreen::Leave() {
    c_.menus.ShowPrompt(PleaseWait);
    // New fields must be on the layout before the placement table is built from it, so this step
    // comes first.
    AppendNewFieldsToCurrentLayout(fields_, lastAtEntry_);
    PropagationTables tables(fields_);
    tables.RebuildFieldTables();
    // New calculation fields may now stand on the current layout.
    tables.BuildPlacementTable();
}

void DefineFieldsScreen::Recompute(const FieldKey& field, const std::string& code) {
    c_.menus.ShowPrompt(PleaseWait);
    RecomputeField(fields_, field, code);
}

// Defines one field per turn until the user cancels. Name, type and formula or summary are all
// gathered before CreateField, so a cancel at any point leaves no half-defined field behind.
void DefineFieldsScreen::Create() {
    for (;;) {
        list_.ShowNewRow();
        const int row = list_.CursorRow();
        c_.menus.ShowMessage(TypeNameMessage);
        std::string name;
        bool named = false;
        // A refused name stays in `name` and is offered again for editing, with the reason in the
        // message line.
        for (;;) {
            c_.keys.SetHelpTopic(FieldNameHelp);
            if (!c_.menus.EditLine(MaxFieldNameLength, name, row, NameColumn, RowAttr, false))
                break;
            TrimRight(name);
            if (name.empty()) {
                c_.menus.ShowMessage(BlankNameMessage);
            } else if (fields_.FieldNameTaken(name)) {
                c_.menus.ShowMessage(TakenNameMessage);
            } else {
                named = true;
                break;
            }
        }
        if (!named) break;
        c_.screen.SetAttributes(CurrentAttr, row, 0, list_.Width());
        c_.keys.SetHelpTopic(FieldTypeHelp);
        const int type = c_.menus.RunMenu(MenuFieldType);
        if (type == 0) break;
        std::string text;
        std::string code;
        std::optional<SummarySpec> summary;
        // The field has no key yet, so the highest possible key is passed where ModifyFormula
        // passes the field's own.
        if (type == CalculationField &&
            !FormulaDialog(list_, name, text, kFormulaCodeCapacity, kHighestFieldKey, code)) {
            break;
        }
        if (type == SummaryField && !(summary = SummaryDialog(list_))) break;
        const FieldKey field = fields_.CreateField(name, type);
        if (type == CalculationField) {
            fields_.SetFormula(field, text, code);
            // Existing records get their values at once. The index of a field just created is
            // still empty, so it need not be cleared first.
            Recompute(field, code);
        } else if (type == SummaryField) {
            fields_.SetSummarySpec(field, *summary);
        }
        // The formula and summary dialogs used the screen, so frame and headings are restored
        // before the next name is asked for.
        if (type == CalculationField || type == SummaryField) list_.Redraw(Title, DefineFieldsHelp);
    }
    c_.menus.ShowMessage({});
    list_.Redraw(Title, DefineFieldsHelp);
}

void DefineFieldsScreen::Rename() {
    const FieldKey field = list_.CurrentField();
    if (field.empty()) {
        list_.PendingText = "There are no fields to be renamed.";
        return;
    }
    const std::string old = fields_.FieldName(field);
    const int row = list_.CursorRow();
    c_.screen.SetAttributes(CurrentAttr, row, 0, 30);
    c_.menus.ShowMessage(RenameMessage);
    std::string name = old;
    // Esc ends the loop with nothing stored. A name that normalises to the old one is let through
    // without the check for taken names, which would otherwise meet the field itself.
    while (c_.menus.EditLine(MaxFieldNameLength, name, row, NameColumn, RowAttr, false)) {
        TrimRight(name);
        if (name.empty()) {
            c_.menus.ShowMessage(BlankNameMessage);
        } else if (NormalizeFieldName(name) != NormalizeFieldName(old) &&
                   fields_.FieldNameTaken(name)) {
            c_.menus.ShowMessage(TakenNameMessage);
        } else {
            // Only the name entry changes. Values, index and placements go by the field's key and
            // stay attached to it.
            c_.store.StorePut(fields_.database(), DefinitionKey(field, FieldDefKey::Name), name);
            break;
        }
    }
    c_.menus.ShowMessage({});
    list_.Refresh();
}

void DefineFieldsScreen::ModifyFormula() {
    const FieldKey field = list_.CurrentField();
    if (field.empty()) {
        list_.PendingText = "There are no fields to be modified.";
        return;
    }
    std::optional<FieldDefinition> def = fields_.ReadField(field);
    if (!def) return;
    if (def->type != CalculationField && def->type != SummaryField) {
        list_.PendingText = "Only calculation and summary field formulas can be modified.";
        return;
    }
    if (def->type == CalculationField) {
        std::string text = def->formula;
        std::string code;
        // The field's own key is passed as the limit, and a cancelled dialog leaves formula, index
        // and values as they were.
        if (FormulaDialog(list_, def->name, text, kFormulaCodeCapacity, field, code)) {
            // Storing the index level anew empties it; the recomputation
            // files the new values.
            c_.store.StorePut(fields_.database(), Key(IndexKey(field)).level(), {});
            fields_.SetFormula(field, text, code);
            Recompute(field, code);
        }
    } else if (std::optional<SummarySpec> summary = SummaryDialog(list_)) {
        // The specification alone is replaced; unlike a calculation, a summary has no values in
        // the records to compute again.
        fields_.SetSummarySpec(field, *summary);
    }
    list_.Redraw(Title, DefineFieldsHelp);
}

void DefineFieldsScreen::CloseSortGap(const FieldKey& field, int position) {
    std::vector<std::pair<FieldKey, SortSpec>> lowered;
    // The changed specifications are collected first and written afterwards, so the catalogue is
    // not altered while EachField walks it.
    fields_.EachField([&](const FieldDefinition& def) {
        if (def.key != field && def.sort && def.sort->position > position) {
            SortSpec sortSpec = *def.sort;
            // With positions 1 to 4 and the field at 2 deleted, 3 becomes 2 and 4 becomes 3, so
            // the positions stay without a gap.
            --sortSpec.position;
            lowered.emplace_back(def.key, sortSpec);
        }
    });
    for (const auto& [key, sortSpec] : lowered) {
        c_.store.StorePut(fields_.database(), DefinitionKey(key, FieldDefKey::SortSpec),
                          sortSpec.Encode());
    }
}

void DefineFieldsScreen::Delete() {
    const FieldKey field = list_.CurrentField();
    if (field.empty()) {
        list_.PendingText = "There are no fields to be deleted.";
        return;
    }
    // Read before anything is deleted, because the sort position, name and type are needed after
    // the catalogue entry is gone.
    std::optional<FieldDefinition> def = fields_.ReadField(field);
    if (!def) return;
    // The second question comes only after the first was confirmed, and refusing either leaves the
    // field untouched.
    if (!c_.menus.Confirm(DeleteFirstQuestion) || !c_.menus.Confirm(DeleteSecondQuestion)) {
        list_.Refresh();
        return;
    }
    const int db = fields_.database();
    // Out of the must-enter and list-rule lists and out of every record's
    // marks in the invalid set.
    checker_.ForgetField(field);
    c_.menus.ShowPrompt(PleaseWait);
    if (def->sort) {
        CloseSortGap(field, def->sort->position);
        // A tree ordered on the deleted field would group, summarise and
        // print on the wrong one: the records are not sorted any more.
        DropSortOrder(c_.store, db);
    }
    c_.store.StoreDelete(db, Key(DirectoryKey()).append(FieldKeyPath(field)));
    c_.store.StoreDelete(db, IndexKey(field));
    RemoveFieldFromLayouts(fields_, field, def->name);
    // Fields created during this visit have no values yet, except calculations.
    if ((StoredValueTypes.contains(def->type) && field <= lastAtEntry_) ||
        def->type == CalculationField) {
        // Values are taken out of the records and also out of the stored find patterns, where the
        // field may have its own entry.
        SweepValues(c_.store, db, Key().add(TopRecords), field);
        SweepValues(c_.store, db, Key().add(TopFindPatterns).add(ItemsKey), field);
    }
    c_.menus.ShowPrompt({});
    list_.Refresh();
    // Deleting the last field leads directly to creating a new one, as on opening a file without
    // fields.
    if (list_.Empty()) Create();
}

void DefineFieldsScreen::Validate() {
    if (list_.Empty()) {
        list_.PendingText = std::string(NoFieldsToValidate);
        return;
    }
    // 1 means the validation panel is on the screen and the list keeps its texts short beside it;
    // 2 is set while a validation menu runs, and 0 is the plain list.
    list_.ValidationMode = 1;
    c_.menus.ShowMenu(ValidationMenuNumber);
    list_.Refresh();
    rules_.DrawValidationFrame();
    rules_.ShowValidationPanel(list_.CurrentField());
    bool changed = false;
    bool refusalShown = false;
    for (;;) {
        c_.keys.SetHelpTopic(ValidationHelp);
        const int code = c_.keys.GetKey();
        if (refusalShown) {
            c_.menus.ShowMessage({});
            refusalShown = false;
        }
        if (code == key::Esc || code == key::F10) break;
        if (code != key::F2) {
            list_.ListKey(code);
            // The panel belongs to the current field, so it is drawn again after any key that may
            // have moved the cursor.
            rules_.ShowValidationPanel(list_.CurrentField());
            continue;
        }
        const FieldKey field = list_.CurrentField();
        // The refusal replaces the message line until the next key, and the menu is not opened.
        if (ValidationRefused.contains(fields_.FieldType(field))) {
            c_.menus.ShowMessage(ValidationRefusedMessage);
            refusalShown = true;
            continue;
        }
        list_.ValidationMode = 2;
        // The results are gathered with |=, which still runs the menu when an earlier one has
        // already reported a change.
        changed |= rules_.ValidationMenu(field);
        list_.ValidationMode = 1;
        // The dialogs leave the cursor in the panel.
        list_.ListKey(RedrawCursorKey);
    }
    // All records are checked once on leaving, however many rules were changed, and not at all
    // when none was.
    if (changed) {
        c_.menus.ShowPrompt(PleaseWait);
        checker_.RevalidateAll();
    }
    // Must be reset before the redraw, which would otherwise still cut the texts for the panel.
    list_.ValidationMode = 0;
    list_.Redraw(Title, DefineFieldsHelp);
}

}  // namespace

void DefineFields(DefineFieldsContext& context) {
    // The screen object lives just for this call; when it goes, its list closes the channel it
    // held on the directory.
    DefineFieldsScreen screen(context);
    screen.Run();
}

}  // namespace vellumar
