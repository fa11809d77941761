#include "tools/velltool_commands.h"

#include <sys/stat.h>

#include <optional>

#include "platform/recovery.h"
#include "store/catalogue.h"
#include "store/key_space_dump.h"
#include "store/structure_check.h"
#include "tools/database_stats.h"
#include "tools/progress_bar.h"
#include "tools/sqlite_export.h"
#include "tools/text_encoding.h"
#include "tools/tool_database.h"

namespace vellumar {

namespace {

constexpr const char* Help =
    "usage: velltool COMMAND ARGUMENTS\n"
    "\n"
    "  check FILE        check the structure of a database file; prints ok or the first fault\n"
    "  dump FILE         print the file's keys and values in key order\n"
    "  stats DB          records, fields, layouts, blocks used and free, fill of the leaves,\n"
    "                    index height and how close the file is to the 65,535-block cap\n"
    "  export DB OUT --format sqlite\n"
    "                    write every record and field definition to a SQLite database\n"
    "\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Exit status: 0 done, 1 a fault found or invalid records, 2 an error.\n"
    "A database open in vellumar (or another velltool) is locked and refused.\n"
    "See velltool(1).\n";

struct Arguments {
    std::string command;
    std::vector<std::string> files;  // positional, UTF-8
    std::optional<std::string> format;
    std::optional<std::string> layout;
    std::optional<std::string> encoding;
    bool found = false;
};

class Tool {
  public:
    Tool(HostFileSystem& files, const ToolStreams& io) : files_(files), io_(io) {}

    int usage(const std::string& problem) {
        if (!problem.empty()) std::fprintf(io_.err, "velltool: %s\n", problem.c_str());
        std::fputs("usage: velltool check|dump FILE\n"
                   "       velltool stats DB\n"
                   "       velltool export DB OUT --format sqlite\n"
                   "       velltool --help | --version\n",
                   io_.err);
        return ToolError;
    }

    // "velltool: FILE: message", status 2.
    int error(const std::string& file, const std::string& message) {
        std::fprintf(io_.err, "velltool: %s: %s\n", file.c_str(), message.c_str());
        return ToolError;
    }

    // The code page 437 form of a name typed in UTF-8; nothing (with the
    // error shown) when it has none.
    std::optional<std::string> nameFor(const std::string& utf8) {
        Cp437Text name = Utf8ToCp437(utf8);
        if (!name.problems.empty() || name.bytes.empty()) {
            error(utf8, "not a valid file name");
            return std::nullopt;
        }
        return name.bytes;
    }

    int checkOrDump(const Arguments& a) {
        if (a.files.size() != 1 || a.format || a.layout || a.encoding || a.found)
            return usage("");
        const std::string& shown = a.files[0];
        auto name = nameFor(shown);
        if (!name) return ToolError;
        FileStatus status = FileStatus::Ok;
        auto file = files_.openBlockFile(*name, status);
        if (!file || status != FileStatus::Ok) return error(shown, "cannot open");
        LockStatus lockStatus = LockStatus::Unavailable;
        auto lock = files_.lockFile(*name, lockStatus);
        if (lockStatus == LockStatus::Busy)
            return error(shown, "the database is in use by another program");
        if (a.command == "check") {
            const CheckResult result = CheckStore(*file);
            std::fprintf(io_.out, "%s\n", FormatCheckResult(result).c_str());
            return result.ok ? ToolDone : ToolFault;
        }
        const DumpResult result = DumpStore(*file);
        std::fwrite(result.text.data(), 1, result.text.size(), io_.out);
        if (!result.ok) {
            std::fprintf(io_.err, "velltool: %s: block %u: %s\n", shown.c_str(), result.block,
                         result.message.c_str());
            return ToolFault;
        }
        return ToolDone;
    }

    // Opens the database named by the UTF-8 argument; false with the error shown.
    bool open(ToolDatabase& db, const std::string& shown) {
        auto name = nameFor(shown);
        if (!name) return false;
        if (!db.Open(*name)) {
            error(shown, db.message());
            return false;
        }
        return true;
    }

