// What the browse, records and validation scenarios share: rows of the
// record window as the standard layout shows them, the status line's parts,
// and the parts of a `velltool dump` that a step changes.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "scenarios/scenario_fixture.h"

namespace vellumar::test {

// A screen row: the text padded with blanks to 80 columns.
inline std::string Row(std::string text) {
    text.resize(80, ' ');
    return text;
}
// A record window row of the standard layout: the label from column 0, the
// value from column 20.
inline std::string FieldRow(const std::string& label, const std::string& value) {
    std::string row = label;
    row.resize(20, ' ');
    return Row(row + value);
}
// The record count of the status line (columns 49 to 63) and the page
// indicator (columns 72 to 78).
inline std::string Count(const Screen& s) {
    return s.at(0).substr(49, 15);
}
inline std::string Pages(const Screen& s) {
    return s.at(0).substr(72, 7);
}
inline const std::string NoPages = "       ";
inline const std::string NextPage = "  Pg \x19 ";
inline const std::string PreviousPage = "  Pg \x18 ";
inline const std::string BothPages = "  Pg \x12 ";

// The lines of a dump that start with the prefix, in order.
inline std::string DumpPart(const std::string& dump, const std::string& prefix) {
    std::istringstream in(dump);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out += line + "\n";
    return out;
}
// The record count (2)(4) as the dump shows it.
inline std::string StoredCount(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "(0x02)(0x04) = 0x00 0x%02X 0x00 0x00 0x00\n", n);
    return text;
}

// The browse loop's file-state message of a file with fields and no records.
inline const std::string AddRecordsText = "To add records, press F2, then select Add.";
inline const std::string CloseText =
    "To close this file, press " + Enter437 + ".  To continue, press Esc.";

}  // namespace vellumar::test
