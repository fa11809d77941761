// The record window (PERPNT): the status line on row 0, the inactive menu of
// the current mode on row 24, the current record drawn through the current
// layout in screen rows 2..22, and the values of summary fields, computed over
// their group on demand and cached under (9) of the database.
//
// Promises. Drawing reads the browse state and changes nothing of it but
// SummaryComputed; the only store change is the summary cache. A summary
// cancelled with Esc shows and keeps "?"; keys typed while a summary was
// computed are discarded so that they do not act on a screen not yet seen.
#pragma once

#include <string>

#include "fields/field_catalogue.h"
#include "layouts/layout_model.h"

namespace vellumar {

class Browse;

// Attribute of a field line drawn with the invalid highlight.
std::uint8_t InvalidAttribute(std::uint8_t attribute, bool colour);

class RecordWindow {
  public:
    explicit RecordWindow(Browse& browse) : b_(browse) {}

    // Redraws row 0: mode title, record count, "sorted" (and sets the help topic).
    void StatusLine();
    // Clears the screen, draws the frame, then the status line.
    void ClearFrame();
    // Shows the current mode's menu on row 24 without running it.
    void ShowModeMenu();
    // The page arrows at row 0, column 72; in Find mode also the Find title.
    void UpdatePageIndicator();
    // Draws screen rows from..to (2 <= from <= to <= 22) of the current page.
    void DrawWindowLines(int fromRow, int toRow);
    // Redraws every visible line of one item of the current record.
    void DrawField(const ItemPosition& position, const LayoutItem& item);
    // The display text of a summary field drawn at layout row `row`, through
    // the partitions open on `partitionChannel` (14 browsing, 15 printing).
    void SummaryValue(int partitionChannel, int row, const FieldKey& fieldKey,
                      const std::string& itemText, std::string& result);
    // Computes a summary over the group starting at firstRecordKey: level 0
    // the current view, level > 0 the sorted group on the scratch slot.
    // "?" when cancelled with Esc.
    std::string Summarize(const SummarySpec& summary, int level, const std::string& firstRecordKey);

  private:
    // Draws the lines of a field item from its row index `rowIndex` on at
    // layout row `line`, up to layout row lastRow; recordChannel 0 draws empty lines.
    void DrawItemLines(int recordChannel, const ItemPosition& position, const LayoutItem& item,
                       int line, int rowIndex, int lastRow, int invalidChannel);
    void DrawLine(std::string text, const LayoutItem& item, int line, int column, bool invalid);
    int GroupLevel(int partitionChannel, int row);

    Browse& b_;
};

}  // namespace vellumar
