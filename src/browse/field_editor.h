// The field editor (PERSUBS): typing into a field of the shown page in Add,
// Modify and Find mode. A field is a rectangle of the layout, one or more
// lines of width w; a text of several lines is edited as flowing paragraphs
// with word wrap and hard returns and stored one entry per line. Leaving a
// field runs its exit checks: the date check, then the field's validation
// rules, and in Add and Modify the change propagation.
//
// Promises. Every line the editor changes is in the record when TypeKey
// returns (keys that cannot move a word between lines only redraw the line
// and are stored when the line is left or a re-flow is due). A key that would
// push text out of the field's last line is refused and taken back, leaving
// the text as it was before it. Typing outside a data field, in Browse mode,
// or into a field whose stored shape does not match the layout changes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"

namespace vellumar {

class Browse;
class ValidationChecker;

inline constexpr std::string_view FieldFullMessage =
    "Characters cannot be inserted because this field is full.";
inline constexpr std::string_view MakeFieldLargerMessage =
    "To modify this field, first select Layout, then make the field larger.";
inline constexpr std::string_view DateLookMessage =
    "The date in this field should look like 12/25/84 or 12/25/1985.";
inline constexpr std::string_view TypeInBrowseMessage =
    "To type in this record, first select Modify.";
inline constexpr std::string_view NotModifiableMessage =
    "Position the cursor within a modifiable field before typing.";
inline constexpr std::string_view ItemDidNotFitMessage =
    "Part of the selected item did not fit in this field.";

// Filler of the unused cells of a field line while editing.
inline constexpr char EditFiller = static_cast<char>(0xFA);

// The date check of date fields is DateCheck (validation/date_check.h).

// The editing of one field's lines in memory: the keys, the re-flow and the
// cursor that follows the text. The cursor and the insert mode belong to the
// caller (the browse state and the key reader); the host is told of what
// the editor cannot do alone.
class FieldEditCore {
  public:
    class Host {
      public:
        virtual ~Host() = default;
        // Enter on the field's last line: the cursor goes to the next line's field.
        virtual void NextLine() = 0;
        // A refused key: the message with a beep.
        virtual void Refuse(std::string_view message) = 0;
        // The field is full: the message, and keys typed ahead are dropped.
        virtual void Full() = 0;
        // Before the first change of the field's text.
        virtual void Edited() = 0;
    };

    // lines holds the field's text of each line (height entries, "" for none).
    FieldEditCore(Host& host, int& cursorRow, int& cursorColumn, const bool& insertMode,
                  int firstRow, int firstColumn, int width, std::vector<std::string> lines);

    // Loads the line under the cursor with its neighbourhood.
    void LoadContext();
    // Acts on one key; true when a re-flow is needed.
    bool EditKey(int key);
    // True while keys can go on without storing: no re-flow due, the cursor on
    // the loaded line within the columns, and no word able to move to the
    // previous or the next line.
    bool LineKeysOnly() const;
    // Puts the loaded line back into the field's lines.
    void StoreCurrent();
    // Moves words between lines after a change (fields of two or more lines).
    void Reflow();
    // Empties the line under the cursor.
    void ClearLine();
    // Puts the cursor back inside the field's rectangle.
    void ClampCursor();
    bool Inside() const;

    int Height() const { return static_cast<int>(Lines.size()); }
    int FirstRow() const { return firstRow_; }
    int FirstColumn() const { return firstColumn_; }
    int Width() const { return width_; }

    std::vector<std::string> Lines;
    std::string CurrentLine;
    int LoadedRow = 0;
    int PrevLineRoom = 0;
    // Length of the next line's first word plus one; NoWord when none can come up.
    int NextWordLength = 0;
    bool LeaveField = false;
    static constexpr int NoWord = -1;

  private:
    int Position() const { return column_ - firstColumn_ + 1; }
    int LineIndex(int row) const { return row - firstRow_; }
    bool OnLastLine() const { return LineIndex(row_) == Height() - 1; }
    // The line under the cursor into CurrentLine, with PrevLineRoom and NextWordLength.
    void LoadLine();
    void TypeChar(char c);
    // Backspace's delete at the cursor; true when a hard return went.
    bool DeleteAt();
    void Restore();

    Host& host_;
    int& row_;
    int& column_;
    const bool& insert_;
    int firstRow_;
    int firstColumn_;
    int width_;
    // The state before the key now handled, for taking it back.
    std::vector<std::string> passLines_;
    std::string keyLine_;
    int keyRow_ = 0;
    int keyColumn_ = 0;
    int keyLoadedRow_ = 0;
};

// TypeKey and its exit checks over the browse state, the record in the store
// and the screen.
class FieldEditor {
  public:
    explicit FieldEditor(ValidationChecker& checker) : checker_(checker) {}

    // Handles LastCommand (a character, Backspace, Del, Ctrl+Del or Enter, or
    // any key while FieldEditActive) and the keys that follow, until the
    // cursor leaves the field. LastCommand is then the key that left the
    // field, or NoCommand.
    void TypeKey(Browse& b);

  private:
    ValidationChecker& checker_;
};

}  // namespace vellumar