    int stats(const Arguments& a) {
        if (a.files.size() != 1 || a.format || a.layout || a.encoding || a.found)
            return usage("");
        ToolDatabase db(files_);
        if (!open(db, a.files[0])) return ToolError;
        DatabaseStats s;
        try {
            s = CollectStats(db.store());
        } catch (const Abort&) {
            return error(a.files[0], db.events().FaultText());
        }
        if (!db.Close()) return error(a.files[0], db.message());
        std::fputs(FormatStats(s).c_str(), io_.out);
        return ToolDone;
    }

    int exportCommand(const Arguments& a) {
        if (a.files.size() != 2) return usage("export needs a database and a destination");
        if (!a.format) return usage("export needs --format");
        if (*a.format != "sqlite") return usage("unknown format: " + *a.format);
        if (a.layout || a.found || a.encoding)
            return usage("--layout, --found and --encoding do not apply to --format sqlite");
        const std::string& dbName = a.files[0];
        const std::string& out = a.files[1];
        ToolDatabase db(files_);
        if (!open(db, dbName)) return ToolError;
        if (SameFile(files_.hostPath(*nameFor(dbName)), out))
            return error(out, "is the database itself");
        ProgressBar bar(io_.err, io_.errIsTerminal);
        SqliteExportResult result;
        try {
            result = ExportToSqlite(db.fields(), out, [&bar](std::uint32_t done, std::uint32_t total) {
                bar.Show(done, total);
            });
        } catch (const Abort&) {
            bar.Done();
            return error(dbName, db.events().FaultText());
        }
        bar.Done();
        if (!result.ok) return error(out, result.message);
        if (!db.Close()) return error(dbName, db.message());
        return ToolDone;
    }

    static bool SameFile(const std::string& a, const std::string& b) {
        struct stat sa, sb;
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    }

    int run(const std::vector<std::string>& args) {
        if (args.empty()) return usage("");
        if (args.size() == 1 && args[0] == "--help") {
            std::fputs(Help, io_.out);
            return ToolDone;
        }
        if (args.size() == 1 && args[0] == "--version") {
            std::fprintf(io_.out, "%s\n", VersionLine("velltool").c_str());
            return ToolDone;
        }
        Arguments a;
        a.command = args[0];
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& arg = args[i];
            auto value = [&](std::optional<std::string>& into, const char* option) {
                const std::string prefix = std::string(option) + "=";
                if (arg.rfind(prefix, 0) == 0) {
                    into = arg.substr(prefix.size());
                    return true;
                }
                if (arg == option) {
                    if (i + 1 >= args.size()) return false;
                    into = args[++i];
                    return true;
                }
                return false;
            };
            if (arg.rfind("--format", 0) == 0) {
                if (!value(a.format, "--format")) return usage("--format needs a value");
            } else if (arg.rfind("--layout", 0) == 0) {
                if (!value(a.layout, "--layout")) return usage("--layout needs a value");
            } else if (arg.rfind("--encoding", 0) == 0) {
                if (!value(a.encoding, "--encoding")) return usage("--encoding needs a value");
            } else if (arg == "--found") {
                a.found = true;
            } else if (arg.rfind("--", 0) == 0) {
                return usage("unknown option: " + arg);
            } else {
                a.files.push_back(arg);
            }
        }
        if (a.command == "check" || a.command == "dump") return checkOrDump(a);
        if (a.command == "stats") return stats(a);
        if (a.command == "export") return exportCommand(a);
        return usage("unknown command: " + a.command);
    }

  private:
    HostFileSystem& files_;
    const ToolStreams& io_;
};

}  // namespace

std::string VersionLine(const std::string& program) {
    std::string version = ProgramVersion;
    while (!version.empty() && version.back() == ' ') version.pop_back();
    return program + " " + version;
}

int RunVelltool(const std::vector<std::string>& args, HostFileSystem& files, const ToolStreams& io) {
    Tool tool(files, io);
    return tool.run(args);
}

}  // namespace vellumar
