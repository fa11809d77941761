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
    if (Lines.empty()) Lines.emplace_back();
}

bool FieldEditCore::Inside() const {
    return row_ >= firstRow_ && row_ < firstRow_ + Height() && column_ >= firstColumn_ &&
           column_ < firstColumn_ + width_;
}

void FieldEditCore::ClampCursor() {
    row_ = std::clamp(row_, firstRow_, firstRow_ + Height() - 1);
    column_ = std::clamp(column_, firstColumn_, firstColumn_ + width_ - 1);
}

void FieldEditCore::LoadContext() {
    passLines_ = Lines;
    LoadLine();
}

void FieldEditCore::LoadLine() {
    const int i = std::clamp(LineIndex(row_), 0, Height() - 1);
    LoadedRow = firstRow_ + i;
    CurrentLine = Lines[static_cast<std::size_t>(i)];
    PrevLineRoom = 0;
    if (i > 0) {
        const std::string& prev = Lines[static_cast<std::size_t>(i) - 1];
        if (prev.empty() || prev.back() != HardReturnMark)
            PrevLineRoom = std::max(0, width_ - static_cast<int>(prev.size()));
    }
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

bool FieldEditCore::LineKeysOnly() const {
    if (LeaveField || row_ != LoadedRow) return false;
    if (column_ < firstColumn_ || column_ >= firstColumn_ + width_) return false;
    const int length = static_cast<int>(CurrentLine.size());
    if (length > width_) return false;
    const std::size_t blank = CurrentLine.find(' ');
    const int firstWord = static_cast<int>(blank == std::string::npos ? CurrentLine.size() : blank);
    if (firstWord + 1 <= PrevLineRoom) return false;
    if (NextWordLength != NoWord && width_ - length >= NextWordLength) return false;
    return true;
}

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
    const bool onReturn = p >= 1 && p <= static_cast<int>(line.size()) &&
                          line[static_cast<std::size_t>(p) - 1] == HardReturnMark;
    if (insert_ || onReturn) {
        if (static_cast<int>(line.size()) < p - 1)
            line.resize(static_cast<std::size_t>(p) - 1, ' ');
        if (OnLastLine() && static_cast<int>(line.size()) >= width_) {
            if (line[static_cast<std::size_t>(width_) - 1] != ' ') {
                host_.Refuse(static_cast<int>(line.size()) > width_ ? MakeFieldLargerMessage
                                                                    : FieldFullMessage);
                return;
            }
            line.insert(static_cast<std::size_t>(p) - 1, 1, c);
            line.resize(static_cast<std::size_t>(width_));
        } else {
            line.insert(std::min(static_cast<std::size_t>(p) - 1, line.size()), 1, c);
        }
    } else {
        if (static_cast<int>(line.size()) < p) line.resize(static_cast<std::size_t>(p), ' ');
        line[static_cast<std::size_t>(p) - 1] = c;
    }
    ++column_;
    const std::size_t mark = line.find(HardReturnMark);
    if (mark != std::string::npos && mark + 1 < line.size()) {
        line[mark] = ' ';
        line.push_back(HardReturnMark);
    }
}

