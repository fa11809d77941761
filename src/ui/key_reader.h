// The key reader (MENUDRVR): the one keyboard reader every screen calls. It
// turns key presses into 16-bit key codes (platform/keys.h), runs the help
// viewer on F1, toggles insert mode on Ins, turns Alt+letter into F2 followed
// by the letter and MenuPick for the menu that opens, and hands idle time to
// the store's write-back. It also keeps the current help topic.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/console.h"
#include "screen/screen.h"

namespace vellumar {

class KeyReader {
  public:
    // Empty polls after which the idle hook runs (once per GetKey).
    static constexpr int IdlePolls = 65534;

    KeyReader(Console& console, Screen& screen) : console_(console), screen_(screen) {}

    // Returns the next key code. F1 (outside help) and Ins are consumed here;
    // an Alt+letter returns F2 and, when a menu then asks (MenuWaiting), the
    // letter and MenuPick. Exceptions of the console (ScriptEnded) pass through.
    int GetKey();

    // HelpTopic := topic, and "F1: Help  F2: Menu            " in attribute 6
    // at row 0, column 0.
    void SetHelpTopic(int topic);

    // Called on F1 while InHelp is clear, with InHelp set (the help viewer).
    std::function<void()> showHelp;
    // Called once per GetKey after IdlePolls empty polls (the store's idle
    // write-back); it sets keyWaiting when it stopped because a key arrived.
    std::function<void(bool& keyWaiting)> idle;

    // Keyboard state; all clear at start (overtype, nothing pending).
    bool InsertMode = false;
    int LastKey = 0;
    // 0 nothing pending, 1 reading the second key of a dead-key pair,
    // 2 PendingKey is returned next, 3 an Alt+letter: F2 returned, PendingKey the letter.
    int PendingState = 0;
    int PendingKey = 0;
    // Set by the menu runners before each GetKey; cleared by every fresh key.
    bool MenuWaiting = false;
    // Set when the key just returned came from an Alt+letter.
    bool AltPicked = false;
    // Set by the menu runners when a typed letter moved the highlight.
    bool LetterMatched = false;
    // True while the help viewer runs (F1 is then an ordinary key).
    bool InHelp = false;
    // The current help topic, 0 for none.
    int HelpTopic = 0;

  private:
    int readFresh(bool allowDeadKey);

    Console& console_;
    Screen& screen_;
};

// The character an Alt key of the letter rows stands for (scan codes 0x10 to
// 0x32), or 0 for any other scan code.
char AltLetter(int scan);

}  // namespace vellumar
