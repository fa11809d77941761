// Key events as the keyboard delivers them (character code and scan code, as a
// PC BIOS reports them) and the 16-bit key codes the program tests by name.
#pragma once

#include <cstdint>

namespace vellumar {

// One key press: a character code (0 for keys without one) and a scan code.
struct KeyEvent {
    std::uint8_t ch = 0;
    std::uint8_t scan = 0;
    bool operator==(const KeyEvent&) const = default;
};

// 16-bit key codes: the character for character keys, 256 + scan code otherwise.
namespace key {
inline constexpr int Backspace = 8;
inline constexpr int Tab = 9;
inline constexpr int Enter = 13;
inline constexpr int Esc = 27;
inline constexpr int ShiftTab = 0x10F;
inline constexpr int F1 = 0x13B;
inline constexpr int F2 = 0x13C;
inline constexpr int F3 = 0x13D;
inline constexpr int F4 = 0x13E;
inline constexpr int F5 = 0x13F;
inline constexpr int F6 = 0x140;
inline constexpr int F7 = 0x141;
inline constexpr int F8 = 0x142;
inline constexpr int F9 = 0x143;
inline constexpr int F10 = 0x144;
inline constexpr int Home = 0x147;
inline constexpr int Up = 0x148;
inline constexpr int PgUp = 0x149;
inline constexpr int Left = 0x14B;
inline constexpr int Right = 0x14D;
inline constexpr int End = 0x14F;
inline constexpr int Down = 0x150;
inline constexpr int PgDn = 0x151;
inline constexpr int Ins = 0x152;
inline constexpr int Del = 0x153;
inline constexpr int CtrlLeft = 0x173;
inline constexpr int CtrlRight = 0x174;
inline constexpr int CtrlEnd = 0x175;
inline constexpr int CtrlPgDn = 0x176;
inline constexpr int CtrlHome = 0x177;
inline constexpr int CtrlPgUp = 0x184;
inline constexpr int CtrlUp = 0x190;
inline constexpr int CtrlDown = 0x196;
inline constexpr int CtrlDel = 0x19D;
inline constexpr int MenuPick = 0x1FD;
inline constexpr int MenuNoPick = 0x1FF;

// Scan codes of note.
inline constexpr std::uint8_t ScanGreyPlus = 0x4E;
}  // namespace key

// The key code of an event: character code when there is one, else 256 + scan.
constexpr int KeyCodeOf(KeyEvent e) {
    return e.ch != 0 ? e.ch : 256 + e.scan;
}

}  // namespace vellumar
