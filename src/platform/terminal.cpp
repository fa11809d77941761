#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace vellumar {

namespace {

// Set by the SIGTERM/SIGHUP handler; a signal handler can reach nothing else.
volatile std::sig_atomic_t TerminationSignal = 0;

extern "C" void NoteTermination(int signo) {
    TerminationSignal = signo;
}

// The signal dispositions the console replaces, put back by restore().
struct SavedSignals {
    struct sigaction interrupt, quit, terminate, hangup;
};
SavedSignals Saved;

constexpr int EscDelayMs = 25;
constexpr auto BellGap = std::chrono::milliseconds(150);
constexpr auto PollPresentGap = std::chrono::milliseconds(50);

// CGA colour order (black, blue, green, cyan, red, magenta, brown, grey) in curses numbers.
constexpr short CgaToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short CursesColour(int cga, bool sixteen) {
    return static_cast<short>(CgaToCurses[cga & 7] + (sixteen && (cga & 8) ? 8 : 0));
}

// Ctrl combinations the program names, by the terminfo names of their keys,
// and the xterm sequences that stand for them where terminfo lacks the names.
struct ExtendedKey {
    const char* capability;
    const char* sequence;
    KeyEvent key;
};
constexpr ExtendedKey ExtendedKeys[] = {
    {"kLFT5", "\033[1;5D", {0, 0x73}}, {"kRIT5", "\033[1;5C", {0, 0x74}},
    {"kEND5", "\033[1;5F", {0, 0x75}}, {"kNXT5", "\033[6;5~", {0, 0x76}},
    {"kHOM5", "\033[1;5H", {0, 0x77}}, {"kPRV5", "\033[5;5~", {0, 0x84}},
    {"kUP5", "\033[1;5A", {0, 0x90}},  {"kDN5", "\033[1;5B", {0, 0x96}},
    {"kDC5", "\033[3;5~", {0, 0x9D}},
};
// Key codes given to sequences this console defines itself, clear of ncurses' own.
constexpr int OwnKeyCodeBase = 0x6000;

}  // namespace

TerminalConsole::TerminalConsole() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        throw std::runtime_error(
            "the terminal console needs a terminal on standard input and output");
    std::setlocale(LC_ALL, "");
    // The glyphs need a UTF-8 character type. An environment that names no
    // locale at all gets C.UTF-8; a locale the user chose is kept.
    const auto unset = [](const char* v) {
        return std::getenv(v) == nullptr || *std::getenv(v) == 0;
    };
    if (std::string(nl_langinfo(CODESET)) != "UTF-8" && unset("LC_ALL") && unset("LC_CTYPE") &&
        unset("LANG"))
        std::setlocale(LC_CTYPE, "C.UTF-8");

    // Ctrl+C and Ctrl+\ never end the program; SIGTERM and SIGHUP end it in order.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &Saved.interrupt);
    ::sigaction(SIGQUIT, &ignore, &Saved.quit);
    struct sigaction note {};
    note.sa_handler = NoteTermination;
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGTERM, &note, &Saved.terminate);
    ::sigaction(SIGHUP, &note, &Saved.hangup);
    TerminationSignal = 0;

    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        ::sigaction(SIGINT, &Saved.interrupt, nullptr);
        ::sigaction(SIGQUIT, &Saved.quit, nullptr);
        ::sigaction(SIGTERM, &Saved.terminate, nullptr);
        ::sigaction(SIGHUP, &Saved.hangup, nullptr);
        throw std::runtime_error("the terminal could not be set up (TERM=" +
                                 std::string(std::getenv("TERM") ? std::getenv("TERM") : "") + ")");
    }
    screen_ = screen;
    active_ = true;
    raw();
    noecho();
    nonl();  // Enter reads as 13
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(EscDelayMs);
    leaveok(stdscr, FALSE);
    initColours();

    int own = OwnKeyCodeBase;
    for (const ExtendedKey& k : ExtendedKeys) {
        const char* s = tigetstr(k.capability);
        if (s != nullptr && s != reinterpret_cast<char*>(-1)) {
            const int code = key_defined(s);
            if (code > 0) extendedKeys_.emplace(code, k.key);
        }
        const int code = key_defined(k.sequence);
        if (code > 0) {
            extendedKeys_.emplace(code, k.key);
        } else if (code == 0 && define_key(k.sequence, own) == OK) {
            extendedKeys_.emplace(own, k.key);
        }
        ++own;
    }
    checkSize();
}

TerminalConsole::~TerminalConsole() {
    restore();
}

void TerminalConsole::restore() {
    if (!active_) return;
    active_ = false;
    endwin();
    delscreen(static_cast<SCREEN*>(screen_));
    screen_ = nullptr;
    ::sigaction(SIGINT, &Saved.interrupt, nullptr);
    ::sigaction(SIGQUIT, &Saved.quit, nullptr);
    ::sigaction(SIGTERM, &Saved.terminate, nullptr);
    ::sigaction(SIGHUP, &Saved.hangup, nullptr);
}