bool FieldEditCore::DeleteAt() {
    const int p = Position();
    std::string& line = CurrentLine;
    const int length = static_cast<int>(line.size());
    if (p < 1 || p > length) return false;
    const char c = line[static_cast<std::size_t>(p) - 1];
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
                StoreCurrent();
                --row_;
                LoadLine();
                column_ = std::max(firstColumn_, firstColumn_ + static_cast<int>(line.size()) - 1);
                reflow = DeleteAt();
            } else {
                --column_;
            }
            break;
        case key::Tab:
        case key::Esc:
            LeaveField = true;
            break;
        case key::Enter:
            if (OnLastLine()) {
                host_.NextLine();
                LeaveField = true;
            } else {
                host_.Edited();
                if (static_cast<int>(line.size()) < p - 1)
                    line.resize(static_cast<std::size_t>(p) - 1, ' ');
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
        case key::End:
            if (static_cast<int>(line.size()) < width_)
                column_ = std::min(firstColumn_ + static_cast<int>(line.size()), MaxLayoutColumn);
            else
                LeaveField = true;
            break;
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
        case key::Del:
            if (p >= 1 && p <= static_cast<int>(line.size())) {
                host_.Edited();
                reflow = line[static_cast<std::size_t>(p) - 1] == HardReturnMark;
                line.erase(static_cast<std::size_t>(p) - 1, 1);
            } else if (!OnLastLine()) {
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
        case key::CtrlDel:
            if (p >= 1 && p - 1 < static_cast<int>(line.size())) {
                host_.Edited();
                line.resize(static_cast<std::size_t>(p) - 1);
            }
            break;
        default:
            if (key >= 0 && key < 256)
                TypeChar(static_cast<char>(key));
            else
                LeaveField = true;
            break;
    }
    if (!reflow && LineIndex(LoadedRow) < Height() - 1 && !line.empty() && line.back() != ' ' &&
        line.back() != HardReturnMark)
        reflow = true;
    return reflow;
}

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
    const int start = std::max(c - 1, 0);

    // Pull-up: words of each next line move up while they fit.
    for (int l = start; l + 1 < height; ++l) {
        const int n = l + 1;
        std::string& line = Lines[static_cast<std::size_t>(l)];
        const int moved = PullUp(line, Lines[static_cast<std::size_t>(n)], width_);
        if (moved > 0) {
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
            if (follow && i == c && c < height - 1 && column_ >= firstColumn_ + width_) {
                ++row_;
                column_ = firstColumn_;
            }
            if (i >= c) return;
            continue;
        }
        if (follow && i == c) {
            const int position = column_ - firstColumn_;
            const int length = static_cast<int>(line.size());
            if (position >= length) {
                ++row_;
                column_ = firstColumn_ + position - length;
            }
        }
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
        b_.ReplayBuffer.clear();
        b_.console.flushKeys();
    }
    void Edited() override { edited_(); }

  private:
    Browse& b_;
    const std::function<void()>& edited_;
};

}  // namespace

