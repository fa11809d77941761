// The help viewer (HELP): F1 shows one page of the help file for the current
// help topic in a window over the right part of the screen (rows 1 to 23,
// columns 20 to 79) until Esc, Enter or F10, then puts the screen back.
//
// The help file "VELLUMAR.HLP" holds fixed pages of 23 lines, each 60
// characters and CR LF; page n starts at byte (n - 1) * 1426, computed in 16
// bits. It is looked for in the current directory, then in each directory of
// PATH; the current drive and directories are as before when the viewer ends.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "shell/errors.h"
#include "screen/screen.h"
#include "ui/key_reader.h"

namespace vellumar {

inline constexpr int HelpPageBytes = 1426;
inline constexpr int HelpLineBytes = 62;
inline constexpr int HelpLines = 23;
inline constexpr const char* HelpFileName = "VELLUMAR.HLP";

// The byte offset of a topic's page: (topic - 1) * 1426 in 16 bits.
std::uint16_t HelpPageOffset(int topic);

class HelpViewer {
  public:
    HelpViewer(Screen& screen, KeyReader& keys, FileSystem& files, ErrorReporting& errors,
               DevicePrompt& device)
        : screen_(screen), keys_(keys), files_(files), errors_(errors), device_(device) {}

    // The index-th directory of PATH (PathElement by default; tests replace it).
    std::function<std::optional<std::string>(int)> pathElement = PathElement;

    // Shows the page of the current help topic (nothing for topic 0) and waits
    // for Esc, Enter or F10; F1 inside does nothing. Device errors while the
    // file is looked for or read are asked in soft-fail mode: Esc there gives
    // the not-found text. Afterwards the topic, the screen rectangle, the
    // current drive and every changed directory are as before.
    void ShowHelp();

  private:
    // The help file's bytes from the current directory, then along PATH
    // (directories changed on the way are noted for restoring).
    std::optional<std::string> readPage(std::uint16_t offset);
    std::optional<std::string> tryRead(std::uint16_t offset);
    void drawPage(const std::string& bytes);
    void drawNotFound();

    Screen& screen_;
    KeyReader& keys_;
    FileSystem& files_;
    ErrorReporting& errors_;
    DevicePrompt& device_;
    std::vector<std::pair<char, std::string>> changed_;  // drive, its directory before
};

}  // namespace vellumar