// Colour pairs are numbered fg * n + bg (n = 16 or 8). Pair 0 is fixed to the
// terminal's default colours, so black on black, which shows nothing but
// its background, is drawn as a blank in grey on black instead; this lets 64
// pairs hold the 8 x 8 colours and 256 the 16 x 16.
void TerminalConsole::initColours() {
    colour_ = false;
    if (!has_colors() || start_color() != OK) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 256) {
        sixteen_ = true;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
        sixteen_ = false;
    } else {
        return;  // too few colour pairs: treated as the monochrome adapter
    }
    const int n = sixteen_ ? 16 : 8;
    for (int fg = 0; fg < n; ++fg)
        for (int bg = 0; bg < n; ++bg)
            if (fg * n + bg != 0)
                init_pair(static_cast<short>(fg * n + bg), CursesColour(fg, sixteen_),
                          CursesColour(bg, sixteen_));
    colour_ = true;
}

int TerminalConsole::pairOf(std::uint8_t attr, unsigned& extra) const {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x0F;  // bit 7 is a bright background: blinking is off
    if (!sixteen_) {
        if (fg & 8) extra |= A_BOLD;
        fg &= 7;
        bg &= 7;  // eight colours have no bright background
    }
    const int n = sixteen_ ? 16 : 8;
    return fg * n + bg;
}

void TerminalConsole::drawCell(int row, int col, Cell c) {
    wchar_t glyph[2] = {static_cast<wchar_t>(cp437::ToUnicode(c.ch)), 0};
    unsigned attrs = A_NORMAL;
    short pair = 0;
    if (colour_) {
        pair = static_cast<short>(pairOf(c.attr, attrs));
        if (pair == 0) {
            glyph[0] = L' ';
            pair = static_cast<short>(sixteen_ ? 7 * 16 : 7 * 8);
        }
    } else {
        // The monochrome adapter: grey on black is normal, black on grey
        // reverse, blue foreground underlined, black on black invisible,
        // bit 3 intense.
        const int fg = c.attr & 7, bg = (c.attr >> 4) & 7;
        if (bg == 7 && fg == 0)
            attrs |= A_REVERSE;
        else if (fg == 0)
            glyph[0] = L' ';
        else if (fg == 1)
            attrs |= A_UNDERLINE;
        if ((c.attr & 8) && !(bg == 0 && fg == 0)) attrs |= A_BOLD;
    }
    cchar_t cc;
    setcchar(&cc, glyph, static_cast<attr_t>(attrs), pair, nullptr);
    // The bottom right cell cannot move the cursor on: ERR there is expected.
    mvadd_wch(row, col, &cc);
}

std::vector<std::string> WrapNotice(const std::string& text, int width) {
    std::vector<std::string> lines;
    if (width < 1) return lines;
    const std::size_t w = static_cast<std::size_t>(width);
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size()) break;
        std::size_t end = std::min(text.size(), at + w);
        if (end < text.size() && text[end] != ' ') {
            const std::size_t blank = text.rfind(' ', end);
            if (blank != std::string::npos && blank > at) end = blank;
        }
        std::string line = text.substr(at, end - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        at = end;
    }
    return lines;
}

void TerminalConsole::checkSize() {
    int h = 0, w = 0;
    getmaxyx(stdscr, h, w);
    const bool small = h < Rows || w < Cols;
    if (small) {
        erase();
        curs_set(0);
        shownCursor_ = 0;
        const std::string notice = "Please enlarge the terminal to at least 80 x 25 (it is " +
                                   std::to_string(w) + " x " + std::to_string(h) + ").";
        attrset(A_NORMAL);
        const std::vector<std::string> lines = WrapNotice(notice, w);
        for (int row = 0; row < h && row < static_cast<int>(lines.size()); ++row)
            mvaddnstr(row, 0, lines[static_cast<std::size_t>(row)].c_str(), w);
        refresh();
    } else if (tooSmall_) {
        clear();
    }
    if (!small) redrawAll_ = redrawAll_ || tooSmall_;
    tooSmall_ = small;
}

void TerminalConsole::present() {
    if (!active_ || tooSmall_) return;
    lastPresent_ = std::chrono::steady_clock::now();
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Cols; ++c)
            if (redrawAll_ || grid_[r][c] != shown_[r][c]) drawCell(r, c, grid_[r][c]);
    shown_ = grid_;
    redrawAll_ = false;
    const bool inside =
        cursorRow_ >= 0 && cursorRow_ < Rows && cursorCol_ >= 0 && cursorCol_ < Cols;
    const int visibility = !inside ? 0 : static_cast<int>(cursorShape_);
    if (visibility != shownCursor_) {
        curs_set(visibility);
        shownCursor_ = visibility;
    }
    if (inside) move(cursorRow_, cursorCol_);
    refresh();
}

void TerminalConsole::tone(int) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastBell_ < BellGap) return;
    lastBell_ = now;
    beep();
}

void TerminalConsole::checkTermination() {
    if (TerminationSignal == 0) return;
    // A point of program exit, like main: whatever the callback does, the
    // terminal is given back and the program ends.
    try {
        if (onTerminate_) onTerminate_();
    } catch (...) {
    }
    restore();
    std::exit(0);
}