void FieldEditor::TypeKey(Browse& b) {
    KeyedStore& store = b.store;
    const bool resumed = b.FieldEditActive;
    b.FieldEditActive = false;
    bool undoSaved = false;

    ItemPosition position;
    LayoutItem item;
    bool found = b.nav.FieldAtCursor(position, item) && !item.IsText();
    if (b.LastCommand == key::Backspace && !found && b.CursorColumn > 1) {
        --b.CursorColumn;
        b.LastCommand = key::Del;
        found = b.nav.FieldAtCursor(position, item) && !item.IsText();
    }
    if (b.BrowseMode == BrowsingMode::Browse || b.BrowseMode == BrowsingMode::RemovePrompt) {
        b.PendingMessage = std::string(TypeInBrowseMessage);
        b.LastCommand = NoCommand;
        return;
    }
    const bool find = b.BrowseMode == BrowsingMode::Find;
    if (!found || !(TypeableTypes.contains(item.type) || (find && item.type == CalculationField))) {
        if (b.ReplayBuffer.empty()) {
            b.PendingMessage = std::string(NotModifiableMessage);
            b.screen.Beep();
        } else {
            b.PendingMessage = std::string(ItemDidNotFitMessage);
        }
        b.LastCommand = NoCommand;
        return;
    }

    ChannelGuard record(store);
    if (!b.OpenCurrentRecord(record)) {
        b.LastCommand = NoCommand;
        return;
    }
    const FieldKey field = item.Field();
    if (!IsFieldKey(field)) {
        b.CheckFile(false);
        b.LastCommand = NoCommand;
        return;
    }
    const std::string path = FieldKeyPath(field);
    const bool multiLine = item.height > 1;
    std::string value;
    const bool hasValue = store.StoreGet(record, path, MaxValueLength, value);
    const bool storedAsLines = hasValue && store.CurrentKind(record) == EntryKind::Level;
    if (TextTypes.contains(item.type) &&
        ((!multiLine && storedAsLines) ||
         (multiLine && hasValue && !storedAsLines && !value.empty()))) {
        b.PendingMessage = std::string(MakeFieldLargerMessage);
        b.LastCommand = NoCommand;
        return;
    }

    const bool modify = b.BrowseMode == BrowsingMode::Modify;
    if (modify && !resumed) {
        b.SaveForUndo(record, field);
        undoSaved = true;
        if (NumberTypes.contains(item.type)) b.RecalcPending = true;
    }
    const std::function<void()> edited = [&] {
        if (modify && !undoSaved) {
            b.SaveForUndo(record, field);
            undoSaved = true;
        }
    };

    const int firstRow = b.CursorRow - item.row + 1;
    const int height = std::max<int>(item.height, 1);
    const int width = std::max<int>(item.width, 1);
    const int firstColumn = position.column;
    const WindowOrigin origin = b.Origin();

    // The field's lines as stored (and as drawn).
    auto readLines = [&] {
        std::vector<std::string> lines(static_cast<std::size_t>(height));
        if (!multiLine) {
            std::string text;
            store.StoreGet(record, path, MaxValueLength, text);
            lines[0] = text;
            return lines;
        }
        std::string text;
        if (!store.StoreGet(record, path, 0, text) || store.CurrentKind(record) != EntryKind::Level)
            return lines;
        ChannelGuard level(store);
        store.StoreOpenHere(record, level);
        for (int n = 1; n <= height; ++n) {
            if (store.StoreGet(level, Key().addWord(static_cast<std::uint16_t>(n)), MaxValueLength,
                               text))
                lines[static_cast<std::size_t>(n) - 1] = text;
        }
        return lines;
    };
    std::vector<std::string> shown = readLines();

    // Entering a multi-line field below its end: the lines above the cursor
    // are filled with lone hard returns, so the text starts where the cursor is.
    const int cursorLine = b.CursorRow - firstRow + 1;
    if (multiLine) {
        std::string text;
        const bool level =
            store.StoreGet(record, path, 0, text) && store.CurrentKind(record) == EntryKind::Level;
        if (!level) store.StorePut(record, Key(path).level().bytes(), {});
        if (!store.StoreExists(record, FieldLineKey(field, cursorLine))) {
            ChannelGuard lines(store);
            store.StoreOpenLevel(record, path, lines);
            int m = 1;
            std::string last = std::string(1, HardReturnMark);
            std::string key;
            store.StoreSeekLast(lines);
            if (store.StorePrev(lines, MaxKeyLength, key, MaxValueLength, text)) {
                const SplitResult split = SplitKey(key);
                if (split.ok && split.components.size() == 1 && split.components[0].size() == 2) {
                    const auto& c = split.components[0];
                    m = (static_cast<unsigned char>(c[0]) << 8) | static_cast<unsigned char>(c[1]);
                    last = text;
                    if (last.empty() || last.back() != HardReturnMark)
                        last.push_back(HardReturnMark);
                }
            }
            if (cursorLine >= m + 2) {
                edited();
                store.StorePut(lines, Key().addWord(static_cast<std::uint16_t>(m)), last);
                for (int n = m + 1; n < cursorLine; ++n)
                    store.StorePut(lines, Key().addWord(static_cast<std::uint16_t>(n)),
                                   std::string(1, HardReturnMark));
            }
        }
    }
    std::vector<std::string> stored = readLines();

    auto drawLine = [&](int index, const std::string& text) {
        std::string cells = text.substr(0, std::min(text.size(), static_cast<std::size_t>(width)));
        cells.resize(static_cast<std::size_t>(width), EditFiller);
        b.screen.PutCharsInWindow(origin, firstRow + index, firstColumn, cells);
        shown[static_cast<std::size_t>(index)] = text;
    };
    BrowseEditHost host(b, edited);
    FieldEditCore core(host, b.CursorRow, b.CursorColumn, b.keys.InsertMode, firstRow, firstColumn,
                       width, stored);
    // Writes the lines that changed and redraws the ones that look different.
    auto flush = [&] {
        for (int i = 0; i < height; ++i) {
            const std::string& text = core.Lines[static_cast<std::size_t>(i)];
            if (text != stored[static_cast<std::size_t>(i)]) {
                const std::string key = multiLine ? FieldLineKey(field, i + 1) : path;
                if (text.empty())
                    store.StoreDelete(record, key);
                else
                    store.StorePut(record, key, text);
                stored[static_cast<std::size_t>(i)] = text;
            }
            if (text != shown[static_cast<std::size_t>(i)]) drawLine(i, text);
        }
    };
    flush();
    // The next key; while keys only change the loaded line, that line is
    // redrawn from CurrentLine (it is stored only when the run of keys ends).
    auto readKey = [&](bool lineOnly) {
        b.nav.ShowCursor(b.CursorRow, b.CursorColumn);
        if (lineOnly && core.LoadedRow >= firstRow && core.LoadedRow < firstRow + height &&
            core.CurrentLine != shown[static_cast<std::size_t>(core.LoadedRow - firstRow)])
            drawLine(core.LoadedRow - firstRow, core.CurrentLine);
        b.ReadCommand();
        return b.LastCommand;
    };

    int key = b.LastCommand;
    int leavingKey = key;
    bool deferred = false;
    for (;;) {
        // The edit loop: until the cursor leaves the field's rectangle.
        for (;;) {
            core.LoadContext();
            bool reflow = core.EditKey(key);
            leavingKey = key;
            while (!reflow && core.LineKeysOnly()) {
                key = readKey(true);
                reflow = core.EditKey(key);
                leavingKey = key;
            }
            core.StoreCurrent();
            core.Reflow();
            flush();
            if (!core.Inside() || core.LeaveField) break;
            key = readKey(false);
        }

        // The exit checks.
        auto stayInField = [&] {
            core.ClampCursor();
            core.LoadContext();
            key = readKey(false);
        };
        if (DateTypes.contains(item.type) && leavingKey != key::F2) {
            std::string text;
            for (const std::string& line : core.Lines) text += line;
            if (!DateCheck(text, find)) {
                b.PendingMessage = std::string(DateLookMessage);
                stayInField();
                if (key == key::Esc) {
                    core.ClearLine();
                    flush();
                }
                continue;
            }
            b.menus.ShowMessage("");
        }
        if (leavingKey == key::F2) {
            deferred = true;
            b.FieldEditActive = true;
            b.menus.ShowMessage("");
            break;
        }
        if (find) break;
        std::uint8_t failure = 0;
        const bool passed = checker_.CheckField(b.CurrentRecordKey, field, failure);
        const std::uint8_t attribute =
            passed ? item.attribute : InvalidAttribute(item.attribute, b.screen.ColourAdapter());
        for (int i = 0; i < height; ++i)
            b.screen.SetAttributesInWindow(origin, attribute, firstRow + i, firstColumn, width);
        if (passed) {
            b.InvalidShown = false;
            break;
        }
        b.InvalidShown = true;
        b.window.ShowModeMenu();
        stayInField();
        if (key != key::F2) {
            b.InvalidShown = false;
            b.window.ShowModeMenu();
        }
        b.InvalidShown = true;
    }

    if (!deferred && !find) b.propagation.FieldChanged(field);
    b.LastCommand = core.LeaveField ? leavingKey : NoCommand;
}

}  // namespace vellumar
