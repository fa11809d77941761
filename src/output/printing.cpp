// Printing: the partition table, the run with its page loop, placing items
// on print lines, emitting lines with the printer's codes, the destination.
#include "output/printing.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "browse/word_wrap.h"
#include "fields/number_format.h"
#include "platform/keys.h"
#include "screen/text_utils.h"
#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

namespace {

// The special partitions take indexes from -3 to 0 so that sort positions 1 to 100 can index the
// sub-summaries directly. BuildTable tests index < 0 and Step tests state_ > 0, so the signs must
// stay as they are.
constexpr int HeaderIndex = -3;
constexpr int FooterIndex = -2;
constexpr int BodyIndex = -1;
constexpr int GrandIndex = 0;
constexpr char PageBreakMark = 12;
constexpr char NoCloseUpMark = 16;
constexpr char HardReturn = 0x11;
constexpr std::uint8_t StatusAttr = Screen::FrameAttr;

// An inclusive run of layout lines. The default 1 to 0 has height 0, which stands for a partition
// that is absent and makes Advance pass over it.
struct Range {
    int first = 1;
    int last = 0;
    int Height() const { return last - first + 1; }
};

// The lines of one partition before the records it covers and after them. Header, footer and body
// hold the same range in both, so leading_ makes no difference to them.
struct TableEntry {
    Range leading;
    Range trailing;
};

std::string PartitionsKey() {
    return Key().add(LayoutCatKey::Partitions).bytes();
}

std::string Blanks(int n) {
    return std::string(static_cast<std::size_t>(std::max(n, 0)), ' ');
}

}  // namespace

// ---------------------------------------------------------------------------
// Print lines

void PrintLine::Place(int column, const std::string& text, bool bold, bool underline) {
    if (column >= MaxPrintLine) return;
    if (static_cast<int>(chars.size()) < column) chars.resize(static_cast<std::size_t>(column), ' ');
    const int start = static_cast<int>(chars.size());
    std::string piece = text.substr(0, static_cast<std::size_t>(MaxPrintLine - start));
    chars += piece;
    if (piece.empty()) return;
    const int last = start + static_cast<int>(piece.size()) - 1;
    if (bold) spans.push_back({true, start, last});
    if (underline) spans.push_back({false, start, last});
}

// Works both ways: a longer line is cut and a shorter one is padded with blanks to exactly this
// column. Spans follow the text, so a span 5 to 12 cut to column 10 becomes 5 to 9, and one
// starting at 10 or later is dropped.
void PrintLine::CutTo(int column) {
    column = std::min(column, MaxPrintLine);
    chars.resize(static_cast<std::size_t>(std::max(column, 0)), ' ');
    std::vector<Span> kept;
    for (Span s : spans) {
        if (s.first >= column) continue;
        s.last = std::min(s.last, column - 1);
        kept.push_back(s);
    }
    spans = std::move(kept);
}

std::string LineBytes(const PrintLine& line, const PrinterRecord& printer) {
    // Trailing blanks are not sent, so the spans below are clipped to the trimmed end. An
    // underlined field that is blank at the end of the line therefore prints no underline there.
    std::string chars = TrimRight(line.chars);
    const int end = static_cast<int>(chars.size());
    std::vector<PrintLine::Span> spans;
    for (PrintLine::Span s : line.spans) {
        if (s.first >= end) continue;
        s.last = std::min(s.last, end - 1);
        spans.push_back(s);
    }
    std::string out;
    for (int c = 0; c < end; ++c) {
        for (bool bold : {true, false}) {
            for (const auto& s : spans) {
                if (s.bold != bold || s.first != c) continue;
                out += bold ? printer.BoldOn : printer.UnderlineOn;
            }
        }
        out.push_back(chars[static_cast<std::size_t>(c)]);
        for (bool bold : {true, false}) {
            for (const auto& s : spans) {
                if (s.bold != bold || s.last != c) continue;
                const std::string& on = bold ? printer.BoldOn : printer.UnderlineOn;
                // The on-code decides the method: without one, the off-code is not sent either and
                // the span is overprinted instead.
                if (!on.empty()) {
                    out += bold ? printer.BoldOff : printer.UnderlineOff;
                    continue;
                }
                const int width = s.last - s.first + 1;
                // A carriage return and blanks bring the head back to the span, which is then
                // struck again or underscored. For a span 4 to 6 that is 4 blanks and 3
                // characters, leaving the head at column 7, just where the next character belongs.
                out += '\r';
                out += Blanks(s.first);
                out += bold ? chars.substr(static_cast<std::size_t>(s.first),
                                           static_cast<std::size_t>(width))
                            : std::string(static_cast<std::size_t>(width), '_');
            }
        }
    }
    out += "\r\n";
    return out;
}

// ---------------------------------------------------------------------------
// The run

