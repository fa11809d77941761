#include "ui/key_reader.h"

#include <string_view>

namespace vellumar {

namespace {
// The characters of the letter-row keys, by scan code from 0x10.
constexpr std::string_view AltLetters = "QWERTYUIOP[]ccASDFGHJKL;c`x\\ZXCVBNM";
constexpr int FirstAltScan = 0x10;

// Dead-key pairs: a lead-in character, the character typed after it, and the
// character the pair stands for. Only character 255 is a lead-in.
struct DeadPair {
    int lead;
    int second;
    int result;
};
constexpr DeadPair DeadPairs[] = {{255, 255, 255}};

bool IsDeadLead(int ch) {
    for (const DeadPair& p : DeadPairs)
        if (p.lead == ch) return true;
    return false;
}

int DeadResult(int lead, int second) {
    for (const DeadPair& p : DeadPairs)
        if (p.lead == lead && p.second == second) return p.result;
    return 0;
}

// Sets a flag for the lifetime of the guard, also when the guarded call unwinds.
class FlagGuard {
  public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

  private:
    bool& flag_;
};
}  // namespace

char AltLetter(int scan) {
    const int i = scan - FirstAltScan;
    if (i < 0 || i >= static_cast<int>(AltLetters.size())) return 0;
    return AltLetters[i];
}

int KeyReader::GetKey() {
    int code = 0;
    if (PendingState == 2) {
        PendingState = 0;
        code = PendingKey;
    } else if (PendingState == 3 && MenuWaiting) {
        // The menu opened by the F2 already returned asks for the letter.
        code = PendingKey;
        PendingState = 2;
        PendingKey = key::MenuPick;
    } else {
        // A pending letter that no menu asked for is dropped.
        AltPicked = false;
        MenuWaiting = false;
        PendingState = 0;
        code = readFresh(true);
        if (code >= 256 + FirstAltScan && code < 256 + FirstAltScan + int(AltLetters.size())) {
            PendingKey = static_cast<unsigned char>(AltLetter(code - 256));
            PendingState = 3;
            AltPicked = true;
            code = key::F2;
        }
    }
    LastKey = code;
    return code;
}

int KeyReader::readFresh(bool allowDeadKey) {
    for (;;) {
        if (!InHelp) screen_.SetCursorShape(InsertMode ? 2 : 1);
        console_.present();

        // Poll; after a long idle spell let the store write back once, then block.
        int polls = 0;
        while (!console_.keyWaiting()) {
            if (++polls >= IdlePolls) {
                bool keyWaiting = false;
                if (idle) idle(keyWaiting);
                break;
            }
        }
        const KeyEvent e = console_.readKey();
        screen_.SetCursorShape(0);

        int code = 0;
        if (e.scan == key::ScanGreyPlus) {
            code = key::F10;
        } else if (e.ch == 0) {
            code = 256 + e.scan;
        } else {
            code = e.ch;
            if (allowDeadKey && PendingState == 0 && IsDeadLead(code)) {
                PendingState = 1;
                const int second = readFresh(false);
                PendingState = 0;
                const int result = second < 256 ? DeadResult(code, second) : 0;
                if (result != 0) {
                    code = result;
                } else {
                    PendingKey = second;
                    PendingState = 2;
                }
            }
        }

        if (code == key::F1 && !InHelp) {
            FlagGuard inHelp(InHelp);
            if (showHelp) showHelp();
            continue;
        }
        if (code == key::Ins) {
            InsertMode = !InsertMode;
            continue;
        }
        return code;
    }
}

void KeyReader::SetHelpTopic(int topic) {
    HelpTopic = topic;
    screen_.PutText(Screen::FrameAttr, 0, 0, "F1: Help  F2: Menu            ");
}

}  // namespace vellumar
