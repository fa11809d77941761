// The layout editor (FORMS): the full-screen editor in which the user designs
// layouts over the layout model. Layout text is typed anywhere on the sheet;
// fields are included, and fields and text are moved, erased, reshaped and
// highlighted; number formats are set; the lines are divided into
// partitions; layouts are created, deleted and paged through.
//
// Screen: row 0 the title ("  Layout  ", or "Partitions" while partitions
// are shown), the cursor counters from column 50 and the page indicator at
// column 72; rows 1 and 23 rules; rows 2 to 22 the window on the layout
// (blanks of layout text shown as '·', a field as width - 1 '▬' and its shape
// mark); row 24 the menu or prompt.
//
// Promises. Every refusal is a message or prompt and leaves the layout as it
// was. A selection that touches any row of a multi-line field takes all of
// its rows, so no command splits a field. Leaving stores the current layout
// in (2)(1) and removes from the find-pattern pages the entries of fields the
// current layout no longer shows.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"
#include "screen/screen.h"
#include "store/keyed_store.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar {

// Menus and help topics of the editor.
inline constexpr int EditorMenu = 19;
inline constexpr int ShapeMenu = 21;
inline constexpr int ColourMenu = 22;
inline constexpr int StyleMenu = 23;
inline constexpr int PartitionMenu = 24;
inline constexpr int PartitionKindMenu = 25;
inline constexpr int CreateLayoutMenu = 26;
inline constexpr int LayoutEditorHelp = 13;
inline constexpr int MoveHelp = 30;
inline constexpr int IncludeHelp = 31;
inline constexpr int EraseHelp = 32;
inline constexpr int ReshapeHelp = 33;
inline constexpr int HighlightHelp = 34;
inline constexpr int FormatHelp = 35;
inline constexpr int PartitionHelp = 36;
inline constexpr int CreatePartitionHelp = 37;
inline constexpr int SortFieldHelp = 38;
inline constexpr int CreateLayoutHelp = 39;
inline constexpr int DeleteLayoutHelp = 40;

// Texts of the editor ("\x11\xC4\xC4\xD9" is the Enter key, ◄──┘).
namespace editor_text {
inline constexpr std::string_view Title = "  Layout  ";
inline constexpr std::string_view PartitionsTitle = "Partitions";
inline constexpr std::string_view Counters = "line 1    position 1  ";
inline constexpr std::string_view LastLine = "This is the last line.";
inline constexpr std::string_view FirstLayout = "This is the first layout.";
inline constexpr std::string_view LastLayout = "This is the last layout.";
inline constexpr std::string_view NoRoomToInsert =
    "Characters cannot be inserted here.  First make more room, then try again.";
inline constexpr std::string_view MoveWhat =
    "Move what?         Indicate the fields and layout text, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view EmptyArea =
    "This area is empty.  The indicated area must contain fields or layout text.";
inline constexpr std::string_view MoveWhere =
    "Move this where?                   Position the cursor, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view NoRoom =
    "There is not enough room here.  Reposition the cursor or press Esc to cancel.";
inline constexpr std::string_view NoFields =
    "There are no fields defined.  To create fields, press Esc then select Define.";
inline constexpr std::string_view IncludeBlankOnly =
    "A field can be included only in a blank area.  Move the cursor, then try again.";
inline constexpr std::string_view IncludePrompt =
    "To select a field to include on the layout, press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view EraseWhat =
    "Erase what?        Indicate the fields and layout text, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view EraseConfirm =
    "To erase, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view ReshapeOutside =
    "Position the cursor within a field before selecting Reshape.";
inline constexpr std::string_view ReshapeInstruction =
    "To reshape, move the cursor to the new lower right corner, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view ReshapeCorner =
    "The new corner must be below and to the right of the upper left corner.";
inline constexpr std::string_view ReshapeOverlap =
    "The new shape cannot overlap existing fields or layout text.  Please try again.";
inline constexpr std::string_view ReshapeTextOnly =
    "Only text fields can be reshaped to be more than one line long.";
inline constexpr std::string_view HighlightWhat =
    "Highlight what?    Indicate the fields and layout text, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view FormatOutside =
    "Position the cursor within a numeric field before selecting Format.";
inline constexpr std::string_view DigitsLabel = "Number of digits to the right of the decimal:";
inline constexpr std::string_view FormatPrompt =
    "To format, type a number, then press \x11\xC4\xC4\xD9.  For no formatting, leave blank.";
inline constexpr std::string_view PartitionLines =
    "Indicate the lines in the new partition, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view SortFieldPrompt =
    "Sub-summary for which sort field?  Position the cursor, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view SummarySortRefused =
    "A summary field cannot be the sort field.  Select another, or press Esc.";
inline constexpr std::string_view PartitionOutside =
    "Position the cursor within a partition before selecting Delete partition.";
inline constexpr std::string_view DeletePartitionConfirm =
    "To delete this partition, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view LayoutCreated = "Layout created.";
inline constexpr std::string_view OnlyLayout = "This is the only layout.  It cannot be deleted.";
inline constexpr std::string_view DeleteLayoutConfirm =
    "To delete this layout, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view LayoutDeleted = "Layout deleted.";
}  // namespace editor_text