namespace {

// One print command. Run prepares settings, partition table and destination, then the page loop in
// PrintRun alternates PrintPartition and Advance, which moves state_ to the next partition having
// lines. Two record positions are kept: CurrentRecordKey is the record being printed and
// summarised, lookKey_ the one read ahead to detect group breaks. Cancelling works through
// cancelled_: Send turns into a no-op and the loops return when they see it.
class PrintJob {
  public:
    PrintJob(OutputContext& context, int layoutChannel)
        : ctx_(context),
          b_(context.browse),
          store_(context.browse.store),
          layout_(layoutChannel) {}

    bool Run(int entry, std::string& message);

  private:
    // Setup.
    void ReadSettings();
    void OpenLayoutChannels();
    void BuildTable();
    const Range& RangeOf(int index) const;
    int HeightOf(int index) const { return RangeOf(index).Height(); }

    // Destination.
    bool OpenDestination();
    void CloseDestination();
    void Send(const std::string& bytes);
    void PollKeyboard();

    // Commands.
    void PrintRun();
    void AlignPaper();
    void TestPattern();

    // Records.
    bool PositionFirst();
    void FollowLookAhead();
    void MoveToNext();

    // Partitions.
    void Step();
    void Advance();
    // A partition without lines is not ready, so Advance steps on past it.
    bool Ready() const { return !done_ && HeightOf(state_) > 0; }
    void PrintPartition(int index);
    void PrintLines(int index, const Range& range, const std::vector<std::string>& labels,
                    std::int32_t firstCounter);
    // markerColumn is the layout column, counted from 1, of the page break item that stopped the
    // label. PrintLines resumes one column after it.
    struct LabelResult {
        bool marker = false;
        int markerColumn = 0;
    };
    LabelResult PlaceLabel(int index, const Range& range, int line, int labelStart, int recordCh,
                           int& squeezed, int resumeColumn, PrintLine& out);
    std::string ItemText(int index, int recordCh, const PlacedItem& placed, bool& empty);
    std::string Substitute(const std::string& text);
    void EmitLine(const PrintLine& line);
    void EndPage();
    void PauseBetweenPages();
    void AskPageNumber();
    void ShowCounter(std::int32_t value);

    OutputContext& ctx_;
    Browse& b_;
    KeyedStore& store_;
    int layout_;

    // Run settings.
    PrintSettings settings_;
    PrinterRecord printer_;
    int model_ = 1;
    int pageLength_ = 66;
    int labelsAcross_ = 1;
    int labelWidth_ = 0;

    // Partition table.
    std::map<int, TableEntry> table_;
    // The highest sort position that has a sub-summary, 0 if there is none. Breaks at deeper sort
    // levels print nothing and do not interrupt the body.
    int deepest_ = 0;
    // The last page line the body may use: the page length less the footer height, such as 66 - 6
    // = 60.
    int bodyLimit_ = 60;

    // Run state.
    int pageLine_ = 1;
    int pageNumber_ = 1;
    std::int32_t recordCounter_ = 1;
    int state_ = HeaderIndex;
    bool leading_ = true;
    // The sort level at which the look-ahead record left its group. Trailing sub-summaries run
    // from deepest_ down to this level.
    int breakLevel_ = 0;
    bool hasNext_ = false;
    bool done_ = false;
    bool cancelled_ = false;
    bool escaped_ = false;     // cancelled by the user (Esc, or Esc in a summary)
    bool writeFailed_ = false;
    bool alignMode_ = false;
    // 0 for a fresh run, 1 for a resumed run that has not yet asked for its page number, 2 once it
    // has asked.
    int resumeMode_ = 0;
    std::string lookKey_;  // the next record not yet taken
    std::string message_;

