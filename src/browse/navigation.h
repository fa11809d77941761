// Cursor, window and record navigation: keeping the cursor visible by
// scrolling the 21 x 80 record window (one-row scrolls draw only the rows
// brought in, sideways steps are 20 columns), finding the layout item under
// the cursor, moving between fields and lines, stepping between records in
// key order or sorted order, and the page keys with their messages.
//
// Promises. The cursor stays within rows 1..65535 and columns 1..240 and the
// window's left column is a multiple of 20. A page key that finds no record to
// go to leaves the current record, the window and the Modify copies as they are.
#pragma once

#include "layouts/layout_model.h"

namespace vellumar {

class Browse;

class Navigation {
  public:
    explicit Navigation(Browse& browse) : b_(browse) {}

    // Scrolls so that layout position (row, column) is visible and puts the
    // hardware cursor there.
    void ShowCursor(int row, int column);
    // The item under the cursor: true with its position and value.
    bool FieldAtCursor(ItemPosition& position, LayoutItem& item);
    // From the cursor to the first eligible field start forward (or
    // backward); false, with the cursor unchanged, when there is none.
    bool NextField(bool forward);
    // To the first line of the field under the cursor; true when it moved.
    bool FieldStart();
    void FirstField();
    void LastField();
    // Enter outside a multi-line field: the next line's first field, else
    // the mode's message with a beep.
    void NextLine();
    void KeyHome();
    void KeyEnd();
    // The Ctrl+arrow steps.
    void CtrlLeft();
    void CtrlRight();
    void CtrlUp();
    void CtrlDown();

    // Record stepping in the current view; each updates CurrentRecordKey.
    bool FirstRecord();
    bool LastRecord();
    bool PrevRecord();
    bool NextRecord();

    void KeyPgUp();
    void KeyPgDn();
    void KeyFirstPage();
    void KeyLastPage();

  private:
    enum class Step { Previous, Next, First, Last };
    void PageKey(Step step);
    bool Eligible(const LayoutItem& item) const;
    bool InDataField(ItemPosition& position, LayoutItem& item);

    Browse& b_;
};

}  // namespace vellumar
