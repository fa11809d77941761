// The Define Fields screen (RECORD): where the user creates fields, gives them
// new names, changes the formula of a calculation or summary field, deletes
// fields together with all their data, and enters the validation rules of a
// field through the validation panel beside the list; and the scrolling list
// that this screen shares with the other screens that pick a field or an
// index value (Sort Records, the layout editor, Show index).
//
// Promises. Every refusal is one message and leaves the database unchanged.
// A field deleted here is gone from records, indexes, layouts, partitions,
// the must-enter and list-rule lists, the invalid set, the sort order and the
// find-pattern pages; formulas and summaries that name it are left as they
// are. Leaving validation mode after a rule changed checks every record again
// and rebuilds the invalid set. Leaving the screen places the fields created
// during the visit on the current layout and rebuilds the change-propagation
// tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "store/keyed_store.h"
#include "store/store_events.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar {

// Help topics of the screen and its steps.
inline constexpr int DefineFieldsHelp = 14;
inline constexpr int FieldNameHelp = 15;
inline constexpr int FieldTypeHelp = 16;
inline constexpr int ValidationHelp = 19;

// Key code that only redraws the list cursor.
inline constexpr int RedrawCursorKey = 511;

// The scrolling list of fields (or of one field's index values). One
// instance serves a screen and every picker it opens. Entries are the keys of
// the listed level (one component with its length byte), shown one per row
// from row top + 2; the current row is drawn in attribute 11 with the marker
// "■" in column 8, the others in attribute 3 with "_".
class FieldList {
  public:
    FieldList(Screen& screen, Menus& menus, KeyReader& keys, FieldCatalogue& fields);
    ~FieldList();
    FieldList(const FieldList&) = delete;
    FieldList& operator=(const FieldList&) = delete;

    // True: entries are fields (names shown); false: index values of a field
    // of type IndexFieldType.
    bool FieldMode = true;
    int IndexFieldType = 0;
    // Shows sort positions and arrows in columns 0 to 7.
    bool SortMode = false;
    // 0 off, 1 validation panel shown, 2 validation menu running; when not 0
    // the list is 42 columns wide (the panel takes the right of the screen).
    int ValidationMode = 0;
    // A message the screen shows with ShowPrompt after the key now handled.
    std::string PendingText;

    // Draws a full screen titled `title` with the headings "Field Name" and
    // "Field Type" on row 3, lists the field directory (3)(5) from its first
    // entry and puts the cursor on row 5, column 8.
    void ShowFieldList(std::string_view title, int helpTopic);
    // Redraws the frame and headings and the page as it stands.
    void Redraw(std::string_view title, int helpTopic);

    // Moves the cursor or the page for one key (Up, Down, Tab, Space,
    // Backspace, Shift-Tab, PgUp, PgDn, Ctrl+Home/End/PgUp/PgDn, a character
    // to jump to); RedrawCursorKey redraws the cursor only; other keys do
    // nothing. Afterwards the list channel's current entry is the entry
    // under the cursor.
    void ListKey(int key);

    // An 8-row list of the level open on `channel` on rows 14 to 21 under a
    // rule on row 12 (rows 12 to 22 cleared first; the page indicator cells
    // saved and restored). True with the entry's key when Enter or F10 is
    // pressed on a non-empty list; false on Esc, and on F2 when f2Ends. The
    // list's previous settings and page are restored afterwards (not redrawn).
    bool PickFromList(int channel, bool fieldMode, int maxKeyLength, bool f2Ends,
                      std::string& chosen);

    // Lists the level open on `channel` (a channel of the list's own is
    // opened on it) and fills the page from its first entry, cursor on the
    // first row. Nothing is drawn.
    void Open(int channel);
    // Refills the page from its first key (the next one when it is gone) and
    // draws it; the cursor stays on its row when it can.
    void Refresh();
    // Shows the last entries with the row after the last one empty and
    // current (the row a new field is typed on).
    void ShowNewRow();
    // Moves the cursor to the entry with this key, paging as needed.
    void ShowEntry(const std::string& key);

    // The key under the cursor; empty when the cursor is on no entry.
    std::string CurrentKey() const;
    // The field key string of the entry under the cursor (FieldMode).
    FieldKey CurrentField() const;
    bool Empty();
    int CursorRow() const { return top_ + 2 + cursor_; }
    int CursorIndex() const { return cursor_; }
    int TopRow() const { return top_; }
    int VisibleRows() const { return visible_; }
    // Changes the number of rows (the formula picker uses the first seven);
    // the cursor is kept inside them. Nothing is drawn.
    void SetVisibleRows(int rows);
    // Moves the cursor to row index i of the page (clamped to the entries).
    void SetCursorIndex(int index);
    int Width() const { return ValidationMode != 0 ? 42 : 80; }

    Screen& screen() { return screen_; }
    Menus& menus() { return menus_; }
    KeyReader& keys() { return keys_; }
    FieldCatalogue& fields() { return fields_; }

    // Draws one row of the page (0 = first row) or all of them.
    void DrawRow(int index);
    void DrawPage();
    // The row's texts as shown from column 10 (name, or index value).
    std::string EntryText(const std::string& key);

  private:
    void Fill(const std::string& from, int limit);
    bool Before(const std::string& key, std::string& previous);
    bool After(const std::string& key, std::string& next);
    bool FirstKey(std::string& key);
    bool LastKey(std::string& key);
    void Jump(int character);
    void PageEnding(const std::string& last);
    void SyncChannel();
    void CloseChannel();
    void ShowIndicator();

    Screen& screen_;
    Menus& menus_;
    KeyReader& keys_;
    FieldCatalogue& fields_;
    int channel_ = 0;
    int top_ = 3;
    int visible_ = 17;
    std::vector<std::string> page_;
    std::string first_;
    bool pageFull_ = false;
    int cursor_ = 0;
    bool newRow_ = false;  // the row after the last entry is in use (a field being created)
};

// What the screen needs, held by reference. The screen runs its validation
// mode itself, with rule dialogs and a checker of its own on the store;
// `validate` is not called and stays only so that callers that fill it in
// keep compiling.
struct DefineFieldsContext {
    KeyedStore& store;
    Screen& screen;
    Menus& menus;
    KeyReader& keys;
    Console& console;
    StoreEvents& events;
    std::function<void(FieldList&)> validate;
};

// Runs the Define Fields screen on the database open on channel 1 until Esc
// or F10: on a file without fields Create starts at once. "Validate" switches
// to validation mode (the list 42 columns wide, the panel of the field under
// the cursor beside it, F2 the validation menu) until Esc or F10; when a rule
// changed there, the records are checked again. On leaving, the
// fields created during the visit are appended to the current layout and the
// formula, summary and placement tables are rebuilt.
void DefineFields(DefineFieldsContext& context);

// Evaluates the compiled formula for every record of (5) and stores the
// value under the field (filing its number term in the field's index), or
// removes the field's value when the formula gives none. Index entries of
// earlier values are not removed.
void RecomputeField(FieldCatalogue& fields, std::string_view fieldKey, std::string_view code);

// Places each field whose key is above `since` (in field order) with its
// label at column 1 and the field at column 21, one per line after the last
// item of the current layout (from line 2 on an empty layout).
void AppendNewFieldsToCurrentLayout(FieldCatalogue& fields, std::string_view since);

// Removes the field from every layout: its placements, the layout text that
// spells its name exactly, and the Sub-summary partitions it heads.
void RemoveFieldFromLayouts(FieldCatalogue& fields, std::string_view fieldKey,
                            std::string_view name);

}  // namespace vellumar
