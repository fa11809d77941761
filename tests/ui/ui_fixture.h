// A fresh console, screen, key reader and menu driver for each test, with
// helpers to read rows of cells back as CP437 bytes and attributes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/headless.h"
#include "screen/screen.h"
#include "support/screen_cells.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar::test {

// A headless console that can look at the screen whenever the program waits
// for a key, and can report a number of empty polls before keys show.
class ProbeConsole : public HeadlessConsole {
  public:
    std::function<void()> onRead;
    int emptyPolls = 0;
    int polls = 0;

    KeyEvent readKey() override {
        if (onRead) onRead();
        return HeadlessConsole::readKey();
    }
    bool keyWaiting() override {
        ++polls;
        if (emptyPolls > 0) {
            --emptyPolls;
            return false;
        }
        return HeadlessConsole::keyWaiting();
    }
};

class UiTest : public ::testing::Test {
  protected:
    ProbeConsole console;
    Screen screen{console};
    KeyReader keys{console, screen};
    Menus menus{console, screen, keys};

    // The bytes of count cells of a row from a column.
    std::string Bytes(int row, int col = 0, int count = 80) const {
        return testsupport::CellBytes(console, row, col, count);
    }
    // The attributes of count cells, as a string of bytes.
    std::string Attrs(int row, int col = 0, int count = 80) const {
        return testsupport::CellAttrs(console, row, col, count);
    }
    static std::string Fill(int count, int attr) { return testsupport::Fill(count, attr); }
    // Text padded with blanks to 80 bytes.
    static std::string Line(std::string text) {
        text.resize(80, ' ');
        return text;
    }
};

}  // namespace vellumar::test
