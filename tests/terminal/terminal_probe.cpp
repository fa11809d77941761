// Runs the terminal console for the tmux smoke tests: draws a few known cells,
// then logs every key it reads to the file named on the command line until
// 'q' is typed. SIGTERM's termination callback writes "terminated".
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/terminal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: terminal_probe LOGFILE\n");
        return 2;
    }
    std::ofstream log(argv[1], std::ios::app);
    const auto note = [&log](const std::string& line) { log << line << '\n' << std::flush; };

    vellumar::TerminalConsole con;
    con.setTerminationCallback([&] { note("terminated"); });
    const std::string title = "\x01\x11\xC4\xC4\xD9\xB0 Vellumar";
    for (std::size_t i = 0; i < title.size(); ++i)
        con.put(0, static_cast<int>(i), static_cast<std::uint8_t>(title[i]), 0x1E);
    con.put(24, 79, 'Z', 0x70);
    con.setCursor(2, 0);
    con.present();
    note("ready " + std::to_string(::getpid()) + (con.colour() ? " colour" : " mono"));

    for (;;) {
        const vellumar::KeyEvent k = con.readKey();
        char line[64];
        std::snprintf(line, sizeof line, "%04X ch=%02X scan=%02X", vellumar::KeyCodeOf(k), k.ch,
                      k.scan);
        note(line);
        for (int i = 0; line[i] != 0; ++i) con.put(2, i, static_cast<std::uint8_t>(line[i]), 0x07);
        if (k.ch == 'q') break;
    }
    con.restore();
    note("restored");
    return 0;
}
