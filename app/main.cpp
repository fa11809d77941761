// vellumar [database]
//   Runs the program in this terminal.
// vellumar --keys=SCRIPT [--screen=FILE] [--colour|--mono] [database]
//   Runs it on the headless console with the key script (see
//   platform/headless.h). When the keys run out, or the program ends, every
//   {Snap} screen and then the final screen are written to FILE (or standard
//   output), separated by lines "----"; the store is written back and the
//   exit status is 0.
// vellumar --help | --version
//   Prints the usage or the version and ends.
#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/headless.h"
#include "platform/recovery.h"
#include "platform/terminal.h"
#include "shell/application.h"
#include "store/catalogue.h"

namespace {

struct Options {
    std::optional<std::string> keys;
    std::optional<std::string> screenFile;
    bool colour = true;
    std::string database;
};

constexpr const char* UsageText =
    "usage: vellumar [database]\n"
    "       vellumar --keys=SCRIPT [--screen=FILE] [--colour|--mono] [database]\n"
    "       vellumar --help | --version\n";

int Usage() {
    std::cerr << UsageText;
    return 2;
}

constexpr const char* HelpText =
    "\n"
    "Opens the database file (NAME.db when no extension is given) in this terminal,\n"
    "or asks for its name. The terminal must be at least 80 x 25.\n"
    "\n"
    "  --keys=SCRIPT   run on a headless console with the keys of the script\n"
    "  --screen=FILE   with --keys: write the screens to FILE (default: standard output)\n"
    "  --colour        with --keys: colour attributes (the default)\n"
    "  --mono          with --keys: monochrome attributes\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "While a database is open it is locked; velltool refuses it until it is closed.\n"
    "See vellumar(1) and velltool(1).\n";

bool Parse(int argc, char** argv, Options& options) {
    bool haveDatabase = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.rfind("--keys=", 0) == 0) {
            options.keys = std::string(arg.substr(7));
        } else if (arg.rfind("--screen=", 0) == 0) {
            options.screenFile = std::string(arg.substr(9));
        } else if (arg == "--colour" || arg == "--color") {
            options.colour = true;
        } else if (arg == "--mono") {
            options.colour = false;
        } else if (arg.rfind("--", 0) == 0 || haveDatabase) {
            return false;
        } else {
            options.database = std::string(arg);
            haveDatabase = true;
        }
    }
    return true;
}

// Writes the snapshots and the final screen, separated by "----" lines.
bool WriteScreens(const vellumar::HeadlessConsole& console, const Options& options) {
    std::string out;
    for (const std::string& snap : console.snapshots()) out += snap + "----\n";
    out += console.text();
    if (!options.screenFile) {
        std::cout << out << std::flush;
        return static_cast<bool>(std::cout);
    }
    std::ofstream file(*options.screenFile, std::ios::binary | std::ios::trunc);
    file << out;
    return static_cast<bool>(file);
}

// Runs the program on the database, then writes the store back. The status
// is the program's (0 when a key script ran out), 1 when the program was
// abandoned or the write-back was, or when changes could not be written.
int RunAndWriteBack(vellumar::Application& app, const Options& options) {
    int status = 0;
    try {
        status = app.Run(options.database);
    } catch (const vellumar::ScriptEnded&) {
        status = 0;
    } catch (const vellumar::ProgramExit& e) {
        status = e.status;
    } catch (const vellumar::Abort&) {
        status = 1;
    }
    try {
        app.WriteBack();
    } catch (const vellumar::Abort&) {
        status = 1;
    } catch (const vellumar::ScriptEnded&) {
        status = 1;
    } catch (const vellumar::ProgramExit& e) {
        status = e.status != 0 ? e.status : 1;
    }
    if (app.ChangesLost() && status == 0) status = 1;
    return status;
}

// Said on the restored terminal when blocks could not be written.
void ReportLostChanges(const vellumar::Application& app) {
    if (app.ChangesLost())
        std::cerr << "vellumar: changes could not be written to the database file; "
                     "it may be incomplete\n";
}

int RunHeadless(const Options& options) {
    auto console = std::make_unique<vellumar::HeadlessConsole>(options.colour);
    console->pushKeys(*options.keys);
    vellumar::HeadlessConsole& headless = *console;
    vellumar::Application app(std::move(console), std::make_unique<vellumar::HostFileSystem>());
    const int status = RunAndWriteBack(app, options);
    ReportLostChanges(app);
    if (!WriteScreens(headless, options)) {
        std::cerr << "vellumar: the screen could not be written\n";
        return 1;
    }
    return status;
}

int RunTerminal(const Options& options) {
    auto console = std::make_unique<vellumar::TerminalConsole>();
    vellumar::TerminalConsole& terminal = *console;
    vellumar::Application app(std::move(console), std::make_unique<vellumar::HostFileSystem>());
    app.logoPause = std::chrono::milliseconds(80);
    terminal.setTerminationCallback([&app] {
        try {
            app.WriteBack();
        } catch (...) {
            // The terminal is restored and the program ends either way.
        }
    });
    const int status = RunAndWriteBack(app, options);
    terminal.restore();
    ReportLostChanges(app);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << UsageText << HelpText;
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::string version = vellumar::ProgramVersion;
        while (!version.empty() && version.back() == ' ') version.pop_back();
        std::cout << "vellumar " << version << "\n";
        return 0;
    }
    Options options;
    if (!Parse(argc, argv, options)) return Usage();
    try {
        return options.keys ? RunHeadless(options) : RunTerminal(options);
    } catch (const std::exception& e) {
        std::cerr << "vellumar: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "vellumar: unexpected failure\n";
        return 1;
    }
}
