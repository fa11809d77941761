/*
 * Shows a scrolling window over an ordered list and moves a highlight through it until a key ends
 * the run. The list is known only through the provider, which steps from item to item, so the code
 * never needs its length. RunList stores the caller's window, page and provider for the helpers;
 * the page keeps the item of each filled row. To show another part of the list, a helper sets item
 * to the one before the wanted first row and lets fillForward draw from there. paintHighlight then
 * runs before each key is read.
 */
#include "ui/selection_list.h"

#include <algorithm>
#include <string_view>

#include "platform/keys.h"

namespace vellumar {

namespace {

constexpr char ItemMarker = '_';
constexpr char CurrentMarker = '\xFE';  // ■

// Puts the saved page-indicator cells back and forgets the run's window,
// also when a report unwinds out of the run.
class RunGuard {
  public:
    explicit RunGuard(Screen& screen) : screen_(screen) { screen_.SaveTopRight(); }
    ~RunGuard() { screen_.RestoreTopRight(); }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

  private:
    Screen& screen_;
};

bool IsJumpKey(int key) {
    return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
}

}  // namespace

// The line is padded to the full width, which wipes whatever the row held. The first two cells are
// the marker and a blank, so a window from column 10 to 29 shows up to 18 characters of text, in
// columns 12 to 29.
void SelectionList::drawRow(int row, const std::string& text, bool filled) {
    const int width = w_->right - w_->left + 1;
    std::string line(static_cast<std::size_t>(std::max(width, 0)), ' ');
    if (width <= 0) return;
    if (filled) line[0] = ItemMarker;
    for (int i = 0; i + 2 < width && i < static_cast<int>(text.size()); ++i)
        line[static_cast<std::size_t>(i + 2)] = text[static_cast<std::size_t>(i)];
    screen_.PutText(RowAttr, row, w_->left, line);
}

// Fills the rows with the items that follow item. It is taken by value because callers pass
// page.front() or page.back(), which this loop overwrites. After the first failed Next the
// provider is not asked again and the remaining rows are blanked.
void SelectionList::fillForward(std::string item) {
    ListWindow& w = *w_;
    ListPage& page = *page_;
    w.lastFilled = w.top - 1;
    bool more = true;  // the provider has not yet run out
    std::string text;
    for (int row = w.top; row <= w.bottom; ++row) {
        const std::size_t k = static_cast<std::size_t>(row - w.top);
        text.clear();
        if (more && provider_->Provide(ListOp::Next, item, text)) {
            page[k] = item;
            w.lastFilled = row;
            drawRow(row, text, true);
        } else {
            more = false;
            page[k].clear();
            drawRow(row, std::string(), false);
        }
    }
    if (more) {
        std::string probe = item;
        MoreBelow = provider_->Provide(ListOp::Next, probe, text);
    } else {
        MoreBelow = false;
    }
    highlighted_ = -1;  // every row was drawn plain
    // The order of these two steps matters for an empty list: with top 5, lastFilled is 4, and the
    // second step brings current back to 5.
    w.current = std::min(w.current, w.lastFilled);
    w.current = std::max(w.current, w.top);
}

void SelectionList::startFromFirst() {
    MoreAbove = false;
    std::string item, text;
    provider_->Provide(ListOp::BeforeFirst, item, text);
    fillForward(item);
    w_->current = w_->top;
}

void SelectionList::restartAtPage() {
    if (w_->lastFilled < w_->top) {
        startFromFirst();
        return;
    }
    // If the page began with C and the list is now A, B, D, Next moves item to D and Previous then
    // to B, so the page starts at D. This counts on a failed Exists leaving item in place.
    std::string item = (*page_)[0], text;
    if (!provider_->Provide(ListOp::Exists, item, text)) {
        // The first row's item is gone: start at the one that followed it,
        // or at the one before it when it was the last.
        if (!provider_->Provide(ListOp::Next, item, text))
            provider_->Provide(ListOp::Previous, item, text);
    }
    if (provider_->Provide(ListOp::Previous, item, text)) {
        MoreAbove = true;
    } else {
        provider_->Provide(ListOp::BeforeFirst, item, text);
        MoreAbove = false;
    }
    fillForward(item);
}

void SelectionList::pageBack(std::string item) {
    std::string text;
    bool more = true;
    // With 10 rows and a page starting at the 25th item, ten steps lead to the 15th and one more
    // to the 14th, so the 15th to 24th are shown. When the steps run out early, the page starts at
    // the first item instead.
    for (int i = 0; i < w_->Rows() && more; ++i)
        more = provider_->Provide(ListOp::Previous, item, text);
    if (more && provider_->Provide(ListOp::Previous, item, text)) {
        MoreAbove = true;
    } else {
        provider_->Provide(ListOp::BeforeFirst, item, text);
        MoreAbove = false;
    }
    fillForward(item);
}

void SelectionList::goToEnd() {
    MoreBelow = false;
    std::string item, text;
    provider_->Provide(ListOp::AfterLast, item, text);
    pageBack(item);
}

void SelectionList::scrollForward() {
    ListWindow& w = *w_;
    ListPage& page = *page_;
    // The new row is fetched before anything moves, so that a provider that
    // fails leaves the window as it was.
    std::string item = page.back(), text;
    if (!provider_->Provide(ListOp::Next, item, text)) {
        MoreBelow = false;
        report();
        return;
    }
    // Screen rows, page items and highlighted_ all shift by one together. The old bar moves up
    // with its row, from 20 to 19 for instance, and paintHighlight must find it there; a bar
    // scrolled off the top is forgotten.
    screen_.ScrollUp(1, w.top, w.left, w.bottom, w.right, RowAttr);
    std::rotate(page.begin(), page.begin() + 1, page.end());
    page.back() = item;
    if (highlighted_ >= 0) highlighted_ = highlighted_ > w.top ? highlighted_ - 1 : -1;
    drawRow(w.bottom, text, true);
    std::string probe = item;
    MoreBelow = provider_->Provide(ListOp::Next, probe, text);
    MoreAbove = true;
}

void SelectionList::scrollBack() {
    ListWindow& w = *w_;
    ListPage& page = *page_;
    std::string item = page.front(), text;
    if (!provider_->Provide(ListOp::Previous, item, text)) {
        MoreAbove = false;
        report();
        return;
    }
    const bool wasFull = w.lastFilled >= w.bottom;
    screen_.ScrollDown(1, w.top, w.left, w.bottom, w.right, RowAttr);
    std::rotate(page.rbegin(), page.rbegin() + 1, page.rend());
    page.front() = item;
    if (highlighted_ >= 0) highlighted_ = highlighted_ < w.bottom ? highlighted_ + 1 : -1;
    drawRow(w.top, text, true);
    std::string probe = item;
    MoreAbove = provider_->Provide(ListOp::Previous, probe, text);
    // A full window has just pushed its bottom item out, so there is more below. Otherwise the
    // list ended inside the window, and its items now take up one row more.
    if (wasFull) {
        MoreBelow = true;
    } else {
        MoreBelow = false;
        ++w.lastFilled;
    }
}

void SelectionList::jumpByLetter(char letter) {
    ListWindow& w = *w_;
    if (!holdsItem(w.current)) return;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    std::string item = (*page_)[static_cast<std::size_t>(w.current - w.top)];
    std::string text(1, letter);
    provider_->Provide(ListOp::Jump, item, text);
    for (int row = w.top; row <= w.lastFilled; ++row) {
        if ((*page_)[static_cast<std::size_t>(row - w.top)] == item) {
            w.current = row;
            return;
        }
    }
    // Not on the page: show it on the first row.
    MoreAbove = provider_->Provide(ListOp::Previous, item, text);
    fillForward(item);
    w.current = w.top;
}

void SelectionList::paintHighlight() {
    ListWindow& w = *w_;
    const int width = w.right - w.left + 1;
    // The row of the last bar is remembered separately because current may have moved since; after
    // a fillForward it is -1 and there is nothing to wipe.
    if (highlighted_ >= w.top && highlighted_ <= w.bottom) {
        screen_.SetAttributes(RowAttr, highlighted_, w.left, width);
        screen_.PutChars(highlighted_, w.left,
                         std::string(1, holdsItem(highlighted_) ? ItemMarker : ' '));
    }
    highlighted_ = -1;
    if (holdsItem(w.current)) {
        screen_.SetAttributes(CurrentAttr, w.current, w.left, width);
        screen_.PutChars(w.current, w.left, std::string(1, CurrentMarker));
        highlighted_ = w.current;
    }
    screen_.SetCursor(w.current, w.left);
    screen_.ShowPageIndicator(MoreAbove, MoreBelow);
}

// Called when MoreAbove or MoreBelow promised an item that the provider no longer gives; without a
// checkFile it does nothing.
void SelectionList::report() {
    if (checkFile) checkFile(false);
}

int SelectionList::RunList(ListMode mode, ListWindow& window, ListPage& page,
                           ItemProvider& provider) {
    w_ = &window;
    page_ = &page;
    provider_ = &provider;
    // At least one element keeps front, back and index 0 valid. Resizing keeps the items already
    // there, which Again restarts from.
    page.resize(static_cast<std::size_t>(std::max(window.Rows(), 1)));

    if (mode == ListMode::LastEmpty) {
        MoreBelow = false;
        std::string item, text;
        provider.Provide(ListOp::AfterLast, item, text);
        bool more = true;
        // One step fewer than the rows leaves the bottom row free: with 10 rows and 25 items, the
        // page starts at the 17th and the 25th is on the ninth row.
        for (int i = 0; i < window.Rows() - 1 && more; ++i)
            more = provider.Provide(ListOp::Previous, item, text);
        if (more && provider.Provide(ListOp::Previous, item, text)) {
            MoreAbove = true;
        } else {
            provider.Provide(ListOp::BeforeFirst, item, text);
            MoreAbove = false;
        }
        fillForward(item);
        // The row after the last item, which is the bottom row unless the
        // list is shorter than the window.
        window.current = std::min(window.lastFilled + 1, window.bottom);
        const int width = window.right - window.left + 1;
        screen_.SetAttributes(CurrentAttr, window.current, window.left, width);
        screen_.PutChars(window.current, window.left, std::string(1, CurrentMarker));
        highlighted_ = window.current;
        screen_.SetCursor(window.current, window.left);
        return 0;
    }

    RunGuard guard(screen_);
    if (mode == ListMode::First) startFromFirst();
    if (mode == ListMode::Again) restartAtPage();

    for (;;) {
        paintHighlight();
        const int key = keys_.GetKey();
        switch (key) {
            case key::Up:
            case key::Backspace:
            case key::ShiftTab:
                if (window.current > window.top)
                    --window.current;
                else if (MoreAbove)
                    scrollBack();
                break;
            case key::Down:
            case ' ':
            case key::Tab:
                if (window.current < window.lastFilled)
                    ++window.current;
                else if (window.current == window.bottom && MoreBelow)
                    scrollForward();
                break;
            case key::Home:
            case key::CtrlUp:
                window.current = window.top;
                break;
            case key::End:
            case key::CtrlDown:
                // In an empty list lastFilled is the row above the window, so current stays where
                // it is.
                if (window.lastFilled >= window.top) window.current = window.lastFilled;
                break;
            case key::PgUp:
                if (MoreAbove) pageBack(page.front());
                break;
            case key::PgDn:
                if (MoreBelow) {
                    // MoreBelow means the page is full, so back() is the item on the bottom row,
                    // and the new page starts with the one after it.
                    fillForward(page.back());
                    MoreAbove = true;
                }
                break;
            case key::CtrlHome:
            case key::CtrlPgUp:
                if (MoreAbove) startFromFirst();
                window.current = window.top;
                break;
            case key::CtrlEnd:
            case key::CtrlPgDn:
                if (MoreBelow) goToEnd();
                window.current = std::max(window.lastFilled, window.top);
                break;
            case key::Enter:
            case key::F10:
                if (holdsItem(window.current)) return key;
                screen_.Beep();
                break;
            default:
                if (IsJumpKey(key)) {
                    jumpByLetter(static_cast<char>(key));
                    break;
                }
                // Keys the list does not use, such as Esc, end the run and go to the caller.
                return key;
        }
    }
}

}  // namespace vellumar
