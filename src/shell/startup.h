// Start-up screens and texts (VELLUMAR): the title screen, the state of the
// database-selection loop and the messages it shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "screen/screen.h"
#include "store/catalogue.h"  // ProgramVersion, the text stamped into every database opened

namespace vellumar {

// SelectState of the database-selection loop.
enum class SelectState : std::uint8_t {
    Opened = 0,
    AskName = 1,
    Quit = 2,
    NameFromCommandLine = 3
};

// Selection outcome beside the store's errors: the file is locked by another
// process (a batch tool working on it, or the program open on it elsewhere).
inline constexpr int StoreInUse = 9;

// The message shown after a failed selection, by StoreError (codes below 2,
// and unknown codes, give the prompt message).
const std::string& SelectionMessage(int storeError);

// Draws the title screen: frame, product name, version, logo, credits, the
// publisher's mark and the "Filename:" label of row 21.
void ShowTitleScreen(Screen& screen);

// The logo animation played when a database has been opened: the sheets of
// the logo slide up and to the left in three steps over the title screen.
// pause() is called before each step and after the last (it shows the
// screen and waits a fraction of a second on a terminal).
void AnimateLogo(Screen& screen, const std::function<void()>& pause);

// "To use or create a file, type its name and press ◄──┘. To exit, press Esc."
const std::string& PromptMessage();
// "To create this file, press ◄──┘.  To cancel, press Esc."
const std::string& CreateQuestion();
// "To convert this into a Version 1 file, press ◄──┘.  To cancel, press Esc."
const std::string& Version1Question();
// "To convert this into a Vellumar file, press ◄──┘.  To cancel, press Esc."
const std::string& ConvertQuestion();

}  // namespace vellumar
