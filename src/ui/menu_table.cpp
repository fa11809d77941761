/*
 * Keeps the labels of the menus in one table indexed by menu number and hands out one menu's list
 * at a time. RunMenu returns an entry's position counted from 1, so reordering a list changes the
 * number a choice returns: in menu 16, Yes is 1 and No is 2. The first letters also serve as keys,
 * and the lengths decide how the menu line is spaced.
 */
#include <string>
#include <vector>

#include "ui/menus.h"

namespace vellumar {

namespace {
using Labels = std::vector<std::string>;

// Builds the table on the first call and keeps it until the program ends, so the references given
// out stay valid.
const std::vector<Labels>& Table() {
    // The index is the menu number, so an empty menu such as 20 or 30 still needs its place. In
    // menu 22 the blank after Gray makes it as long as White below it, which keeps the columns of
    // the two rows aligned.
    static const std::vector<Labels> table = {
        /* 0 */ {"Find", "Add", "Modify", "Remove", "Sort", "Output", "Layout", "Define"},
        /* 1 */ {"Show index", "Find all", "Clear", "Also find", "Invalid records"},
        /* 2 */ {"Show index", "Import from file", "Ditto", "Validation"},
        /* 3 */ {"Show index", "Import from file", "Ditto", "Validation", "Override"},
        /* 4 */ {"Start importing"},
        /* 5 */ {"Show index", "Ditto", "Validation", "Undo"},
        /* 6 */ {"Show index", "Ditto", "Validation", "Undo", "Override"},
        /* 7 */ {"One record", "ALL records"},
        /* 8 */ {"One record", "All found records"},
        /* 9 */ {"Start sorting", "Modify order"},
        /* 10 */ {"Ascending (\x18)", "Descending (\x19)"},
        /* 11 */ {"Print records", "Export records"},
        /* 12 */ {"Print", "Resume printing", "Align paper", "Test pattern"},
        /* 13 */ {"Normal", "Compressed"},
        /* 14 */ {"Normal", "Compressed", "Wide", "Wide compressed"},
        /* 15 */ {"Normal (6 lpi)", "Dense (8 lpi)"},
        /* 16 */ {"Yes", "No"},
        /* 17 */ {"Export", "Resume exporting"},
        /* 18 */ {"Vellumar", "ASCII", "dBASE II", "DIF", "Tollander"},
        /* 19 */
        {"Move", "Include", "Erase", "Reshape", "Highlight", "Format", "Partition", "Create",
         "Delete"},
        /* 20 */ {},
        /* 21 */ {"Height variable", "Width variable", "Fixed size"},
        /* 22 */
        {"Gray ", "Red", "Purple", "Blue", "Sky blue", "Green", "Brown", "White", "Red", "Purple",
         "Blue", "Sky blue", "Green", "Yellow"},
        /* 23 */ {"Normal", "Bold", "Underline", "Underline Bold"},
        /* 24 */ {"Create partition", "Delete partition"},
        /* 25 */ {"Header", "Body", "Sub-summary", "Grand summary", "Footer"},
        /* 26 */ {"Copy of this layout", "Standard layout", "Blank layout"},
        /* 27 */ {"Create", "Rename", "Modify formula", "Delete", "Validate"},
        /* 28 */ {"Text", "Number", "Date", "Calculation", "Summary"},
        /* 29 */ {"Total", "Average", "Count"},
        /* 30 */ {},
        /* 31 */ {"Show files"},
        /* 32 */ {"Drive", "Extension"},
        /* 33 */ {"Drive", "Extension", "Path"},
        /* 34 */ {"Show directories"},
        /* 35 */ {"List", "Range", "Unique", "Must enter", "None"},
        /* 36 */ {"Create", "Modify", "Remove", "Deactivate list"},
        /* 37 */ {"One item", "ALL items"},
        /* 38 */ {"Smallest", "Largest", "Deactivate range"},
        /* 39 */ {"Select field"},
    };
    return table;
}
}  // namespace

const std::vector<std::string>& MenuLabels(int menu) {
    static const Labels none;
    // The bound is MenuCount and not the table's size, so the table must hold at least that many
    // lists or the index would run past its end.
    if (menu < 0 || menu >= MenuCount) return none;
    return Table()[menu];
}

}  // namespace vellumar
