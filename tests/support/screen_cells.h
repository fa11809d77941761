// Reading a console's cells back in tests: the characters or attributes of a
// run of cells as a byte string, and a run of one attribute to compare with.
#pragma once

#include <string>

#include "platform/console.h"

namespace vellumar::testsupport {

inline std::string CellBytes(const Console& console, int row, int col, int count) {
    std::string s;
    for (int c = col; c < col + count; ++c) s.push_back(static_cast<char>(console.cell(row, c).ch));
    return s;
}

inline std::string CellAttrs(const Console& console, int row, int col, int count) {
    std::string s;
    for (int c = col; c < col + count; ++c)
        s.push_back(static_cast<char>(console.cell(row, c).attr));
    return s;
}

inline std::string Fill(int count, int attr) {
    return std::string(count, static_cast<char>(attr));
}

}  // namespace vellumar::testsupport