// Screen glyphs of the window.
inline constexpr std::uint8_t BlankGlyph = 250;       // '·' for a blank of layout text
inline constexpr std::uint8_t FieldGlyph = 22;        // '▬'
inline constexpr std::uint8_t HeightVariableMark = 18;  // '↕'
inline constexpr std::uint8_t WidthVariableMark = 29;   // '↔'
inline constexpr std::uint8_t PartitionBar = 0xB3;      // '│'
// Attribute of an indicated area and of a selected item on a monochrome display.
inline constexpr std::uint8_t ReverseAttr = 112;

// What the editor works on, held by reference.
struct LayoutEditorContext {
    KeyedStore& store;
    Screen& screen;
    Menus& menus;
    KeyReader& keys;
    FieldCatalogue& fields;
    LayoutModel& layouts;
};

// The cursor and window origin the editor starts from (the browse cursor)
// and leaves behind.
struct EditorPosition {
    int line = 1;
    int column = 1;
    int windowTop = 0;   // the layout line shown just above the window
    int windowLeft = 0;  // the layout column just left of it (a multiple of 20)
};

// The editor's state and its commands. Run is the whole editor; the other
// operations are its steps, public so that each can be tested.
class LayoutEditor {
  public:
    LayoutEditor(const LayoutEditorContext& context, const EditorPosition& start);

    // Draws the screen on the current layout, runs the key loop until Esc or
    // F10, then stores the current layout in (2)(1) and prunes the
    // find-pattern pages.
    void Run();
    // One key of the editor's table (movement, layout keys, typing), then
    // the window follows the cursor, the selection and counters are shown.
    void EditorKey(int key);

    // Menu 19's commands, as F2 runs them.
    void RunCommand(int entry);
    void Move();
    void Include();
    void Erase();
    void Reshape();
    void Highlight();
    void Format();
    void Partition();
    void CreatePartition();
    void DeletePartition();
    void Create();
    void Delete();

    // Stores (2)(1) and removes from every find-pattern page each entry that
    // holds something and names a field not placed on the current layout.
    void Leave();

    EditorPosition position() const { return {line_, column_, top_, left_}; }
    const LayoutKey& currentLayout() const { return current_; }
    const std::string& pendingMessage() const { return pending_; }

  private:
    // Drawing.
    void DrawTitleLine();
    void ShowCounters();
    void ShowPageIndicator();
    void DrawRows(int firstRow, int lastRow);
    void DrawWindow();
    void DrawPartitionColumn(int firstRow, int lastRow);
    void ShowSelection();
    void ShowCursor();
    // Keeps the cursor in the window (20-column steps; short vertical
    // scrolls draw only the lines brought in).
    void Follow(bool redrawAll);
    int VisibleColumns() const { return width_ + 1; }

    // Keys.
    void MoveKey(int key, bool& redrawAll);
    void TypeKey(int key);
    void EditText(int key, PlacedItem text);
    void OpenLayout(const LayoutKey& key);
    void PageLayouts(int key);
    // The position of the first item row after (or before) `from` in key
    // order whose row index is 1 (any row when anyRow).
    bool ItemAfter(const ItemPosition& from, bool anyRow, bool inclusive, ItemPosition& found);
    bool ItemBefore(const ItemPosition& from, ItemPosition& found);

    // Commands.
    int ReadCommandKey();
    // Indicates a rectangle (mode 1) or lines (mode 2) from the cursor; false
    // on Esc. A rectangle's items are taken into region_ (and shown reversed).
    bool Indicate(int mode);
    // Indicate(1) under `prompt`; false, the command ended, on Esc or an empty rectangle.
    bool IndicateItems(int helpTopic, std::string_view prompt);
    bool TryMove(int lineOffset, int columnOffset);
    bool SpanFree(int line, int first, int last);
    void EndCommand();
    void WriteFieldRows(const PlacedItem& row, const std::function<void(LayoutItem&)>& change);
    void RemovePartition(const PartitionEntry& entry);
    std::string PartitionLabel(const PartitionEntry& entry);
    bool PickField(std::string_view prompt, int helpTopic, FieldKey& chosen, bool sortField);

    LayoutEditorContext c_;
    int line_ = 1;
    int column_ = 1;
    int top_ = 0;
    int left_ = 0;
    int width_ = 79;  // 58 while the partitions are shown
    int selectionMode_ = 0;
    int anchorLine_ = 1;
    int anchorColumn_ = 1;
    RegionItems region_;
    std::set<ItemPosition> selected_;
    bool inCommand_ = false;
    bool partitionsShown_ = false;
    std::string pending_;
    LayoutKey current_;
    LayoutNeighbours neighbours_;
};

// Runs the editor from the browse cursor; `position` receives where it ended.
void RunLayoutEditor(const LayoutEditorContext& context, EditorPosition& position);

}  // namespace vellumar
