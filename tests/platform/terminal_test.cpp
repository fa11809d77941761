// Smoke tests of the terminal console in a real terminal: the probe program
// (tests/terminal) runs inside a private tmux server; keys are sent with
// send-keys and the screen read back with capture-pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.h"

namespace {

namespace fs = std::filesystem;

// A missing file reads as empty, so callers can poll the log before the probe has created it.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes one shell word of s. A single quote closes the quoting, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A final newline adds no empty line: "a\nb\n" gives two entries.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// An explicit path wins over the build directory. With neither set the result is empty, and SetUp
// skips the test.
std::string ProbePath() {
    if (const char* p = std::getenv("VELLUMAR_TERMINAL_PROBE")) return p;
    if (const char* b = std::getenv("VELLUMAR_BUILD_DIR"))
        return std::string(b) + "/tests/terminal/terminal_probe";
    return {};
}

// Keys go in through tmux, and results come back two ways: the log file the probe writes and the
// captured pane. Both lag behind the keys, so tests poll with WaitFor rather than read once.
class TerminalUnderTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        // TearDown runs after a skip too; socket_ and dir_ are still empty then, which is why it
        // tests them.
        if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        probe_ = ProbePath();
        if (probe_.empty() || !fs::exists(probe_)) GTEST_SKIP() << "terminal_probe was not built";
        std::string tmpl = (fs::temp_directory_path() / "vellumar-tmux-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        socket_ = "vellumar-test-" + std::to_string(::getpid());
        // With escape-time 0 tmux passes a lone Escape on at once instead of waiting to see
        // whether a longer sequence follows. The temporary stream closes at the end of the
        // statement, so the file is complete before tmux reads it.
        std::ofstream(dir_ / "tmux.conf")
            << "set -g default-terminal tmux-256color\nset -g escape-time 0\n";
    }
    // Starts the probe in a new 80 x 25 session whose terminal type is term.
    void Start(const std::string& term = "tmux-256color") {
        // A server of its own for every start: one just killed may still be going away.
        socket_ = "vellumar-test-" + std::to_string(::getpid()) + "-" + std::to_string(++starts_);
        // A log left by an earlier start would already contain "ready" and end the wait below too
        // soon.
        fs::remove(dir_ / "log");
        fs::remove(dir_ / "stty");
        // No locale in the environment: the console must still find UTF-8.
        const std::string inner = "env -u LANG -u LC_ALL -u LC_CTYPE TERM=" + term + " " +
                                  Quote(probe_) + " " + Quote((dir_ / "log").string()) +
                                  "; echo exit=$? >> " + Quote((dir_ / "log").string()) +
                                  "; stty -a > " + Quote((dir_ / "stty").string()) + "; sleep 60";
        // The command is quoted as a whole, on top of the quotes inside it, because two shells
        // read it. Its parts are joined by semicolons so that the exit status and terminal modes
        // are recorded even when the probe fails; the sleep keeps the pane open for capturing.
        ASSERT_EQ(Tmux("-f " + Quote((dir_ / "tmux.conf").string()) +
                       " new-session -d -x 80 -y 25 " + Quote(inner)),
                  0);
        ASSERT_TRUE(WaitFor([&] { return Log().find("ready") != std::string::npos; })) << Log();
    }
    void TearDown() override {
        if (!socket_.empty()) Tmux("kill-server");
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    int Tmux(const std::string& args) {
        return std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
    }
    // With escapes set, colour and attribute sequences stay in the text. A failed capture gives an
    // empty string, which polling callers take as not yet there.
    std::string Capture(bool escapes = false) {
        const std::string out = (dir_ / "pane").string();
        const int rc = std::system(("tmux -L " + socket_ + " capture-pane -p" +
                                    (escapes ? " -e" : "") + " > " + Quote(out))
                                       .c_str());
        return rc == 0 ? Slurp(out) : std::string();
    }
    std::string Log() { return Slurp(dir_ / "log"); }
    // Polls every 20 ms for about 5 seconds. The last call after the deadline catches a condition
    // that came true during the final sleep.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    // literal sends the text as typed characters; otherwise tmux looks for a key name such as C-Up
    // first.
    void Send(const std::string& tmuxKey, bool literal = false) {
        Tmux(std::string("send-keys ") + (literal ? "-l " : "") + Quote(tmuxKey));
    }
    void Stop() { Tmux("kill-server"); }
    // Sends one key and returns the line the probe logs for it.
    std::string Key(const std::string& tmuxKey, bool literal = false) {
        // Counted before sending so that a quick answer is not missed. With 3 lines logged so far,
        // the answer is the line at index 3.
        const std::size_t before = Lines(Log()).size();
        Send(tmuxKey, literal);
        if (!WaitFor([&] { return Lines(Log()).size() > before; })) return "(nothing)";
        return Lines(Log())[before];
    }
    pid_t ProbePid() {
        const std::string first = Lines(Log()).at(0);  // "ready PID colour"
        // Skips the six characters of "ready "; stol stops at the blank after the number.
        return static_cast<pid_t>(std::stol(first.substr(6)));
    }
    void ExpectTerminalRestored() {
        // The shell creates the file before stty fills it, so existing is not enough.
        ASSERT_TRUE(
            WaitFor([&] { return fs::exists(dir_ / "stty") && fs::file_size(dir_ / "stty") > 0; }));
        // Compared word by word, because stty shows a mode that is off with a leading minus: a
        // plain search for echo would also match -echo.
        std::stringstream words(Slurp(dir_ / "stty"));
        std::vector<std::string> modes;
        for (std::string w; words >> w;) modes.push_back(w);
        for (const char* mode : {"echo", "icanon", "isig", "icrnl"})
            EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode;
        // The program's screen is gone with the alternate screen.
        EXPECT_EQ(Capture().find("Vellumar"), std::string::npos);
    }

    std::string probe_, socket_;
    int starts_ = 0;
    fs::path dir_;
};

TEST_F(TerminalUnderTmux, KeysGlyphsAndRestore) {
    Start();
    EXPECT_NE(Log().find(" colour"), std::string::npos);
    struct Case {
        const char* tmuxKey;
        bool literal;
        const char* logged;
    };
    // Each line holds the key code, character and scan code in hex. Without a character the code
    // is 0x100 plus the scan code, so F2 with scan 3C gives 013C; otherwise it is the character,
    // as 000D for Enter.
    const Case cases[] = {
        {"F2", false, "013C ch=00 scan=3C"},      {"F10", false, "0144 ch=00 scan=44"},
        {"C-Up", false, "0190 ch=00 scan=90"},    {"C-Down", false, "0196 ch=00 scan=96"},
        {"C-DC", false, "019D ch=00 scan=9D"},    {"C-Left", false, "0173 ch=00 scan=73"},
        {"C-PPage", false, "0184 ch=00 scan=84"}, {"M-f", false, "0121 ch=00 scan=21"},
        {"Escape", false, "001B ch=1B scan=01"},  {"Enter", false, "000D ch=0D scan=1C"},
        {"BTab", false, "010F ch=00 scan=0F"},    {"BSpace", false, "0008 ch=08 scan=0E"},
        {"PPage", false, "0149 ch=00 scan=49"},   {"DC", false, "0153 ch=00 scan=53"},
        {"é", true, "0082 ch=82 scan=00"},        {"A", true, "0041 ch=41 scan=1E"},
    };
    for (const Case& c : cases) EXPECT_EQ(Key(c.tmuxKey, c.literal), c.logged) << c.tmuxKey;

    // Ctrl+C neither ends the program nor leaves a key; a character without a
    // CP437 form is refused.
    const std::size_t before = Lines(Log()).size();
    Send("C-c");
    Send("€", true);
    // Keys arrive in order, so the line for x shows that the two before it were already handled.
    // Had either been logged, Key would have returned that line instead.
    EXPECT_EQ(Key("x"), "0078 ch=78 scan=2D");
    EXPECT_EQ(Lines(Log()).size(), before + 1);

    // CP437 bytes come out as their glyphs, with the attribute's colours
    // (0x1E: bright yellow on blue), the bottom right cell included.
    const auto screen = Lines(Capture());
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(screen[0], "☺◄──┘░ Vellumar");
    EXPECT_EQ(screen[2], "0078 ch=78 scan=2D");
    EXPECT_EQ(screen[24], std::string(79, ' ') + "Z");
    // rfind with position 0 matches only at the start of the row. 93 is the bright yellow
    // foreground, 44 the blue background.
    EXPECT_EQ(Lines(Capture(true))[0].rfind("\033[93m\033[44m☺◄──┘░ Vellumar", 0), 0u);

    // The key is still logged before it ends the probe.
    EXPECT_EQ(Key("q"), "0071 ch=71 scan=10");
    ASSERT_TRUE(WaitFor([&] { return Log().find("exit=0") != std::string::npos; })) << Log();
    EXPECT_NE(Log().find("restored\nexit=0\n"), std::string::npos);
    ExpectTerminalRestored();
}

TEST_F(TerminalUnderTmux, SmallTerminalShowsNoticeAndTakesNoKeys) {
    Start();
    ASSERT_EQ(Tmux("resize-window -x 70 -y 20"), 0);
    ASSERT_TRUE(WaitFor([&] { return Capture().find("Please enlarge") != std::string::npos; }))
        << Capture();
    // The notice is 64 characters long and so fits on one line of 70 columns.
    EXPECT_EQ(Lines(Capture())[0],
              "Please enlarge the terminal to at least 80 x 25 (it is 70 x 20).");
    const std::size_t before = Lines(Log()).size();
    Send("y");  // typed while the screen cannot be seen: dropped
    ASSERT_EQ(Tmux("resize-window -x 100 -y 30"), 0);
    ASSERT_TRUE(WaitFor([&] { return Capture().find("Vellumar") != std::string::npos; }))
        << Capture();
    const auto screen = Lines(Capture());
    EXPECT_EQ(screen[0], "☺◄──┘░ Vellumar");
    // The picture keeps its 80 x 25 size in the upper left: Z stays in column 79 of row 24, not in
    // the corner of the larger window.
    EXPECT_EQ(screen[24], std::string(79, ' ') + "Z");
    EXPECT_EQ(Key("z"), "007A ch=7A scan=2C");
    // Only z added a line; y did not turn up late.
    EXPECT_EQ(Lines(Log()).size(), before + 1);
}

TEST_F(TerminalUnderTmux, TheNoticeIsWrappedOnANarrowTerminal) {
    Start();
    ASSERT_EQ(Tmux("resize-window -x 30 -y 10"), 0);
    ASSERT_TRUE(WaitFor([&] { return Capture().find("Please enlarge") != std::string::npos; }))
        << Capture();
    const auto lines = Lines(Capture());
    ASSERT_GE(lines.size(), 3u);
    // Exactly 30 characters, the full width. The next line stops at 28 because "10)." would take
    // it to 33.
    EXPECT_EQ(lines[0], "Please enlarge the terminal to");
    EXPECT_EQ(lines[1], "at least 80 x 25 (it is 30 x");
    EXPECT_EQ(lines[2], "10).");
}

// The blank at a break is dropped. At width 6 the seven letters of enlarge do not fit, so it is
// cut to "enlarg" and the remaining e shares the next line with it. Width 0 gives no lines at all.
TEST(WrapNotice, BreaksAtBlanksAndCutsOnlyWordsLongerThanALine) {
    const struct {
        std::string text;
        int width;
        std::vector<std::string> want;
    } cases[] = {
        {"Please enlarge it", 80, {"Please enlarge it"}},
        {"Please enlarge it", 17, {"Please enlarge it"}},  // exactly one line
        {"Please enlarge it", 16, {"Please enlarge", "it"}},
        {"Please enlarge it", 14, {"Please enlarge", "it"}},  // the blank falls at the edge
        {"Please enlarge it", 6, {"Please", "enlarg", "e it"}},
        {"ab", 1, {"a", "b"}},
        {"anything", 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(vellumar::WrapNotice(c.text, c.width), c.want) << c.width;
}

TEST_F(TerminalUnderTmux, TerminateRunsCallbackAndRestores) {
    Start();
    // The signal goes to the probe alone, so the shell around it lives on to log the exit status
    // and the modes.
    ASSERT_EQ(::kill(ProbePid(), SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("exit=") != std::string::npos; })) << Log();
    EXPECT_NE(Log().find("terminated\nexit=0\n"), std::string::npos) << Log();
    // The probe logs "restored" when it ends by q, so its absence shows that this end took the
    // other path; the terminal must be put back all the same.
    EXPECT_EQ(Log().find("restored"), std::string::npos);
    ExpectTerminalRestored();
}

TEST_F(TerminalUnderTmux, ColourDepthsOfTerminals) {
    // Row 0 in attribute 0x1E (bright yellow on blue), the last cell in 0x70
    // (black on grey): 16 colours; 8 with bold for bright; monochrome with
    // bold for intense and reverse for black on grey.
    struct Case {
        const char* term;
        const char* adapter;
        const char* title;
        const char* lastCell;
    };
    const Case cases[] = {
        {"tmux-256color", " colour", "\033[93m\033[44m☺", "\033[30m\033[47mZ"},
        {"xterm", " colour", "\033[1m\033[33m\033[44m☺", "\033[30m\033[47mZ"},
        {"vt100", " mono", "\033[1m☺", "\033[7mZ"},
    };
    for (const Case& c : cases) {
        Start(c.term);
        EXPECT_NE(Log().find(c.adapter), std::string::npos) << c.term;
        // The probe draws right after it reports ready: wait until the screen shows it.
        std::vector<std::string> screen;
        // The result is ignored on purpose: the checks below look at the last capture and say
        // which part differs.
        WaitFor([&] {
            screen = Lines(Capture(true));
            return screen.size() == 25u && screen[0].rfind(c.title, 0) == 0u &&
                   screen[24].size() >= std::string(c.lastCell).size();
        });
        ASSERT_EQ(screen.size(), 25u) << c.term;
        EXPECT_EQ(screen[0].rfind(c.title, 0), 0u) << c.term << ": " << screen[0];
        const std::string last = c.lastCell;
        // The length test comes first because the subtraction is unsigned and would wrap on a
        // shorter row.
        EXPECT_TRUE(screen[24].size() >= last.size() &&
                    screen[24].compare(screen[24].size() - last.size(), last.size(), last) == 0)
            << c.term << ": " << screen[24];
        // The next Start changes socket_, and TearDown kills only the server named there last, so
        // each server is ended here.
        Stop();
    }
}

}  // namespace
