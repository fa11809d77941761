// The field editor: keys, re-flow, the date check and the exit checks.
#include "browse/field_editor.h"

#include <algorithm>
#include <array>
#include <functional>

#include "browse/browse_loop.h"
#include "browse/word_wrap.h"
#include "platform/keys.h"
#include "store/channel_guard.h"
#include "store/key.h"
#include "validation/date_check.h"
#include "validation/rule_checker.h"

namespace vellumar {

// ---------------------------------------------------------------------------
// Editing in memory

FieldEditCore::FieldEditCore(Host& host, int& cursorRow, int& cursorColumn, const bool& insertMode,
                             int firstRow, int firstColumn, int width,
                             std::vector<std::string> lines)
    : Lines(std::move(lines)),
      host_(host),
      row_(cursorRow),
      column_(cursorColumn),
      insert_(insertMode),
      firstRow_(firstRow),
      firstColumn_(firstColumn),
      width_(std::max(width, 1)) {
    // An empty vector would make Height() 0 and leave the clamps below with a low bound above
    // their high one, so the field gets at least one line.
    if (Lines.empty()) Lines.emplace_back();
}

// The cursor belongs to the caller and may stand anywhere. Both ranges exclude their upper end:
// with firstColumn_ 10 and width_ 5, columns 10 to 14 are inside and 15 has left the field.
bool FieldEditCore::Inside() const {
    return row_ >= firstRow_ && row_ < firstRow_ + Height() && column_ >= firstColumn_ &&
           column_ < firstColumn_ + width_;
}

// Needs Height() and width_ of at least 1, which the constructor ensures.
void FieldEditCore::ClampCursor() {
    row_ = std::clamp(row_, firstRow_, firstRow_ + Height() - 1);
    column_ = std::clamp(column_, firstColumn_, firstColumn_ + width_ - 1);
}

// Takes the copy of all lines that Restore() goes back to, so it must run before the first key of
// a run, when Lines holds everything typed so far.
void FieldEditCore::LoadContext() {
    passLines_ = Lines;
    LoadLine();
}

void FieldEditCore::LoadLine() {
    // The row is clamped for the lookup only; the cursor itself does not move. LoadedRow then
    // records which row CurrentLine really came from.
    const int i = std::clamp(LineIndex(row_), 0, Height() - 1);
    LoadedRow = firstRow_ + i;
    CurrentLine = Lines[static_cast<std::size_t>(i)];
    // Room stays 0 on the first line and after a line that is empty or ends in a hard return,
    // since no word may move up there. With width 10 and "one two " above, the room is 2.
    PrevLineRoom = 0;
    if (i > 0) {
        const std::string& prev = Lines[static_cast<std::size_t>(i) - 1];
        if (prev.empty() || prev.back() != HardReturnMark)
            PrevLineRoom = std::max(0, width_ - static_cast<int>(prev.size()));
    }
    // The count includes the blank after the word, unless the word ends the line: "of the" gives 3
    // and "the" alone also gives 3. A next line that is empty or starts with a hard return has no
    // word to offer.
    NextWordLength = NoWord;
    if (i < Height() - 1) {
        const std::string& next = Lines[static_cast<std::size_t>(i) + 1];
        if (!next.empty() && next.front() != HardReturnMark) {
            const std::size_t blank = next.find(' ');
            const std::size_t word = (blank == std::string::npos ? next.size() : blank) + 1;
            NextWordLength = static_cast<int>(std::min(word, next.size()));
        }
    }
}

// Each test finds a case in which Reflow() could have work or the loaded line is no longer the
// cursor's. A false answer ends the run of keys, and the caller then stores, re-flows and loads
// again.
bool FieldEditCore::LineKeysOnly() const {
    if (LeaveField || row_ != LoadedRow) return false;
    if (column_ < firstColumn_ || column_ >= firstColumn_ + width_) return false;
    const int length = static_cast<int>(CurrentLine.size());
    if (length > width_) return false;
    const std::size_t blank = CurrentLine.find(' ');
    const int firstWord = static_cast<int>(blank == std::string::npos ? CurrentLine.size() : blank);
    // The first word and its blank would fit at the end of the previous line.
    if (firstWord + 1 <= PrevLineRoom) return false;
    // The next line's first word would fit behind this text: with width 10, length 7 and "of "
    // below, 3 cells are free and 3 are needed, so a re-flow is due.
    if (NextWordLength != NoWord && width_ - length >= NextWordLength) return false;
    return true;
}

// Goes by LoadedRow and not by the cursor, because the key just handled may already have moved the
// cursor to another row.
void FieldEditCore::StoreCurrent() {
    const int i = LineIndex(LoadedRow);
    if (i >= 0 && i < Height()) Lines[static_cast<std::size_t>(i)] = CurrentLine;
}

void FieldEditCore::ClearLine() {
    CurrentLine.clear();
    StoreCurrent();
}

void FieldEditCore::TypeChar(char c) {
    host_.Edited();
    const int p = Position();
    std::string& line = CurrentLine;
    // Overtyping a hard return would join two paragraphs, so on the mark a character is inserted
    // even in overwrite mode.
    const bool onReturn = p >= 1 && p <= static_cast<int>(line.size()) &&
                          line[static_cast<std::size_t>(p) - 1] == HardReturnMark;
    if (insert_ || onReturn) {
        // The cursor may stand beyond the text; the gap is filled with blanks so that the
        // character lands in the cursor's column.
        if (static_cast<int>(line.size()) < p - 1)
            line.resize(static_cast<std::size_t>(p) - 1, ' ');
        // The last line has no line below to take overflow, so a full one accepts an insertion
        // only if its last cell is blank. That blank is then dropped: with width 5, typing x at
        // position 2 of "abcd " gives "axbcd".
        if (OnLastLine() && static_cast<int>(line.size()) >= width_) {
            if (line[static_cast<std::size_t>(width_) - 1] != ' ') {
                host_.Refuse(static_cast<int>(line.size()) > width_ ? MakeFieldLargerMessage
                                                                    : FieldFullMessage);
                return;
            }
            line.insert(static_cast<std::size_t>(p) - 1, 1, c);
            line.resize(static_cast<std::size_t>(width_));
        } else {
            // On the lines above the last, the text may now be longer than the width.
            // LineKeysOnly() then answers false and Reflow() moves the excess down.
            line.insert(std::min(static_cast<std::size_t>(p) - 1, line.size()), 1, c);
        }
    } else {
        if (static_cast<int>(line.size()) < p) line.resize(static_cast<std::size_t>(p), ' ');
        line[static_cast<std::size_t>(p) - 1] = c;
    }
    ++column_;
    // The hard return must stay the last character of its line. A character typed after it turns
    // the mark into a blank and a new mark goes to the end: c typed just behind "ab" and its mark
    // gives "ab c" and the mark.
    const std::size_t mark = line.find(HardReturnMark);
    if (mark != std::string::npos && mark + 1 < line.size()) {
        line[mark] = ' ';
        line.push_back(HardReturnMark);
    }
}

// Position() must already be on the character to delete, so EditKey() steps the cursor back first.
// A position outside the text changes nothing and asks for no re-flow.
bool FieldEditCore::DeleteAt() {
    const int p = Position();
    std::string& line = CurrentLine;
    const int length = static_cast<int>(line.size());
    if (p < 1 || p > length) return false;
    const char c = line[static_cast<std::size_t>(p) - 1];
    // In overwrite mode a deleted character becomes a blank so that the text to its right keeps
    // its columns: "abc" without b becomes "a c". It is really removed at the end of the text,
    // where nothing would shift except a closing hard return.
    bool remove = insert_;
    if (!remove) {
        const bool finalReturn = c == HardReturnMark && p == length;
        const bool beforeReturn = p == length - 1 && line.back() == HardReturnMark;
        const bool lastWithoutWord = p == length && NextWordLength == NoWord;
        remove = finalReturn || beforeReturn || lastWithoutWord;
    }
    host_.Edited();
    if (remove)
        line.erase(static_cast<std::size_t>(p) - 1, 1);
    else
        line[static_cast<std::size_t>(p) - 1] = ' ';
    return c == HardReturnMark;
}

bool FieldEditCore::EditKey(int key) {
    // These four values are the state before this one key. Earlier keys of the same run may exist
    // only in CurrentLine, so passLines_ alone could not bring them back.
    keyLine_ = CurrentLine;
    keyRow_ = row_;
    keyColumn_ = column_;
    keyLoadedRow_ = LoadedRow;
    LeaveField = false;
    bool reflow = false;
    const int p = Position();
    const int lastColumn = firstColumn_ + width_ - 1;
    const int lastRow = firstRow_ + Height() - 1;
    std::string& line = CurrentLine;
    switch (key) {
        case key::Backspace:
            if (p >= 2) {
                --column_;
                reflow = DeleteAt();
            } else if (row_ > firstRow_) {
                // LoadLine() overwrites CurrentLine, so the line being left is stored first. The
                // cursor then goes to the last character of the line above, and that one is
                // deleted, often the hard return that kept the lines apart.
                StoreCurrent();
                --row_;
                LoadLine();
                column_ = std::max(firstColumn_, firstColumn_ + static_cast<int>(line.size()) - 1);
                reflow = DeleteAt();
            } else {
                // At the field's first cell the cursor steps out to the left; Inside() then fails
                // and the stay ends without a change.
                --column_;
            }
            break;
        case key::Tab:
        case key::Esc:
            LeaveField = true;
            break;
        case key::Enter:
            // There is no line below to break to, so the host moves the cursor on and the text
            // stays as it is.
            if (OnLastLine()) {
                host_.NextLine();
                LeaveField = true;
            } else {
                host_.Edited();
                if (static_cast<int>(line.size()) < p - 1)
                    line.resize(static_cast<std::size_t>(p) - 1, ' ');
                // The text right of the cursor stays behind the mark on this line for now; the
                // requested re-flow sorts it out.
                line.insert(std::min(static_cast<std::size_t>(p) - 1, line.size()), 1,
                            HardReturnMark);
                ++row_;
                column_ = firstColumn_;
                reflow = true;
            }
            break;
        case key::Home:
            column_ = firstColumn_;
            break;
        // The cursor goes to the cell after the text. A line that fills the width has no such
        // cell, so End leaves the field there.
        case key::End:
            if (static_cast<int>(line.size()) < width_)
                column_ = std::min(firstColumn_ + static_cast<int>(line.size()), MaxLayoutColumn);
            else
                LeaveField = true;
            break;
        // At the edge of the field an arrow does not move the cursor; it sets LeaveField, so that
        // the key is handed on through LastCommand for the caller to act on.
        case key::Left:
            if (column_ > firstColumn_)
                --column_;
            else
                LeaveField = true;
            break;
        case key::Right:
            if (column_ < lastColumn)
                ++column_;
            else
                LeaveField = true;
            break;
        case key::Up:
            if (row_ > firstRow_)
                --row_;
            else
                LeaveField = true;
            break;
        case key::Down:
            if (row_ < lastRow)
                ++row_;
            else
                LeaveField = true;
            break;
        // Unlike Backspace, Del closes the gap in both insert modes.
        case key::Del:
            if (p >= 1 && p <= static_cast<int>(line.size())) {
                host_.Edited();
                reflow = line[static_cast<std::size_t>(p) - 1] == HardReturnMark;
                line.erase(static_cast<std::size_t>(p) - 1, 1);
            } else if (!OnLastLine()) {
                // Beyond the end of the text, Del acts on the first character of the next line and
                // the cursor goes there. The current line is stored first because LoadLine()
                // replaces it; line refers to CurrentLine and so means the new line afterwards.
                StoreCurrent();
                const std::string& next = Lines[static_cast<std::size_t>(LineIndex(row_)) + 1];
                if (!next.empty()) {
                    ++row_;
                    column_ = firstColumn_;
                    LoadLine();
                    host_.Edited();
                    reflow = line.front() == HardReturnMark;
                    line.erase(0, 1);
                }
            }
            break;
        // Cuts from the cursor to the end of the line, a hard return included. The test after the
        // switch asks for the re-flow if the rest needs one.
        case key::CtrlDel:
            if (p >= 1 && p - 1 < static_cast<int>(line.size())) {
                host_.Edited();
                line.resize(static_cast<std::size_t>(p) - 1);
            }
            break;
        default:
            // Codes 0 to 255 not handled above are characters to type; other keys leave the field
            // and are passed on.
            if (key >= 0 && key < 256)
                TypeChar(static_cast<char>(key));
            else
                LeaveField = true;
            break;
    }
    // Above the last line, text ending in neither a blank nor a hard return is an open word that
    // may belong with the next line. Typing "cat" at the end of such a line therefore re-flows and
    // stores after every letter.
    if (!reflow && LineIndex(LoadedRow) < Height() - 1 && !line.empty() && line.back() != ' ' &&
        line.back() != HardReturnMark)
        reflow = true;
    return reflow;
}

// The order matters: the lines from the start of the run come back first, then the line as it was
// just before the refused key is stored over its own row. Only that key is lost, not the ones
// before it.
void FieldEditCore::Restore() {
    Lines = passLines_;
    CurrentLine = keyLine_;
    LoadedRow = keyLoadedRow_;
    StoreCurrent();
    row_ = keyRow_;
    column_ = keyColumn_;
}

void FieldEditCore::Reflow() {
    const int height = Height();
    if (height < 2) return;
    // The cursor follows moved text only while it is on one of the field's
    // rows (Enter on the last line may already have taken it to another field).
    const bool follow = LineIndex(row_) >= 0 && LineIndex(row_) < height;
    int c = std::clamp(follow ? LineIndex(row_) : LineIndex(LoadedRow), 0, height - 1);
    // Starts one line above the cursor, because a shortened or split first word may now fit at the
    // end of the previous line.
    const int start = std::max(c - 1, 0);

    // Pull-up: words of each next line move up while they fit.
    for (int l = start; l + 1 < height; ++l) {
        const int n = l + 1;
        std::string& line = Lines[static_cast<std::size_t>(l)];
        const int moved = PullUp(line, Lines[static_cast<std::size_t>(n)], width_);
        if (moved > 0) {
            // If the moved words lay before the cursor, it shifts left by their length. Otherwise
            // its own character went up and the cursor follows: "two " pulled behind "one " with
            // the cursor on the o (position 2) gives 8 - 4 + 2 = 6, the same o in "one two ".
            if (follow && c == n) {
                const int position = column_ - firstColumn_;
                if (moved <= position) {
                    column_ -= moved;
                } else {
                    --row_;
                    c = l;
                    column_ = firstColumn_ + static_cast<int>(line.size()) - moved + position;
                }
            }
        } else if (l >= c) {
            break;
        }
    }

    // Push-down: the first line from the start that holds more than it may
    // gives its overflow to the lines below.
    for (int i = start; i < height; ++i) {
        std::string& line = Lines[static_cast<std::size_t>(i)];
        std::string carry = SplitOverflow(line, width_);
        if (carry.empty()) {
            // The line fits but the cursor has passed its last column, as after typing in the last
            // cell. It wraps to the start of the next line; on the last line it stays outside and
            // so leaves the field.
            if (follow && i == c && c < height - 1 && column_ >= firstColumn_ + width_) {
                ++row_;
                column_ = firstColumn_;
            }
            if (i >= c) return;
            continue;
        }
        // A cursor behind the text that remains belongs to the part carried down. If 4 characters
        // stay and the cursor was at position 9, it lands at position 5 of the next row.
        if (follow && i == c) {
            const int position = column_ - firstColumn_;
            const int length = static_cast<int>(line.size());
            if (position >= length) {
                ++row_;
                column_ = firstColumn_ + position - length;
            }
        }
        // Each line takes the carry and may leave a new one for the line below. What remains after
        // the last line has no place, so the whole key is taken back, pull-up included.
        for (int j = i + 1; j < height && !carry.empty(); ++j)
            PushInto(carry, Lines[static_cast<std::size_t>(j)], width_);
        if (!carry.empty()) {
            Restore();
            host_.Full();
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// TypeKey

namespace {

constexpr TypeGroup TypeableTypes{1, 2, 3, 11, 12, 13};

// Connects the editing core to the browse state. The callback is held by reference, so it must
// outlive this object; FieldEditSession owns both.
class BrowseEditHost : public FieldEditCore::Host {
  public:
    BrowseEditHost(Browse& b, const std::function<void()>& edited) : b_(b), edited_(edited) {}
    void NextLine() override { b_.nav.NextLine(); }
    void Refuse(std::string_view message) override {
        b_.PendingMessage = std::string(message);
        b_.screen.Beep();
    }
    void Full() override {
        b_.PendingMessage = std::string(FieldFullMessage);
        // The rest of a replayed item and any keys typed ahead would run into the same full field,
        // so both are discarded.
        b_.ReplayBuffer.clear();
        b_.console.flushKeys();
    }
    void Edited() override { edited_(); }

  private:
    Browse& b_;
    const std::function<void()>& edited_;
};

// Whether the cursor is on a field this mode lets the user type into
// (Backspace just after a field steps into it); otherwise the refusal is
// pending and LastCommand is cleared.
bool FindTypeableField(Browse& b, ItemPosition& position, LayoutItem& item) {
    bool found = b.nav.FieldAtCursor(position, item) && !item.IsText();
    if (b.LastCommand == key::Backspace && !found && b.CursorColumn > 1) {
        // With a field in columns 10 to 14 and the cursor on 15, Backspace steps to 14 and becomes
        // Del there. Left as Backspace, it would step back once more and delete the character
        // before.
        --b.CursorColumn;
        b.LastCommand = key::Del;
        found = b.nav.FieldAtCursor(position, item) && !item.IsText();
    }
    if (b.BrowseMode == BrowsingMode::Browse || b.BrowseMode == BrowsingMode::RemovePrompt) {
        b.PendingMessage = std::string(TypeInBrowseMessage);
        b.LastCommand = NoCommand;
        return false;
    }
    const bool find = b.BrowseMode == BrowsingMode::Find;
    if (!found || !(TypeableTypes.contains(item.type) || (find && item.type == CalculationField))) {
        // An empty replay buffer means the user typed the key, which earns a beep. Otherwise the
        // text comes from a replayed item, and the message says that part of it did not fit.
        if (b.ReplayBuffer.empty()) {
            b.PendingMessage = std::string(NotModifiableMessage);
            b.screen.Beep();
        } else {
            b.PendingMessage = std::string(ItemDidNotFitMessage);
        }
        b.LastCommand = NoCommand;
        return false;
    }
    return true;
}

// One stay of the cursor in one field: its lines are loaded from the record,
// edited key by key through FieldEditCore, written back after each run of
// keys, and checked when the cursor leaves the field.
class FieldEditSession {
  public:
    FieldEditSession(Browse& b, ValidationChecker& checker, int record, const LayoutItem& item,
                     const ItemPosition& position, bool resumed)
        : b_(b),
          store_(b.store),
          checker_(checker),
          record_(record),
          item_(item),
          field_(item.Field()),
          path_(FieldKeyPath(field_)),
          multiLine_(item.height > 1),
          find_(b.BrowseMode == BrowsingMode::Find),
          modify_(b.BrowseMode == BrowsingMode::Modify),
          resumed_(resumed),
          firstRow_(b.CursorRow - item.row + 1),
          height_(std::max<int>(item.height, 1)),
          width_(std::max<int>(item.width, 1)),
          firstColumn_(position.column),
          origin_(b.Origin()) {}

    // False (with the message pending) when the stored value has the other
    // shape: lines in a one-line placement, or one text in a multi-line one.
    bool StoredShapeFits() {
        std::string value;
        const bool hasValue = store_.StoreGet(record_, path_, MaxValueLength, value);
        // CurrentKind() tells about the entry just read, so it must follow StoreGet() directly.
        const bool storedAsLines = hasValue && store_.CurrentKind(record_) == EntryKind::Level;
        // A single empty text under a multi-line placement is let through; PadToCursorLine() puts
        // a level in its place.
        if (TextTypes.contains(item_.type) &&
            ((!multiLine_ && storedAsLines) ||
             (multiLine_ && hasValue && !storedAsLines && !value.empty()))) {
            b_.PendingMessage = std::string(MakeFieldLargerMessage);
            return false;
        }
        return true;
    }

    void Run() {
        // The undo value is saved before PadToCursorLine(), which may already write to the record.
        SaveForUndoOnEntry();
        // The lines are read twice on purpose: shown_ is what the screen has before padding,
        // stored_ what the record has after it. The first Flush() therefore draws the added hard
        // returns without writing them again.
        shown_ = ReadLines();
        PadToCursorLine();
        stored_ = ReadLines();
        FieldEditCore core(host_, b_.CursorRow, b_.CursorColumn, b_.keys.InsertMode, firstRow_,
                           firstColumn_, width_, stored_);
        core_ = &core;
        Flush();
        key_ = b_.LastCommand;
        leavingKey_ = key_;
        bool deferred = false;
        for (;;) {
            EditUntilLeaving();
            // The date check comes before the rules. On a refusal, StayInField() has already read
            // the next key into key_, and the loop goes on with it.
            if (DateRefused()) {
                if (dateEmptied_) break;
                continue;
            }
            if (leavingKey_ == key::F2) {
                // The menu runs with the field still open; editing resumes after it.
                deferred = true;
                b_.FieldEditActive = true;
                b_.menus.ShowMessage("");
                break;
            }
            if (find_ || RulesPassed()) break;
        }
        // Runs once per stay, after the last key and outside the loop, so dependent calculations
        // are not redone for each character. A stay interrupted by F2 leaves this to the session
        // that resumes it.
        if (!deferred && !find_) b_.propagation.FieldChanged(field_);
        // A key that set LeaveField still has to be acted on by the caller. If the cursor merely
        // moved out, as after typing in the last cell, the key is used up and NoCommand is
        // returned.
        b_.LastCommand = core.LeaveField && !dateEmptied_ ? leavingKey_ : NoCommand;
        core_ = nullptr;
    }

  private:
    // In Modify the field's value on entering is kept for Undo: at once
    // when the stay begins, else at the first change.
    void SaveForUndoOnEntry() {
        // A resumed stay skips this, since its value may already be partly edited.
        if (modify_ && !resumed_) {
            b_.SaveForUndo(record_, field_);
            undoSaved_ = true;
            if (NumberTypes.contains(item_.type)) b_.RecalcPending = true;
        }
    }
    void Edited() {
        if (modify_ && !undoSaved_) {
            b_.SaveForUndo(record_, field_);
            undoSaved_ = true;
        }
    }

    // The field's lines as stored (and as drawn).
    std::vector<std::string> ReadLines() {
        std::vector<std::string> lines(static_cast<std::size_t>(height_));
        std::string text;
        if (!multiLine_) {
            store_.StoreGet(record_, path_, MaxValueLength, text);
            lines[0] = text;
            return lines;
        }
        // Only the kind of entry matters here, so no value length is asked for. Without a level
        // the field counts as empty and blank lines are returned.
        if (!store_.StoreGet(record_, path_, 0, text) ||
            store_.CurrentKind(record_) != EntryKind::Level)
            return lines;
        ChannelGuard level(store_);
        store_.StoreOpenHere(record_, level);
        for (int n = 1; n <= height_; ++n) {
            // Entries are numbered from 1 while the vector starts at 0. A missing entry leaves its
            // line empty, and entries beyond the placement's height are not read.
            if (store_.StoreGet(level, Key().addWord(static_cast<std::uint16_t>(n)), MaxValueLength,
                                text))
                lines[static_cast<std::size_t>(n) - 1] = text;
        }
        return lines;
    }

    // Entering a multi-line field below its end: the lines above the cursor
    // are filled with lone hard returns, so the text starts where the cursor is.
    void PadToCursorLine() {
        if (!multiLine_) return;
        const int cursorLine = b_.CursorRow - firstRow_ + 1;
        std::string text;
        const bool level = store_.StoreGet(record_, path_, 0, text) &&
                           store_.CurrentKind(record_) == EntryKind::Level;
        if (!level) store_.StorePut(record_, Key(path_).level().bytes(), {});
        if (store_.StoreExists(record_, FieldLineKey(field_, cursorLine))) return;
        ChannelGuard lines(store_);
        store_.StoreOpenLevel(record_, path_, lines);
        int m = 1;
        std::string last = std::string(1, HardReturnMark);
        std::string key;
        store_.StoreSeekLast(lines);
        if (store_.StorePrev(lines, MaxKeyLength, key, MaxValueLength, text)) {
            const SplitResult split = SplitKey(key);
            if (split.ok && split.components.size() == 1 && split.components[0].size() == 2) {
                const auto& c = split.components[0];
                m = (static_cast<unsigned char>(c[0]) << 8) | static_cast<unsigned char>(c[1]);
                last = text;
                if (last.empty() || last.back() != HardReturnMark) last.push_back(HardReturnMark);
            }
        }
        if (cursorLine >= m + 2) {
            Edited();
            store_.StorePut(lines, Key().addWord(static_cast<std::uint16_t>(m)), last);
            for (int n = m + 1; n < cursorLine; ++n)
                store_.StorePut(lines, Key().addWord(static_cast<std::uint16_t>(n)),
                                std::string(1, HardReturnMark));
        }
    }

    // Cuts the text to the width and fills the unused cells, but keeps the full text in shown_,
    // because Flush() and ReadKey() compare whole lines with it.
    void DrawLine(int index, const std::string& text) {
        std::string cells = text.substr(0, std::min(text.size(), static_cast<std::size_t>(width_)));
        cells.resize(static_cast<std::size_t>(width_), EditFiller);
        b_.screen.PutCharsInWindow(origin_, firstRow_ + index, firstColumn_, cells);
        shown_[static_cast<std::size_t>(index)] = text;
    }

    // Writes the lines that changed and redraws the ones that look different.
    void Flush() {
        for (int i = 0; i < height_; ++i) {
            const std::string& text = core_->Lines[static_cast<std::size_t>(i)];
            // Storing and drawing are decided separately: a line that ReadKey() has already
            // redrawn is written here but not drawn again. An empty line has its entry deleted
            // instead of an empty value stored.
            if (text != stored_[static_cast<std::size_t>(i)]) {
                const std::string key = multiLine_ ? FieldLineKey(field_, i + 1) : path_;
                if (text.empty())
                    store_.StoreDelete(record_, key);
                else
                    store_.StorePut(record_, key, text);
                stored_[static_cast<std::size_t>(i)] = text;
            }
            if (text != shown_[static_cast<std::size_t>(i)]) DrawLine(i, text);
        }
    }

    // The next key; while keys only change the loaded line, that line is
    // redrawn from CurrentLine (it is stored only when the run of keys ends).
    int ReadKey(bool lineOnly) {
        FieldEditCore& core = *core_;
        b_.nav.ShowCursor(b_.CursorRow, b_.CursorColumn);
        if (lineOnly && core.LoadedRow >= firstRow_ && core.LoadedRow < firstRow_ + height_ &&
            core.CurrentLine != shown_[static_cast<std::size_t>(core.LoadedRow - firstRow_)])
            DrawLine(core.LoadedRow - firstRow_, core.CurrentLine);
        b_.ReadCommand();
        return b_.LastCommand;
    }

    // Acts on keys until the cursor leaves the field's rectangle (or a key
    // asks to leave); leavingKey_ is the key that did it.
    void EditUntilLeaving() {
        FieldEditCore& core = *core_;
        for (;;) {
            // key_ must already hold a key on entry. Each round of this loop is one run of keys
            // with its own snapshot, and the inner loop keeps the run going while just the loaded
            // line changes.
            core.LoadContext();
            bool reflow = core.EditKey(key_);
            leavingKey_ = key_;
            while (!reflow && core.LineKeysOnly()) {
                key_ = ReadKey(true);
                reflow = core.EditKey(key_);
                leavingKey_ = key_;
            }
            // Reflow() works on Lines and would miss the typed text if the loaded line were not
            // put back first. Flush() comes last so that the record gets the re-flowed or restored
            // result.
            core.StoreCurrent();
            core.Reflow();
            Flush();
            // Tested only after the re-flow, which may bring the cursor back in: a character typed
            // in the last column leaves the cursor outside until Reflow() wraps it to the next
            // line.
            if (!core.Inside() || core.LeaveField) return;
            key_ = ReadKey(false);
        }
    }

    // The cursor goes back into the field and the next key is read.
    void StayInField() {
        // The key that tried to leave may have put the cursor outside. Loading afterwards makes
        // CurrentLine match the clamped row, which ClearLine() in DateRefused() depends on.
        core_->ClampCursor();
        core_->LoadContext();
        key_ = ReadKey(false);
    }

    // A date that does not look like one keeps the cursor in the field
    // (Esc there empties it). True when the cursor stays.
    bool DateRefused() {
        // F2 is exempt because the field stays open behind the menu and the date may still be half
        // typed.
        if (!DateTypes.contains(item_.type) || leavingKey_ == key::F2) return false;
        std::string text;
        for (const std::string& line : core_->Lines) text += line;
        if (DateCheck(text, find_)) {
            b_.menus.ShowMessage("");
            return false;
        }
        b_.PendingMessage = std::string(DateLookMessage);
        StayInField();
        if (key_ == key::Esc) {
            core_->ClearLine();
            Flush();
            // In Modify that Esc is taken: the cursor stays in the emptied
            // field and Modify goes on, so that Undo can bring the date back.
            if (modify_) {
                // This flag makes Run() stop without checking the rules and report NoCommand, so
                // the caller does not see the Esc. In the other modes key_ is still Esc and leaves
                // the field in the next round.
                dateEmptied_ = true;
                b_.PendingMessage.clear();
                b_.menus.ShowMessage("");
            }
        }
        return true;
    }

    // The field's rules on leaving it: the placement takes the invalid
    // attribute while a rule fails, and the cursor stays until the value
    // passes or the failure is overridden. True when the cursor may leave.
    bool RulesPassed() {
        std::uint8_t failure = 0;
        // The checker gets keys and not the text, so the value must be in the record by now;
        // EditUntilLeaving() has flushed it.
        const bool passed = checker_.CheckField(b_.CurrentRecordKey, field_, failure);
        const std::uint8_t attribute =
            passed ? item_.attribute : InvalidAttribute(item_.attribute, b_.screen.ColourAdapter());
        // Painted on every row in both outcomes, so that a value that passes also removes the
        // invalid look left by an earlier failure.
        for (int i = 0; i < height_; ++i)
            b_.screen.SetAttributesInWindow(origin_, attribute, firstRow_ + i, firstColumn_, width_);
        if (passed) {
            b_.InvalidShown = false;
            return true;
        }
        b_.InvalidShown = true;
        b_.window.ShowModeMenu();
        StayInField();
        // Any key but F2 goes back to editing, so the normal menu is drawn with the flag briefly
        // off. The flag is then set again and stays until a later check passes.
        if (key_ != key::F2) {
            b_.InvalidShown = false;
            b_.window.ShowModeMenu();
        }
        b_.InvalidShown = true;
        return false;
    }

    Browse& b_;
    KeyedStore& store_;
    ValidationChecker& checker_;
    const int record_;
    // Held by value, as are the field key and path derived from it, so the session does not depend
    // on the caller's item.
    const LayoutItem item_;
    const FieldKey field_;
    const std::string path_;
    const bool multiLine_, find_, modify_, resumed_;
    const int firstRow_, height_, width_, firstColumn_;
    const WindowOrigin origin_;
    bool undoSaved_ = false;
    // Passed to host_ by reference, so it is declared first and destroyed last.
    std::function<void()> edited_ = [this] { Edited(); };
    BrowseEditHost host_{b_, edited_};
    FieldEditCore* core_ = nullptr;
    // Per line, the text last drawn and the text last written; Flush() compares the core's lines
    // with both.
    std::vector<std::string> shown_, stored_;
    int key_ = 0;
    int leavingKey_ = 0;
    bool dateEmptied_ = false;  // Esc at the date message emptied the field (Modify)
};

}  // namespace

void FieldEditor::TypeKey(Browse& b) {
    // The flag is read and cleared before any early return, so a refused key also ends the
    // suspended stay.
    const bool resumed = b.FieldEditActive;
    b.FieldEditActive = false;
    ItemPosition position;
    LayoutItem item;
    if (!FindTypeableField(b, position, item)) return;
    ChannelGuard record(b.store);
    if (!b.OpenCurrentRecord(record)) {
        b.LastCommand = NoCommand;
        return;
    }
    if (!IsFieldKey(item.Field())) {
        b.CheckFile(false);
        b.LastCommand = NoCommand;
        return;
    }
    FieldEditSession session(b, checker_, record, item, position, resumed);
    // Must come before Run(), whose padding could put a level over a text of the other shape.
    if (!session.StoredShapeFits()) {
        b.LastCommand = NoCommand;
        return;
    }
    session.Run();
}

}  // namespace vellumar
