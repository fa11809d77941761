// The status line, the mode menu, the record window and summary values.
#include "browse/record_window.h"

#include <cstdlib>

#include "browse/browse_loop.h"
#include "fields/number_format.h"
#include "fields/formula.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/key.h"
#include "store/index_terms.h"

namespace vellumar {

namespace {

// Paints the browse screen from the shared state in b_: status line, mode menu, page indicator and
// record window. A window redraw walks the layout items in position order; DrawItemLines fetches
// each field's value and DrawLine fits it to the item's width. Summary items go through
// SummaryValue, which answers from a cache in the database or has Summarize walk the records.
// SummaryValue sets SummaryComputed before that walk, and DrawWindowLines clears the flag at its
// start and tests it at its end to bring back the menu the wait prompt replaced. ScratchSlot is
// shared by the page indicator and grouped summaries, so its users close it when done.
constexpr std::uint8_t StatusAttr = Screen::FrameAttr;
constexpr char Filler = static_cast<char>(0xFA);
constexpr char HardReturn = 0x11;

// Types shown with the '·' filler while adding, modifying or finding.
constexpr TypeGroup DotFilledTypes{1, 2, 3, 11, 12, 13, 15};
// Types formatted as numbers in the other modes when they are not dot-filled.
constexpr TypeGroup EntryNumberTypes{2, 4, 5};

// The stored size of an item value (the placement carries further text when
// it is longer than 21 bytes).
std::size_t ValueSize(const LayoutItem& item) {
    // Further text of 3 bytes gives 24 and inline text of 3 bytes gives 13. Callers compare with
    // 21 to tell short items from long ones; an empty further text gives exactly 21, which passes
    // "<= 21" but fails "< 21".
    return item.further ? 21 + item.further->size() : 10 + item.text.size();
}

std::string RightAligned(std::int32_t value, std::size_t width) {
    std::string text = std::to_string(value);
    // A number wider than the field is returned whole, not cut: 42 in width 7 gets five leading
    // spaces, while 12345678 keeps its eight digits.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

std::uint8_t InvalidAttribute(std::uint8_t attribute, bool colour) {
    // Swapping the nibbles exchanges text and background colour: 0x1F becomes 0xF1.
    if (colour) return static_cast<std::uint8_t>(((attribute & 0x0F) << 4) | (attribute >> 4));
    // Without colour the result is reverse video that keeps the intensity bit: 0x07 becomes 0x70
    // and 0x0F becomes 0x78.
    return static_cast<std::uint8_t>((attribute & 0x08) | 0x70);
}

// ---------------------------------------------------------------------------
// Status line and menus

void RecordWindow::StatusLine() {
    Screen& screen = b_.screen;
    // Columns 30 to 72 are blanked first, because the texts below differ in length and position
    // and the old ones, "sorted" included, would otherwise show through.
    screen.PutText(StatusAttr, 0, 30, std::string(43, ' '));
    switch (b_.BrowseMode) {
        case BrowsingMode::Browse:
            if (b_.CurrentView == AllRecordsChannel) {
                b_.keys.SetHelpTopic(4);
                if (b_.RecordCount == 1) {
                    screen.PutText(StatusAttr, 0, 57, "1 Record");
                } else {
                    const std::string text = RightAligned(b_.RecordCount, 7) + " Records";
                    // Starting at 64 minus the length makes the plural text end in column 63
                    // whatever the count: "    120 Records" is 15 characters and starts at column
                    // 49.
                    screen.PutText(StatusAttr, 0, 64 - static_cast<int>(text.size()), text);
                }
            } else {
                b_.keys.SetHelpTopic(5);
                if (b_.FoundCount == 1) {
                    screen.PutText(StatusAttr, 0, 51, "1 Record found");
                } else {
                    const std::string text = RightAligned(b_.FoundCount, 6) + " Records found";
                    screen.PutText(StatusAttr, 0, 64 - static_cast<int>(text.size()), text);
                }
            }
            screen.PutText(StatusAttr, 0, 37, "Browse");
            break;
        case BrowsingMode::Add:
            b_.keys.SetHelpTopic(8);
            screen.PutText(StatusAttr, 0, 34, "Add Records");
            break;
        case BrowsingMode::Modify:
            b_.keys.SetHelpTopic(9);
            screen.PutText(StatusAttr, 0, 33, "Modify Record");
            break;
        case BrowsingMode::RemovePrompt:
            b_.keys.SetHelpTopic(10);
            screen.PutText(StatusAttr, 0, 33, "Remove Record");
            break;
        case BrowsingMode::Find:
            // Find mode gets its heading from UpdatePageIndicator, since the wording depends on
            // whether a neighbouring find record exists.
            break;
    }
    if (b_.SortedFlag) screen.PutText(StatusAttr, 0, 66, "sorted");
}

void RecordWindow::ClearFrame() {
    b_.screen.ShowTitleFrame("");
    StatusLine();
}

// While InvalidShown is set, Add and Modify get a different menu and help topic. RemovePrompt
// leaves the menu line as it is.
void RecordWindow::ShowModeMenu() {
    switch (b_.BrowseMode) {
        case BrowsingMode::Browse:
            b_.menus.ShowMenu(0);
            break;
        case BrowsingMode::Find:
            b_.menus.ShowMenu(1);
            break;
        case BrowsingMode::Add:
            b_.keys.SetHelpTopic(b_.InvalidShown ? 24 : 8);
            b_.menus.ShowMenu(b_.InvalidShown ? 3 : 2);
            break;
        case BrowsingMode::Modify:
            b_.keys.SetHelpTopic(b_.InvalidShown ? 24 : 9);
            b_.menus.ShowMenu(b_.InvalidShown ? 6 : 5);
            break;
        case BrowsingMode::RemovePrompt:
            break;
    }
}

// Looks for a neighbour on each side of the current record by stepping a copy of the browse
// position, so the position itself never moves. Add mode shows neither direction.
void RecordWindow::UpdatePageIndicator() {
    if (b_.BrowseMode == BrowsingMode::Add) {
        b_.screen.ShowPageIndicator(false, false);
        return;
    }
    KeyedStore& store = b_.store;
    bool previous = false;
    bool next = false;
    std::string key;
    if (b_.SortedFlag) {
        if (b_.sorted.SortedOpen(BrowseSlot)) {
            int level = 0;
            b_.sorted.SortedCopy(BrowseSlot, ScratchSlot);
            previous = b_.sorted.SortedPrev(ScratchSlot, 0, level, RecordKeyMax, key);
            // The backward step has moved the scratch copy, so it is taken afresh; otherwise the
            // forward step would start from the previous record instead of the current one.
            b_.sorted.SortedCopy(BrowseSlot, ScratchSlot);
            next = b_.sorted.SortedNext(ScratchSlot, 0, level, RecordKeyMax, key);
            b_.sorted.SortedClose(ScratchSlot);
        }
    } else {
        ChannelGuard view(store);
        store.StoreDupChannel(b_.CurrentView, view);
        std::string value;
        store.StoreGet(view, b_.CurrentRecordKey, 0, value);
        previous = store.StorePrevKey(view, MaxKeyLength, key);
        // The channel now stands on the previous record, so the current key is sought again before
        // stepping forward.
        store.StoreGet(view, b_.CurrentRecordKey, 0, value);
        next = store.StoreNextKey(view, MaxKeyLength, key);
    }
    b_.screen.ShowPageIndicator(previous, next);
    if (b_.BrowseMode == BrowsingMode::Find) {
        if (previous || next) {
            b_.keys.SetHelpTopic(7);
            b_.screen.PutText(StatusAttr, 0, 31, "Also Find Records");
        } else {
            b_.keys.SetHelpTopic(6);
            // Padded to the 17 characters of "Also Find Records", so that it fully overwrites the
            // longer heading.
            b_.screen.PutText(StatusAttr, 0, 31, "   Find Records  ");
        }
    }
}

// ---------------------------------------------------------------------------
// The record window

void RecordWindow::DrawWindowLines(int fromRow, int toRow) {
    KeyedStore& store = b_.store;
    // Cleared before any item is drawn, so that at the end it tells whether this redraw had to
    // calculate a summary.
    b_.SummaryComputed = false;
    ChannelGuard record(store);
    if (!b_.OpenCurrentRecord(record)) {
        b_.screen.ShowPageIndicator(false, false);
        b_.screen.ClearRows(Screen::WindowFirstRow, Screen::WindowLastRow, Screen::WorkAttr);
        return;
    }
    // The record's invalid fields (only Modify mode shows them).
    ChannelGuard invalid(store);
    bool hasInvalid = false;
    if (b_.BrowseMode == BrowsingMode::Modify) {
        std::string value;
        const std::string key = Key().add(TopInvalid).append(b_.CurrentRecordKey).bytes();
        // The entry must be a level before StoreOpenHere may open it at the position this lookup
        // leaves.
        if (store.StoreGet(DatabaseChannel, key, 0, value) &&
            store.CurrentKind(DatabaseChannel) == EntryKind::Level) {
            store.StoreOpenHere(DatabaseChannel, invalid);
            std::string field;
            store.StoreSeekFirst(invalid);
            // A level without any field counts as no invalid fields; channel 0 is then passed on
            // and the lookup per item is skipped.
            hasInvalid = store.StoreNextKey(invalid, MaxKeyLength, field);
        }
    }

    const int firstRow = b_.WindowTopRow + fromRow - 1;
    const int lastRow = b_.WindowTopRow + toRow - 1;
    const WindowOrigin origin = b_.Origin();
    std::string key;
    std::string value;
    // Only positions the channel ahead of the items on the first line, so the result is ignored:
    // there need not be an entry at column 0.
    store.StoreGet(BrowseItemsChannel, ItemPosition{firstRow, 0}.StoreKey(), 0, value);
    while (store.StoreNext(BrowseItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        const auto position = ItemPosition::FromKey(key);
        const auto item = LayoutItem::Decode(value);
        if (!position || !item) {
            b_.CheckFile(false);
            continue;
        }
        // Items come in line order, so the first one below the range ends the walk.
        if (position->line > lastRow) break;
        if (item->IsText()) {
            b_.screen.PutTextInWindow(origin, item->attribute, position->line, position->column,
                                      item->text);
            continue;
        }
        if (item->row != 1 && position->line != firstRow) continue;
        DrawItemLines(record, *position, *item, position->line, item->row, lastRow,
                      hasInvalid ? invalid.ch() : 0);
    }
    record.close();
    invalid.close();

    // A partial redraw leaves the page indicator alone, as the current record's neighbours are
    // only looked up for a full window.
    if (fromRow == Screen::WindowFirstRow && toRow == Screen::WindowLastRow) UpdatePageIndicator();
    if (b_.SummaryComputed) {
        // Keys typed during the calculation are dropped so they do not act on the redrawn screen,
        // and the menu returns where the wait prompt was.
        b_.console.flushKeys();
        ShowModeMenu();
    }
}

// Draws the item from rowIndex down to its height or lastRow, whichever comes first. Rows left
// without a value are drawn empty, which erases what stood there. A recordChannel of 0 gives an
// item with no value, and an invalidChannel of 0 means no highlighting.
void RecordWindow::DrawItemLines(int recordChannel, const ItemPosition& position,
                                 const LayoutItem& item, int line, int rowIndex, int lastRow,
                                 int invalidChannel) {
    KeyedStore& store = b_.store;
    const std::size_t size = ValueSize(item);
    const FieldKey field = item.Field();
    const bool keyed = IsFieldKey(field);
    const std::string path = keyed ? FieldKeyPath(field) : std::string();
    const bool invalid =
        invalidChannel != 0 && size < 21 && keyed && store.StoreExists(invalidChannel, path);
    int row = rowIndex;
    int at = line;
    auto draw = [&](const std::string& text) {
        // row counts within the item and at counts layout lines; they must advance together, since
        // the loops test both limits.
        DrawLine(text, item, at, position.column, invalid);
        ++row;
        ++at;
    };

    if (size <= 21 && recordChannel != 0 && keyed) {
        if (SummaryTypes.contains(item.type)) {
            // A summary fills one line and is calculated in Browse mode only; in other modes the
            // item stays blank.
            if (b_.BrowseMode == BrowsingMode::Browse && row <= item.height && at <= lastRow) {
                std::string text;
                SummaryValue(BrowsePartitionsChannel, at, field, item.further.value_or(""), text);
                draw(text);
            }
        } else {
            std::string value;
            if (store.StoreGet(recordChannel, path, DisplayValueMax, value)) {
                if (store.CurrentKind(recordChannel) == EntryKind::Level) {
                    ChannelGuard lines(store);
                    store.StoreOpenHere(recordChannel, lines);
                    if (row > 1) {
                        std::string unused;
                        // Lines are keyed by number, so seeking the line before makes the next
                        // step return the wanted one: for row 3, seek key 2 and read on from 3.
                        store.StoreGet(lines, Key().addWord(static_cast<std::uint16_t>(row - 1)), 0,
                                       unused);
                    } else {
                        store.StoreSeekFirst(lines);
                    }
                    std::string number;
                    while (row <= item.height && at <= lastRow &&
                           store.StoreNext(lines, MaxKeyLength, number, DisplayValueMax, value))
                        draw(value);
                } else if (row == 1) {
                    // A value stored without a level has a single line, so a draw that starts at a
                    // later row leaves the item blank.
                    draw(value);
                }
            }
        }
    }
    while (row <= item.height && at <= lastRow) draw(std::string());
}

// Browse and RemovePrompt show the finished value; the other modes show it as an entry field.
// Either way the text ends up exactly item.width characters long, so it covers the old contents.
void RecordWindow::DrawLine(std::string text, const LayoutItem& item, int line, int column,
                            bool invalid) {
    const int width = item.width;
    const int type = item.type;
    const auto mode = b_.BrowseMode;
    char filler = ' ';
    auto asNumber = [&] {
        FormatNumber(text, DisplayValueMax, width, item.digits, type != NumberField);
    };
    if (mode == BrowsingMode::Browse || mode == BrowsingMode::RemovePrompt) {
        if (FormattableTypes.contains(type)) {
            asNumber();
        } else {
            // The trailing hard return is a stored mark, not something to show. In width 5, "abcd"
            // plus the mark fits and loses the mark here; "abcde" plus the mark is too long and
            // loses it through the cut.
            const bool mark = static_cast<int>(text.size()) <= width && !text.empty() &&
                              text.back() == HardReturn;
            if (static_cast<int>(text.size()) > width) text.resize(width);
            if (mark) text.pop_back();
        }
    } else if (ValueSize(item) < 21 && (DotFilledTypes.contains(type) ||
                                        (type == CalculationField && mode == BrowsingMode::Find))) {
        // Dots show the room left for typing: "ab" in width 6 is followed by four of them.
        filler = Filler;
    } else if (EntryNumberTypes.contains(type)) {
        // Type 2 is in both groups, so it arrives here only when its item size is 21 or more.
        asNumber();
    }
    text.resize(width, filler);
    std::uint8_t attribute = item.attribute;
    if (invalid && mode == BrowsingMode::Modify)
        attribute = InvalidAttribute(attribute, b_.screen.ColourAdapter());
    b_.screen.PutTextInWindow(b_.Origin(), attribute, line, column, text);
}

void RecordWindow::DrawField(const ItemPosition& position, const LayoutItem& item) {
    if (item.IsText()) {
        b_.screen.PutTextInWindow(b_.Origin(), item.attribute, position.line, position.column,
                                  item.text);
        return;
    }
    ChannelGuard record(b_.store);
    const bool present = b_.OpenCurrentRecord(record);
    const FieldKey field = item.Field();
    // RewrapField runs before the value is read, so that the lines drawn are those it leaves for
    // this item's width. Summary items have no stored value in the record and are passed over.
    if (present && !SummaryTypes.contains(item.type) && IsFieldKey(field))
        b_.commands.RewrapField(b_, record, field, item.width);
    DrawItemLines(present ? record.ch() : 0, position, item, position.line, item.row,
                  b_.WindowTopRow + (Screen::WindowLastRow - Screen::WindowFirstRow + 1), 0);
}

// ---------------------------------------------------------------------------
// Summaries

int RecordWindow::GroupLevel(int partitionChannel, int row) {
    // Returns 0 when the summary covers the whole view, a positive sort position when it covers
    // one group, and -1 when the partition's field is not part of the current sort, in which case
    // SummaryValue leaves the result empty.
    KeyedStore& store = b_.store;
    std::string key = Key().addWord(static_cast<std::uint16_t>(row)).bytes();
    std::string value;
    // Partitions are keyed by their first row, so without an exact match the one before is taken.
    // With partitions at 1 and 8, row 10 finds 8; if that one ends at row 9, the row lies outside
    // it and the level is 0.
    if (!store.StoreGet(partitionChannel, key, MaxValueLength, value) &&
        !store.StorePrev(partitionChannel, MaxKeyLength, key, MaxValueLength, value))
        return 0;
    const auto partition = PartitionEntry::Decode(key, value);
    if (!partition || partition->last < row || partition->sortField.empty()) return 0;
    if (b_.SortedFlag) {
        const auto definition = b_.fields.ReadField(partition->sortField);
        if (definition && definition->sort) return definition->sort->position;
    }
    return -1;
}

// Leaves result empty when the item carries text of its own, the key is no field key, or the row's
// group is not in the sort. Otherwise the answer is a cached value or a fresh one, which is then
// cached.
void RecordWindow::SummaryValue(int partitionChannel, int row, const FieldKey& fieldKey,
                                const std::string& itemText, std::string& result) {
    KeyedStore& store = b_.store;
    result.clear();
    if (!itemText.empty() || !IsFieldKey(fieldKey)) return;
    const int level = GroupLevel(partitionChannel, row);
    if (level < 0) return;

    std::string group;
    std::string first;
    if (level > 0) {
        // Finds the first record of the group around the browse position and leaves ScratchSlot
        // there for Summarize to walk, so the exits after this point close the slot.
        if (!b_.sorted.SortedGroupFirst(BrowseSlot, ScratchSlot, level, group, first)) return;
    } else {
        group = NoRecordKey;
        ChannelGuard view(store);
        store.StoreDupChannel(b_.CurrentView, view);
        store.StoreSeekFirst(view);
        // An empty view leaves first empty, and Summarize then visits no record.
        if (!store.StoreNextKey(view, RecordKeyMax, first)) first.clear();
    }

    std::string summaryBytes;
    const bool found = store.StoreGet(FieldDirectoryChannel,
                                      Key(FieldKeyPath(fieldKey)).add(FieldDefKey::Formula).bytes(),
                                      MaxValueLength, summaryBytes);
    const auto summary = found ? SummarySpec::Decode(summaryBytes) : std::nullopt;
    if (!summary) {
        b_.sorted.SortedClose(ScratchSlot);
        b_.CheckFile(false);
        return;
    }

    const std::string cacheKey = Key().add(TopSummaries).bytes() + group + FieldKeyPath(fieldKey);
    std::string cached;
    // A cancelled summary is cached as "?", so browsing does not restart the long calculation at
    // each redraw. Printing does not accept that mark and calculates again.
    if (store.StoreGet(DatabaseChannel, cacheKey, MaxValueLength, cached) &&
        !(partitionChannel == PrintPartitionsChannel && cached == "?")) {
        result = cached;
        b_.sorted.SortedClose(ScratchSlot);
        return;
    }
    b_.SummaryComputed = true;
    result = Summarize(*summary, level, first);
    b_.sorted.SortedClose(ScratchSlot);
    store.StorePut(DatabaseChannel, cacheKey, result);
}

// Walks from firstRecordKey to the end of the group through ScratchSlot, or to the end of the view
// for level 0. For a level above 0 the caller must have positioned ScratchSlot on that first
// record.
std::string RecordWindow::Summarize(const SummarySpec& summary, int level,
                                    const std::string& firstRecordKey) {
    KeyedStore& store = b_.store;
    b_.menus.ShowPrompt("(Please wait)    To cancel summarization, press Esc.");
    double total = 0.0;
    double count = 0.0;
    bool cancelled = false;
    const int type = b_.fields.FieldType(summary.field);
    const bool numeric = DecimalValueTypes.contains(type);
    const std::string path = FieldKeyPath(summary.field);

    ChannelGuard view(store);
    if (level == 0) {
        store.StoreDupChannel(b_.CurrentView, view);
        std::string unused;
        // Puts the duplicate channel on the first record, so that StoreNextKey below continues
        // with the second.
        store.StoreGet(view, firstRecordKey, 0, unused);
    }
    std::string recordKey = firstRecordKey;
    std::string value;
    while (!recordKey.empty()) {
        if (store.StoreGet(RecordsLevelChannel, recordKey + path, MaxValueLength, value)) {
            const bool lines = store.CurrentKind(RecordsLevelChannel) == EntryKind::Level;
            // A count over a non-numeric field includes a record only if its value yields at least
            // one index term; one term is enough, so reading stops there.
            if (summary.kind == SummaryKind::Count && !numeric) {
                TermReader reader;
                bool any = false;
                if (lines) {
                    ChannelGuard linesChannel(store);
                    store.StoreOpenHere(RecordsLevelChannel, linesChannel);
                    LevelPieces pieces(store, linesChannel);
                    reader.StartTerms(type, pieces);
                    any = reader.NextTerm();
                } else {
                    reader.StartTerms(type, value);
                    any = reader.NextTerm();
                }
                value = any ? "1" : "";
            } else {
                // A value of several lines is not taken as a number; cleared, it adds to neither
                // total nor count.
                if (lines) value.clear();
                NormalizeNumber(value, kNumberCapacity);
            }
            if (!value.empty()) {
                if (summary.kind != SummaryKind::Count) {
                    char* end = nullptr;
                    const double number = std::strtod(value.c_str(), &end);
                    // The whole text must convert. A value that does not is reported and left out
                    // of both sums, so the average stays consistent: 10, an empty value and 20
                    // give a count of 2 and an average of 15.
                    if (end == nullptr || *end != '\0') {
                        b_.CheckFile(false);
                    } else {
                        total += number;
                        count += 1.0;
                    }
                } else {
                    count += 1.0;
                }
            }
        }
        // Checked once per record, so Esc takes effect during a long walk.
        if (b_.menus.CheckCancel()) {
            cancelled = true;
            break;
        }
        if (level > 0) {
            int breakLevel = 0;
            // Passing the level makes the walk stop where the group ends; the empty key then ends
            // the loop.
            if (!b_.sorted.SortedNext(ScratchSlot, level, breakLevel, RecordKeyMax, recordKey))
                recordKey.clear();
        } else if (!store.StoreNextKey(view, RecordKeyMax, recordKey)) {
            recordKey.clear();
        }
    }

    std::string result;
    if (cancelled) {
        // The partial sums are discarded, as they would look like a finished result.
        result = "?";
    } else {
        switch (summary.kind) {
            case SummaryKind::Total:
                if (count > 0) result = RealToText(total, kNumberCapacity);
                break;
            case SummaryKind::Average:
                // Without any number the average stays blank, which also avoids dividing by zero;
                // a total stays blank too.
                if (count > 0) result = RealToText(total / count, kNumberCapacity);
                break;
            case SummaryKind::Count:
                // Unlike the other two, a count with nothing to count gives a zero instead of a
                // blank.
                result = RealToText(count, kNumberCapacity);
                break;
        }
    }
    // Removes the wait prompt only; the mode menu comes back in DrawWindowLines once all items are
    // drawn.
    b_.menus.ShowMessage("");
    return result;
}

}  // namespace vellumar
