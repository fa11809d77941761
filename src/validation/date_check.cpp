#include "validation/date_check.h"

#include <array>
#include <string>

namespace vellumar {

namespace {

enum CharClass { Blank = 0, Digit = 1, Comparison = 2, Dot = 3, Other = 4 };
constexpr int Invalid = -1;

// Next state by character class, for states 0..16.
constexpr std::array<std::array<int, 5>, 17> Transitions{{
    {1, 3, 2, Invalid, Invalid},               // 0 start
    {1, 3, 2, Invalid, Invalid},               // 1 leading blanks
    {2, 3, Invalid, Invalid, Invalid},         // 2 after operator
    {4, 3, Invalid, 4, 4},                     // 3 month digits
    {Invalid, 5, Invalid, Invalid, Invalid},   // 4 after month
    {6, 5, Invalid, 6, 6},                     // 5 day digits
    {Invalid, 7, Invalid, Invalid, Invalid},   // 6 after day
    {8, 7, Invalid, 9, Invalid},               // 7 year digits
    {8, Invalid, Invalid, 9, Invalid},         // 8 after year
    {Invalid, Invalid, Invalid, 10, Invalid},  // 9 first '.'
    {10, 11, Invalid, Invalid, Invalid},       // 10 after ".."
    {12, 11, Invalid, 12, 12},                 // 11 month digits
    {Invalid, 13, Invalid, Invalid, Invalid},  // 12 after month
    {14, 13, Invalid, 14, 14},                 // 13 day digits
    {Invalid, 15, Invalid, Invalid, Invalid},  // 14 after day
    {16, 15, Invalid, Invalid, Invalid},       // 15 year digits
    {16, Invalid, Invalid, Invalid, Invalid},  // 16 after year
}};

CharClass ClassOf(char c) {
    if (c == ' ') return Blank;
    if (c >= '0' && c <= '9') return Digit;
    if (c == '<' || c == '=' || c == '>') return Comparison;
    if (c == '.') return Dot;
    return Other;
}

// The check made on entering a state from another, on the number just read.
bool EnterCheck(int from, int state, int number) {
    switch (state) {
        case 4:
        case 12:
            return number >= 1 && number <= 12;
        case 6:
        case 14:
            return number >= 1 && number <= 31;
        case 8:
        case 16:
            return number <= 3000;
        // The first date of a range ends here without passing state 8: its
        // year is held to the same limit.
        case 9:
            return from != 7 || number <= 3000;
        default:
            return true;
    }
}

}  // namespace

bool DateCheck(std::string_view text, bool findMode) {
    std::string scan(text);
    scan.push_back(' ');
    int state = 0;
    int number = 0;
    bool inNumber = false;
    for (char c : scan) {
        const CharClass cls = ClassOf(c);
        if (cls == Comparison && !findMode) return false;
        if (cls == Digit) {
            // A number that already reached 3000 cannot take more digits.
            if (inNumber && number >= 3000) return false;
            number = inNumber ? number * 10 + (c - '0') : c - '0';
            inNumber = true;
        } else {
            inNumber = false;
        }
        const int next = Transitions[static_cast<std::size_t>(state)][cls];
        if (next == Invalid) return false;
        if (next != state && !EnterCheck(state, next, number)) return false;
        state = next;
    }
    return state == 0 || state == 1 || state == 8 || state == 16;
}

}  // namespace vellumar