    // Open for the run.
    std::unique_ptr<ChannelGuard> view_;
    std::unique_ptr<ByteWriter> file_;
    bool device_ = false;
    bool destinationOpen_ = false;
};

void PrintJob::ReadSettings() {
    PrintSettingsStore settings(store_, layout_);
    settings_ = settings.Load();
    // LoadPrinter would map a bad number by itself, but InitialisationString also receives model_
    // and treats model 1 specially, so the number itself is corrected here.
    model_ = settings_.model > 40 ? NoCodesModel : settings_.model;
    printer_ = LoadPrinter(model_);
    // The compressed pair replaces the normal one in the loaded record, so that LineBytes and
    // InitialisationString need only look at BoldOn and BoldOff.
    if (settings_.charSpacing == 1 || settings_.charSpacing == 3) {
        printer_.BoldOn = printer_.BoldOnCompressed;
        printer_.BoldOff = printer_.BoldOffCompressed;
    }
    pageLength_ = PaperLengthLines(settings_.paperLength);
    labelsAcross_ = LabelsAcross(settings_);
    labelWidth_ = labelsAcross_ > 1 ? LabelWidthColumns(settings_) : 0;
}

void PrintJob::OpenLayoutChannels() {
    store_.StoreOpenLevel(layout_, Key().add(LayoutCatKey::Items).bytes(), LayoutItemsChannel);
    // The level is created when missing so that there is something to open. It is then empty,
    // which makes BuildTable fall back to its default partitions.
    if (!store_.StoreExists(layout_, PartitionsKey()))
        store_.StorePut(layout_, Key(PartitionsKey()).level().bytes(), {});
    store_.StoreOpenLevel(layout_, PartitionsKey(), PrintPartitionsChannel);
}

// Reads the partitions in key order and sorts the summaries into leading and trailing ranges.
// Needs pageLength_ from ReadSettings and both channels from OpenLayoutChannels.
void PrintJob::BuildTable() {
    table_.clear();
    deepest_ = 0;
    bool leading = true;
    bool taken = false;
    int firstSummary = -1;
    std::string key;
    std::string value;
    store_.StoreSeekFirst(PrintPartitionsChannel);
    while (store_.StoreNext(PrintPartitionsChannel, MaxKeyLength, key, MaxValueLength, value)) {
        const auto p = PartitionEntry::Decode(key, value);
        if (!p) {
            b_.CheckFile(false);
            continue;
        }
        int index = 0;
        switch (p->kind) {
            case HeaderPartition:
                index = HeaderIndex;
                break;
            case FooterPartition:
                index = FooterIndex;
                break;
            case BodyPartition:
                index = BodyIndex;
                break;
            case GrandSummaryPartition:
                index = GrandIndex;
                break;
            case SubSummaryPartition: {
                // Sub-summaries count only while the browse is sorted and their field still has a
                // sort position. Skipped ones leave taken unset, so a table of nothing else gets
                // the default partitions.
                if (!b_.SortedFlag) continue;
                const auto def = b_.fields.ReadField(p->sortField);
                if (!def || !def->sort || def->sort->position < 1 || def->sort->position > 100)
                    continue;
                index = def->sort->position;
                break;
            }
            default:
                continue;
        }
        taken = true;
        const Range r{p->first, p->last};
        TableEntry& e = table_[index];
        if (index < 0) {
            e.leading = r;
            e.trailing = r;
            if (index == BodyIndex) leading = false;
            continue;
        }
        // Summaries are leading until the body is read or one index turns up a second time; from
        // then on all are trailing. The order 1, 2, 2, 1 gives leading 1 and 2, then trailing 2
        // and 1, even without a body.
        if (e.leading.Height() > 0) leading = false;
        (leading ? e.leading : e.trailing) = r;
        if (firstSummary < 0) firstSummary = index;
        deepest_ = std::max(deepest_, index);
    }
    if (!taken) {
        int last = 0;
        std::string itemKey;
        store_.StoreSeekLast(LayoutItemsChannel);
        if (store_.StorePrevKey(LayoutItemsChannel, MaxKeyLength, itemKey)) {
            if (const auto pos = ItemPosition::FromKey(itemKey)) last = pos->line;
        }
        auto range = [](int first, int lastLine) {
            return Range{std::min(first, MaxLayoutLine), std::min(lastLine, MaxLayoutLine)};
        };
        table_[BodyIndex] = {range(1, last), range(1, last)};
        table_[HeaderIndex] = {range(last + 1, last + 6), range(last + 1, last + 6)};
        table_[FooterIndex] = {range(last + 7, last + 12), range(last + 7, last + 12)};
    }
    // No body and no repeated index leaves every summary on the leading side. If the first one
    // read was a sub-summary, they are all moved to the trailing side and so print after their
    // groups. A grand summary read first keeps them leading.
    if (leading && firstSummary > 0) {
        for (int k = 0; k <= deepest_; ++k) {
            auto it = table_.find(k);
            if (it == table_.end()) continue;
            it->second.trailing = it->second.leading;
            it->second.leading = Range{};
        }
    }
    bodyLimit_ = pageLength_ - HeightOf(FooterIndex);
}

// An absent index returns the shared empty range, so callers can ask for the height of any
// partition without a check.
const Range& PrintJob::RangeOf(int index) const {
    static const Range none{};
    const auto it = table_.find(index);
    if (it == table_.end()) return none;
    return leading_ ? it->second.leading : it->second.trailing;
}

// ---------------------------------------------------------------------------
// The destination

bool PrintJob::OpenDestination() {
    const std::string destination = Trim(settings_.destination);
    if (IsPrinterDeviceName(destination)) {
        if (!ctx_.printer.open(destination)) {
            message_ = UnsuccessfulMessage;
            return false;
        }
        device_ = true;
        destinationOpen_ = true;
        return true;
    }
    // The directory a typed path enters is left again once the file is open.
    struct Restore {
        OutputContext& ctx;
        ~Restore() { RestoreDirectory(ctx.names, ctx.files); }
    } restore{ctx_};
    std::string bare;
    if (!SplitPath(ctx_.names, ctx_.files, DestinationWidth, destination, bare)) {
        message_ = PathNotFoundMessage;
        return false;
    }
    // Compares file identities rather than names, so another path to the open database is caught
    // too. It comes before the replace question, which would otherwise be asked about a file that
    // is refused anyway.
    if (!ctx_.databaseIdentity.empty() && ctx_.streams.identity(bare) == ctx_.databaseIdentity) {
        message_ = DatabaseDestinationMessage;
        return false;
    }
    if (ctx_.streams.exists(bare) && !b_.menus.Confirm(ReplaceQuestion)) return false;
    FileStatus status = FileStatus::Ok;
    file_ = ctx_.streams.create(bare, status);
    if (!file_) {
        message_ = UnsuccessfulMessage;
        return false;
    }
    destinationOpen_ = true;
    return true;
}

// Can be called twice: destinationOpen_ makes the second call do nothing. Run calls it itself so
// that a failing close still reaches the message, and CloseRun covers the early return.
void PrintJob::CloseDestination() {
    if (!destinationOpen_) return;
    destinationOpen_ = false;
    const bool ok = device_ ? ctx_.printer.close() : file_->close();
    file_.reset();
    // An earlier write error has already set the message. A failure found only on closing also
    // sets cancelled_, so Run does not report a completed print.
    if (!ok && !writeFailed_) {
        writeFailed_ = true;
        cancelled_ = true;
        message_ = UnsuccessfulMessage;
    }
}

// Looks for a key without waiting, so printing goes on while none is pressed. Keys other than Esc
// are consumed with a beep.
void PrintJob::PollKeyboard() {
    if (!b_.console.keyWaiting()) return;
    const int k = b_.keys.GetKey();
    if (k == key::Esc) {
        cancelled_ = true;
        escaped_ = true;
    } else {
        b_.screen.Beep();
    }
}

// The keyboard is polled before each write, so Esc takes effect before these bytes go out. Errors
// are not returned: callers test cancelled_ afterwards.
void PrintJob::Send(const std::string& bytes) {
    if (cancelled_ || !destinationOpen_) return;
    PollKeyboard();
    if (cancelled_) return;
    const bool ok = device_ ? ctx_.printer.write(bytes) : file_->write(bytes);
    if (!ok) {
        cancelled_ = true;
        writeFailed_ = true;
        message_ = UnsuccessfulMessage;
    }
}

// ---------------------------------------------------------------------------
// Records

bool PrintJob::PositionFirst() {
    std::string key;
    if (b_.SortedFlag) {
        if (resumeMode_ == 0 || !b_.sorted.SortedOpen(BrowseSlot)) {
            if (!b_.sorted.SortedFirst(DatabaseChannel, BrowseSlot, RecordKeyMax, key)) return false;
            b_.CurrentRecordKey = key;
        }
        b_.sorted.SortedCopy(BrowseSlot, LookAheadSlot);
        lookKey_ = b_.CurrentRecordKey;
        return true;
    }
    view_ = std::make_unique<ChannelGuard>(store_);
    // The run walks its own duplicate of the view channel, and MoveToNext continues on it from the
    // position set here.
    store_.StoreDupChannel(b_.CurrentView, *view_);
    std::string unused;
    if (resumeMode_ != 0 && b_.HasEntry(*view_, b_.CurrentRecordKey)) {
        lookKey_ = b_.CurrentRecordKey;
        return true;
    }
    store_.StoreSeekFirst(*view_);
    if (!store_.StoreNextKey(*view_, RecordKeyMax, key)) return false;
    lookKey_ = key;
    b_.CurrentRecordKey = key;
    return true;
}

// Makes the look-ahead record the current one. After a break this must wait until the trailing
// summaries are printed, since they belong to the old group.
void PrintJob::FollowLookAhead() {
    if (b_.SortedFlag) b_.sorted.SortedCopy(LookAheadSlot, BrowseSlot);
    b_.CurrentRecordKey = lookKey_;
}

void PrintJob::MoveToNext() {
    std::string key;
    if (!b_.SortedFlag) {
        hasNext_ = store_.StoreNextKey(*view_, RecordKeyMax, key);
        if (hasNext_) {
            lookKey_ = key;
            ++recordCounter_;
            // Without sorting there are no groups to finish, so the current record can follow at
            // once.
            FollowLookAhead();
        }
        state_ = hasNext_ ? BodyIndex : GrandIndex;
        return;
    }
    int level = breakLevel_;
    hasNext_ = b_.sorted.SortedNext(LookAheadSlot, 0, level, RecordKeyMax, key);
    breakLevel_ = level;
    if (!hasNext_) {
        // At the end the current record stays on the last one, which the closing summaries still
        // need.
        state_ = deepest_;
        return;
    }
    lookKey_ = key;
    ++recordCounter_;
    // The look-ahead record opens a new group that has a sub-summary. FollowLookAhead is left to
    // Step, once the old group's summaries are done.
    if (breakLevel_ <= deepest_) {
        state_ = deepest_;
    } else {
        state_ = BodyIndex;
        FollowLookAhead();
    }
}

// One step of choosing the next partition.
void PrintJob::Step() {
    if (state_ == HeaderIndex) {
        leading_ = true;
        state_ = GrandIndex;
    } else if (state_ == GrandIndex) {
        if (leading_)
            state_ = b_.SortedFlag && deepest_ >= 1 ? 1 : BodyIndex;
        else
            done_ = true;
    } else if (state_ == BodyIndex) {
        MoveToNext();
        leading_ = false;
    } else if (state_ > 0) {
        const int k = state_;
        if (leading_) {
            state_ = k < deepest_ ? k + 1 : BodyIndex;
        } else if (breakLevel_ < k) {
            state_ = k - 1;
        } else if (hasNext_) {
            // state_ stays at k: the level whose trailing summary ended the old group is also the
            // first to print its leading one for the new group.
            leading_ = true;
            FollowLookAhead();
        } else {
            state_ = GrandIndex;
        }
    } else {
        done_ = true;  // no partition follows the footer
    }
}

// Steps at least once, then on to a partition with lines. With a body of height 0 this runs
// through the records until a summary is due.
void PrintJob::Advance() {
    do {
        Step();
    } while (!done_ && !cancelled_ && !Ready());
}

// ---------------------------------------------------------------------------
// Partitions and lines

void PrintJob::ShowCounter(std::int32_t value) {
    // Column 20 follows the text PrintRun puts in the status line. The blanks wipe digits left
    // over from a longer number.
    b_.screen.PutText(StatusAttr, 0, 20, std::to_string(value) + "     ");
}

// The body advances before its lines are printed, a summary after them, because a summary still
// needs the current record. Header and footer do not advance, so they can be printed in the middle
// of a run without moving it.
void PrintJob::PrintPartition(int index) {
    const Range range = RangeOf(index);
    std::vector<std::string> labels;
    // Taken before Advance raises recordCounter_, so that the labels can be numbered from the
    // first record of the row.
    const std::int32_t firstCounter = recordCounter_;
    if (alignMode_) {
        labels.assign(index == BodyIndex ? static_cast<std::size_t>(labelsAcross_) : 1u, "");
    } else if (index == BodyIndex) {
        // A row of labels takes its records before its first line; it never
        // spans a group break or the end.
        for (int j = 0; j < labelsAcross_; ++j) {
            labels.push_back(lookKey_);
            Advance();
            // The row ends early when the next partition is not a body: with three labels across
            // and two records left in the group, only two are printed.
            if (done_ || cancelled_ || state_ != BodyIndex) break;
        }
    } else {
        labels.push_back(b_.CurrentRecordKey);
    }
    PrintLines(index, range, labels, firstCounter);
    if (!alignMode_ && index != HeaderIndex && index != FooterIndex && index != BodyIndex)
        Advance();
}

void PrintJob::PrintLines(int index, const Range& range, const std::vector<std::string>& labels,
                          std::int32_t firstCounter) {
    const std::size_t n = labels.size();
    // The records of the labels, open for the partition.
    std::vector<std::unique_ptr<ChannelGuard>> records;
    for (const std::string& key : labels) {
        auto ch = std::make_unique<ChannelGuard>(store_);
        // A record that is gone or is not a level leaves its channel closed. PlaceLabel then gets
        // channel 0 and its fields print empty.
        if (!key.empty() && b_.HasEntry(b_.RecordsChannel, key) &&
            store_.CurrentKind(b_.RecordsChannel) == EntryKind::Level)
            store_.StoreOpenHere(b_.RecordsChannel, *ch);
        records.push_back(std::move(ch));
    }
    // Page break marks must not act in the header or footer: EndPage prints the footer, so a mark
    // there would call EndPage again without end.
    const bool markersAct = index != HeaderIndex && index != FooterIndex;
    // Counted per label and kept from line to line, since a squeezed line moves up everything
    // below it in that label.
    std::vector<int> squeezed(n, 0);
    for (int line = range.first; line <= range.last && !cancelled_; ++line) {
        std::vector<int> resume(n, 1);
        // Repeats the same layout line after a page break. A mark at column 20 prints the line up
        // to and including that item, ends the page, prints the header and goes on from column 21.
        for (;;) {
            PrintLine out;
            std::vector<LabelResult> results(n);
            int labelStart = 0;
            for (std::size_t j = 0; j < n; ++j) {
                if (j > 0) {
                    labelStart = std::min(labelStart + labelWidth_, MaxPrintLine);
                    // Ends the previous label at the start of this one, so long text cannot run
                    // into its neighbour and short text is padded up to it.
                    out.CutTo(labelStart);
                }
                if (!alignMode_ && !labels[j].empty())
                    ShowCounter(firstCounter + static_cast<std::int32_t>(j));
                const int recordCh = store_.ChannelOpen(*records[j]) ? records[j]->ch() : 0;
                results[j] = PlaceLabel(index, range, line, labelStart, recordCh, squeezed[j],
                                        resume[j], out);
                if (cancelled_) return;
            }
            EmitLine(out);
            const bool everyMarker =
                markersAct && std::all_of(results.begin(), results.end(),
                                          [](const LabelResult& r) { return r.marker; });
            // The page ends only if every label of the row stopped at a mark, because they share
            // the same paper line.
            if (!everyMarker || cancelled_) break;
            EndPage();
            if (cancelled_) return;
            PrintPartition(HeaderIndex);
            for (std::size_t j = 0; j < n; ++j) resume[j] = results[j].markerColumn + 1;
        }
    }
}

// Places one label's items for one print line and raises squeezed when a layout line vanishes.
// Returns early at an active page break mark, leaving the items right of it for the next call.
PrintJob::LabelResult PrintJob::PlaceLabel(int index, const Range& range, int line,
                                           int labelStart, int recordCh, int& squeezed,
                                           int resumeColumn, PrintLine& out) {
    LabelResult result;
    const bool markersAct = index != HeaderIndex && index != FooterIndex;
    for (;;) {
        const int layoutLine = line + squeezed;
        if (layoutLine > range.last) return result;
        int shift = 0;
        bool closeUp = true;
        bool anyItem = false;
        bool squeezable = true;
        std::string key;
        std::string value;
        // Only positions the channel, one column before the first item wanted, so that StoreNext
        // delivers items from resumeColumn on. The value read is not used.
        store_.StoreGet(LayoutItemsChannel, ItemPosition{layoutLine, resumeColumn - 1}.StoreKey(),
                        0, value);
        while (store_.StoreNext(LayoutItemsChannel, MaxKeyLength, key, MaxValueLength, value)) {
            const auto position = ItemPosition::FromKey(key);
            const auto item = LayoutItem::Decode(value);
            if (!position || !item) {
                b_.CheckFile(false);
                continue;
            }
            if (position->line != layoutLine) break;
            anyItem = true;
            PlacedItem placed{*position, *item};
            std::string text;
            bool marker = false;
            if (item->IsText()) {
                squeezable = false;
                text = item->text;
                // The first character of a text item can be a mark. It is removed in every
                // partition, including the header and footer, where the page break has no effect.
                if (!text.empty() && text[0] == PageBreakMark) {
                    text.erase(0, 1);
                    marker = markersAct;
                } else if (!text.empty() && text[0] == NoCloseUpMark) {
                    text.erase(0, 1);
                    closeUp = false;
                    shift = 0;
                }
                if (index == HeaderIndex || index == FooterIndex) text = Substitute(text);
                if (cancelled_) return result;
            } else {
                bool empty = false;
                text = ItemText(index, recordCh, placed, empty);
                if (cancelled_) return result;
                // A line can vanish only if it consists of fields with variable height that are
                // all empty. A text item or one filled field keeps it.
                if (item->shape != HeightVariable || !empty) squeezable = false;
                // Fields spread over several lines start at their own column, so that their rows
                // stay aligned whatever was closed up before them.
                if (item->height > 1 && TextTypes.contains(item->type)) shift = 0;
            }
            // shift moves items left by the width earlier fields left unused. A field of width 20
            // holding 5 characters gives shift 15, so an item at layout column 22 goes to print
            // column 6 counted from 0, one blank after the text. The clamp below keeps it inside
            // its label.
            const int column = labelStart + position->column - 1 - shift;
            out.Place(std::max(column, labelStart), text, (item->attribute & 0x08) != 0,
                      (item->attribute & 0x07) == 1);
            if (!item->IsText() && item->shape == WidthVariable && closeUp)
                shift += std::max(0, static_cast<int>(item->width) - static_cast<int>(text.size()));
            if (marker) {
                result.marker = true;
                result.markerColumn = position->column;
                return result;
            }
        }
        // Lines without items are kept as intended spacing, and the last line of the range has
        // nothing below it to move up. CutTo removes the padding that the empty fields left on the
        // print line.
        if (anyItem && squeezable && layoutLine + 1 <= range.last) {
            out.CutTo(labelStart);
            ++squeezed;
            continue;
        }
        return result;
    }
}

// Returns the text of one field item, cut or formatted to its width. empty also counts a text of
// blanks only, which is what PlaceLabel needs to squeeze the line.
std::string PrintJob::ItemText(int index, int recordCh, const PlacedItem& placed, bool& empty) {
    const LayoutItem& item = placed.item;
    const int width = item.width;
    empty = false;
    if (alignMode_) return std::string(static_cast<std::size_t>(width), '_');
    const FieldKey field = item.Field();
    std::string text;
    if (IsFieldKey(field) && recordCh != 0) {
        if (SummaryTypes.contains(item.type)) {
            // A summary item of several rows shows its value in the first row; the others stay
            // empty.
            if (item.row == 1) {
                b_.window.SummaryValue(PrintPartitionsChannel, placed.position.line, field,
                                       item.further.value_or(""), text);
                if (b_.SummaryComputed) b_.menus.ShowPrompt(NowPrintingPrompt);
                // A question mark as the result means the user broke off the summary, which
                // cancels the run just as Esc does.
                if (text == "?") {
                    cancelled_ = true;
                    escaped_ = true;
                    return {};
                }
            }
        } else {
            const std::string path = FieldKeyPath(field);
            std::string value;
            if (store_.StoreGet(recordCh, path, DisplayValueMax, value)) {
                std::vector<std::string> lines;
                // A value stored as a level holds its lines as separate entries; otherwise the
                // value is the single line.
                if (store_.CurrentKind(recordCh) == EntryKind::Level) {
                    ChannelGuard linesCh(store_);
                    store_.StoreOpenHere(recordCh, linesCh);
                    store_.StoreSeekFirst(linesCh);
                    std::string number;
                    while (store_.StoreNext(linesCh, MaxKeyLength, number, DisplayValueMax, value))
                        lines.push_back(value);
                } else {
                    lines.push_back(value);
                }
                // Each row of a multi-line item wraps the whole value again and picks its own
                // line, row 1 being the first. Rows past the end are empty. An item of height 1
                // joins the lines, or shows the first one if they cannot be joined.
                if (item.height > 1) {
                    const auto wrapped = RewrapLines(lines, width);
                    const std::size_t row = item.row >= 1 ? item.row - 1u : 0u;
                    text = row < wrapped.size() ? wrapped[row] : std::string();
                } else if (lines.size() == 1) {
                    text = lines.front();
                } else if (!lines.empty()) {
                    text = JoinLines(lines, width).value_or(lines.front());
                }
            }
        }
    }
    (void)index;
    if (FormattableTypes.contains(item.type)) {
        // The screen's rule: every type but Number may be cut to its whole part.
        FormatNumber(text, DisplayValueMax, width, item.digits, item.type != NumberField);
    } else {
        if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
        if (!text.empty() && text.back() == HardReturn) text.pop_back();
    }
    empty = TrimRight(text).empty();
    return text;
}

// Puts the page number in place of each #, so "Page #" on page 12 becomes "Page 12". A resumed run
// asks for the number at the first # it meets; a layout without one does not ask.
std::string PrintJob::Substitute(const std::string& text) {
    if (text.find('#') == std::string::npos) return text;
    if (resumeMode_ == 1) AskPageNumber();
    std::string out;
    for (char c : text) {
        if (c == '#')
            out += std::to_string(pageNumber_);
        else
            out.push_back(c);
    }
    return out;
}

void PrintJob::AskPageNumber() {
    // Set before the dialogue, so the question comes once even if the user leaves it unanswered.
    resumeMode_ = 2;
    Menus& menus = b_.menus;
    menus.ShowPrompt(PageNumberPrompt);
    b_.screen.PutText(Screen::WorkAttr, 22, 23, "    Page number: ");
    std::string number = std::to_string(std::min(pageNumber_, 9999));
    if (menus.EditLine(4, number, 22, 40, Screen::WorkAttr, true)) {
        const std::string digits = Trim(number);
        // Only plain digits reach std::stoi, which would throw on other text. Blank or other input
        // keeps the present number.
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
            pageNumber_ = std::stoi(digits);
    }
    b_.screen.ClearRows(22, 22, Screen::WorkAttr);
    menus.ShowPrompt(NowPrintingPrompt);
}

void PrintJob::EmitLine(const PrintLine& line) {
    Send(LineBytes(line, printer_));
    ++pageLine_;
}

// Fills up to the footer, prints it and moves to the next page. With 66 lines and a footer of 6,
// blank lines run through 60 and the footer takes 61 to 66.
void PrintJob::EndPage() {
    if (HeightOf(FooterIndex) > 0) {
        while (pageLine_ <= bodyLimit_ && !cancelled_) {
            Send("\r\n");
            ++pageLine_;
        }
        if (cancelled_) return;
        const bool keepLeading = leading_;
        PrintPartition(FooterIndex);
        leading_ = keepLeading;
    }
    if (cancelled_) return;
    // A completely filled page has already brought the paper to the next top, and a form feed
    // would eject a blank sheet.
    if (pageLine_ != pageLength_ + 1) Send("\f");
    pageLine_ = 1;
    ++pageNumber_;
    // done_ suppresses the pause after the last page, where no paper needs to be changed.
    if (settings_.pause == 1 && !done_ && !cancelled_) PauseBetweenPages();
}

void PrintJob::PauseBetweenPages() {
    b_.menus.ShowMessage(PausedMessage);
    if (b_.keys.GetKey() == key::Esc) {
        cancelled_ = true;
        escaped_ = true;
    }
    b_.menus.ShowMessage("");
}

// ---------------------------------------------------------------------------
// Commands

void PrintJob::PrintRun() {
    b_.screen.PutText(StatusAttr, 0, 0, "Now printing record 0     ");
    b_.menus.ShowPrompt(NowPrintingPrompt);
    recordCounter_ = 1;
    done_ = false;
    hasNext_ = true;
    state_ = HeaderIndex;
    if (!PositionFirst()) return;  // an empty set: nothing after the initialisation
    Advance();
    // Advance has chosen a partition before each page starts, so a page begins only when something
    // remains to be printed.
    while (!cancelled_ && !done_) {
        pageLine_ = 1;
        PrintPartition(HeaderIndex);
        do {
            PrintPartition(state_);
        } while (!cancelled_ && !done_ && bodyLimit_ - HeightOf(state_) + 1 >= pageLine_);
        if (!cancelled_) EndPage();
    }
}

// Prints one header, body and footer with underscores in place of field values, without reading a
// record. done_ is set before EndPage so that it does not pause.
void PrintJob::AlignPaper() {
    alignMode_ = true;
    pageLine_ = 1;
    leading_ = true;
    PrintPartition(HeaderIndex);
    PrintPartition(BodyIndex);
    done_ = true;
    if (!cancelled_) EndPage();
}

// Sends rulers over the height of the body: a tens line and a units line in turn, with a single
// tens line at the end for an odd height. A height of 7 gives three pairs and one more line.
void PrintJob::TestPattern() {
    std::string tens = "         1         2         3         4         5         6         7         8";
    tens += "         9        10        11        12        13      ";
    std::string units;
    for (int i = 0; i < 13; ++i) units += "1234567890";
    units += "123456";
    static const int widths[] = {40, 66, 80, 132};
    // The rulers are built 136 columns long, enough for the widest cut of 132.
    const std::size_t width = static_cast<std::size_t>(widths[settings_.charSpacing & 3]);
    tens = tens.substr(0, width) + "\r\n";
    units = units.substr(0, width) + "\r\n";
    const int height = std::max(0, table_[BodyIndex].leading.Height());
    for (int i = 0; i < height / 2 && !cancelled_; ++i) {
        Send(tens);
        Send(units);
    }
    if (height % 2 == 1) Send(tens);
}

bool PrintJob::Run(int entry, std::string& message) {
    message.clear();
    ReadSettings();
    OpenLayoutChannels();
    // Releases what the run opened on both ways out of Run. The look-ahead cursor closes here at
    // the latest, after FollowLookAhead has had its last use of it.
    struct CloseRun {
        PrintJob& job;
        ~CloseRun() {
            job.CloseDestination();
            job.view_.reset();
            job.b_.sorted.SortedClose(LookAheadSlot);
            if (job.store_.ChannelOpen(PrintPartitionsChannel))
                job.store_.StoreClose(PrintPartitionsChannel);
        }
    } closeRun{*this};
    BuildTable();
    store_.StoreFlushAll();
    pageNumber_ = 1;
    resumeMode_ = entry == PrintEntryResume ? 1 : 0;

    if (!OpenDestination()) {
        message = message_;
        return false;
    }
    Send(InitialisationString(printer_, model_, settings_.charSpacing, settings_.lineSpacing,
                              pageLength_));
    switch (entry) {
        case PrintEntryPrint:
        case PrintEntryResume:
            PrintRun();
            break;
        case PrintEntryAlign:
            AlignPaper();
            break;
        case PrintEntryTestPattern:
            TestPattern();
            break;
        default:
            break;
    }
    // After Esc, Send would discard the form feed, so it is written directly. After a write error
    // nothing more is sent.
    if (escaped_ && !writeFailed_ && destinationOpen_) {
        // The one write allowed once cancelled: the paper leaves the printer.
        if (device_ ? !ctx_.printer.write("\f") : !file_->write("\f")) {
            writeFailed_ = true;
            message_ = UnsuccessfulMessage;
        }
        b_.console.flushKeys();
    }
    if (entry == PrintEntryPrint || entry == PrintEntryResume) {
        b_.screen.PutText(StatusAttr, 0, 0, Blanks(26));
        b_.keys.SetHelpTopic(26);
    }
    // A run stopped on a group break leaves cursor 0 behind the look-ahead:
    // the browse screen shows the record "Resume printing" starts from.
    if (cancelled_ && b_.SortedFlag && hasNext_ && b_.sorted.SortedOpen(LookAheadSlot))
        FollowLookAhead();
    CloseDestination();
    // Copied after CloseDestination, which may still set the message.
    message = message_;
    // True only for a print or resume that ran to its end. Alignment and test pattern return false
    // even when they succeed.
    return (entry == PrintEntryPrint || entry == PrintEntryResume) && !cancelled_;
}

}  // namespace

// Each command gets a fresh PrintJob, so counters and cancel flags start from their defaults. What
// a resumed run continues from is the browse's current record.
bool PrintCommand(OutputContext& context, int entry, int layoutChannel, std::string& message) {
    PrintJob job(context, layoutChannel);
    return job.Run(entry, message);
}

}  // namespace vellumar