std::optional<KeyEvent> TerminalConsole::decodeFunctionKey(int code) {
    if (code >= KEY_F(1) && code <= KEY_F(10))
        return KeyEvent{0, static_cast<std::uint8_t>(0x3B + code - KEY_F(1))};
    if (code == KEY_F(11)) return KeyEvent{0, 0x85};
    if (code == KEY_F(12)) return KeyEvent{0, 0x86};
    // Shift, Ctrl and Alt with F1 to F10, as xterm numbers them.
    if (code >= KEY_F(13) && code <= KEY_F(22))
        return KeyEvent{0, static_cast<std::uint8_t>(0x54 + code - KEY_F(13))};
    if (code >= KEY_F(25) && code <= KEY_F(34))
        return KeyEvent{0, static_cast<std::uint8_t>(0x5E + code - KEY_F(25))};
    if (code >= KEY_F(49) && code <= KEY_F(58))
        return KeyEvent{0, static_cast<std::uint8_t>(0x68 + code - KEY_F(49))};
    switch (code) {
        case KEY_UP:
            return KeyEvent{0, 0x48};
        case KEY_DOWN:
            return KeyEvent{0, 0x50};
        case KEY_LEFT:
        case KEY_SLEFT:
            return KeyEvent{0, 0x4B};
        case KEY_RIGHT:
        case KEY_SRIGHT:
            return KeyEvent{0, 0x4D};
        case KEY_HOME:
        case KEY_SHOME:
        case KEY_A1:
            return KeyEvent{0, 0x47};
        case KEY_END:
        case KEY_SEND:
        case KEY_C1:
            return KeyEvent{0, 0x4F};
        case KEY_PPAGE:
        case KEY_A3:
            return KeyEvent{0, 0x49};
        case KEY_NPAGE:
        case KEY_C3:
            return KeyEvent{0, 0x51};
        case KEY_IC:
            return KeyEvent{0, 0x52};
        case KEY_DC:
        case KEY_SDC:
            return KeyEvent{0, 0x53};
        case KEY_BTAB:
            return KeyEvent{0, 0x0F};
        case KEY_BACKSPACE:
            return KeyEvent{8, 0x0E};
        case KEY_ENTER:
            return KeyEvent{13, 0x1C};
        default:
            break;
    }
    const auto it = extendedKeys_.find(code);
    if (it != extendedKeys_.end()) return it->second;
    return std::nullopt;
}

std::optional<KeyEvent> TerminalConsole::fetch(int timeoutMs) {
    timeout(timeoutMs);
    wint_t ch = 0;
    const int got = get_wch(&ch);
    if (got == ERR) return std::nullopt;
    if (got == KEY_CODE_YES) {
        if (ch == KEY_RESIZE) {
            checkSize();
            present();
            return std::nullopt;
        }
        if (tooSmall_) return std::nullopt;
        return decodeFunctionKey(static_cast<int>(ch));
    }
    if (tooSmall_) return std::nullopt;  // nothing to type into while the screen cannot be seen
    switch (ch) {
        case 3:
            // Ctrl+C (and Ctrl+Break) only empties the key buffer.
            flushKeys();
            return std::nullopt;
        case 27: {
            // Esc and a letter within the escape delay is Alt and that letter.
            timeout(EscDelayMs);
            wint_t next = 0;
            const int more = get_wch(&next);
            if (more == OK) {
                if (next < 128)
                    if (auto alt = AltLetterKey(static_cast<char>(next))) return alt;
                unget_wch(static_cast<wchar_t>(next));
            } else if (more == KEY_CODE_YES) {
                ungetch(static_cast<int>(next));
            }
            return KeyEvent{27, 0x01};
        }
        case 127:
            return KeyEvent{8, 0x0E};  // terminals send DEL for Backspace
        default:
            break;
    }
    if (ch < 128) return CharacterKey(static_cast<std::uint8_t>(ch));
    if (const auto byte = cp437::FromUnicode(static_cast<char32_t>(ch))) return KeyEvent{*byte, 0};
    beep();  // a character with no CP437 form cannot be typed
    return std::nullopt;
}

KeyEvent TerminalConsole::readKey() {
    present();
    for (;;) {
        checkTermination();
        if (pending_) {
            const KeyEvent e = *pending_;
            pending_.reset();
            return e;
        }
        if (!active_) throw std::runtime_error("the terminal console was restored");
        if (auto e = fetch(100)) return *e;
    }
}

bool TerminalConsole::keyWaiting() {
    checkTermination();
    if (pending_) return true;
    if (!active_) return false;
    // Long jobs poll here: keep their progress on the screen.
    if (std::chrono::steady_clock::now() - lastPresent_ >= PollPresentGap) present();
    pending_ = fetch(0);
    return pending_.has_value();
}

void TerminalConsole::flushKeys() {
    pending_.reset();
    if (active_) flushinp();
}

}  // namespace vellumar
