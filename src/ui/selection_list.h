// Selection lists (NAVLIST): a column of items in a rectangle of the work
// area, one item per row, with a highlight the user moves and pages through
// any number of items. The list never holds all items: it asks an item
// provider for the first, last, next or previous item relative to one it
// already has, and keeps only the items of the rows on screen, so a list of
// a hundred thousand items pages as fast as one of ten.
//
// Rows are drawn in attribute 3 with the marker "_" (or a blank for an empty
// row) at the left column and the item's text from two columns further; the
// highlighted row is attribute 11 with the marker "■". While a list runs,
// row 0, columns 72 to 78 show the page indicator; the cells that stood there
// are put back when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "ui/key_reader.h"

namespace vellumar {

// The rectangle of a list and its highlight, owned by the caller and changed
// by the list. lastFilled is top - 1 when no row holds an item.
struct ListWindow {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    int lastFilled = -1;
    int current = 0;

    int Rows() const { return bottom - top + 1; }
};

// The items of the window's rows, entry k for row top + k; owned by the
// caller so that a list shown again can keep its place. An item is an opaque
// string that identifies it to its provider (at most 65 characters).
using ListPage = std::vector<std::string>;

// What the list asks of its provider.
enum class ListOp : std::uint8_t {
    BeforeFirst = 0,  // item := the position before the first item
    AfterLast = 1,    // item := the position after the last item
    Previous = 2,     // item := the item before it, text := what it shows
    Next = 3,         // item := the item after it, text := what it shows
    Exists = 4,       // does item still exist (text := what it shows)
    Jump = 5,         // text holds one character: item := the next item whose text begins with it
};

// Supplies the items of a list. Each call is answered from item alone (the
// provider keeps no position between calls). Previous and Next return true
// when there was such an item; when Previous finds none, item is left at the
// position before the first item. Jump leaves item naming the item it found,
// or unchanged when none matches.
class ItemProvider {
  public:
    virtual ~ItemProvider() = default;
    virtual bool Provide(ListOp op, std::string& item, std::string& text) = 0;
};

// How a run starts.
enum class ListMode : std::uint8_t {
    Continue = 0,   // as the previous run left page, highlight and page flags
    First = 1,      // from the first item
    Again = 2,      // again from the item on the first row (or its neighbour when it is gone)
    LastEmpty = 3,  // the last rows - 1 items, the row after them empty and highlighted; no keys
};

class SelectionList {
  public:
    // The list's own colours.
    static constexpr std::uint8_t RowAttr = 3;
    static constexpr std::uint8_t CurrentAttr = 11;

    SelectionList(Screen& screen, KeyReader& keys) : screen_(screen), keys_(keys) {}

    // Reports a provider that promised an item (more above or below) and
    // then gave none: called with false, as the program's CheckFile ("Error
    // in file"); it returns when the user continues, or unwinds. The list
    // then treats that side as ended. Unset, the list only stops there.
    std::function<void(bool ok)> checkFile;

    // Runs the list in window over page (resized to the window's rows) with
    // the provider. Modes Continue, First and Again read keys until one ends
    // the choice and return it: Enter or F10 on an item (window.current is
    // then its row and page[current - top] the item), or any key the list
    // does not use (Esc, F2, function keys). Enter and F10 on an empty row
    // beep. LastEmpty fills the window and returns 0 at once.
    int RunList(ListMode mode, ListWindow& window, ListPage& page, ItemProvider& provider);

    // Items exist before the first row and after the last row shown.
    bool MoreAbove = false;
    bool MoreBelow = false;

  private:
    void drawRow(int row, const std::string& text, bool filled);
    void fillForward(std::string item);
    void startFromFirst();
    void restartAtPage();
    void pageBack(std::string item);
    void goToEnd();
    void scrollForward();
    void scrollBack();
    void jumpByLetter(char letter);
    void paintHighlight();
    bool holdsItem(int row) const { return row >= w_->top && row <= w_->lastFilled; }
    void report();

    Screen& screen_;
    KeyReader& keys_;
    // Valid during a run.
    ListWindow* w_ = nullptr;
    ListPage* page_ = nullptr;
    ItemProvider* provider_ = nullptr;
    int highlighted_ = -1;  // the row last drawn highlighted, -1 for none
};

}  // namespace vellumar
