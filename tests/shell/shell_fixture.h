// A fresh shell on the headless console for each test: screen, key reader,
// menus, error reporting, the device prompt and the store events.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/headless.h"
#include "shell/errors.h"
#include "screen/screen.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar::test {

inline const std::string Enter437 = "\x11\xC4\xC4\xD9";  // ◄──┘

class ShellTest : public ::testing::Test {
  protected:
    HeadlessConsole console;
    Screen screen{console};
    KeyReader keys{console, screen};
    Menus menus{console, screen, keys};
    ErrorReporting errors{console, screen, keys, menus};
    DevicePrompt device{console, screen, menus, errors};
    ShellStoreEvents events{console, screen, keys, menus, errors, device};
    int flushes = 0;

    void SetUp() override {
        screen.ClearRows(0, 24, 3);
        errors.flushStore = [this] { ++flushes; };
    }

    // The code page 437 bytes of a screen row.
    std::string Row(int row) const {
        std::string bytes;
        for (int c = 0; c < Console::Cols; ++c)
            bytes.push_back(static_cast<char>(console.cell(row, c).ch));
        return bytes;
    }
    // The text a prompt or message shows: written from column 4 after one blank.
    std::string Shown(int row, std::size_t length) const { return Row(row).substr(4, length); }
    // Fills a row with a recognisable pattern so that restoring it can be checked.
    void Paint(int row, std::uint8_t attr) {
        for (int c = 0; c < Console::Cols; ++c)
            console.put(row, c, static_cast<std::uint8_t>('a' + c % 26), attr);
    }
};

}  // namespace vellumar::test
