/*
 * Turns velltool's argument list into one command run against a database file and an exit status.
 * run() parses the options and hands over to a handler: check and dump work on the block file
 * itself, while stats, export and import go through a ToolDatabase. The exchange formats share
 * exchange(), which settles names, encoding and layout, opens the database and calls exportRun or
 * importRun inside one handler for Abort. Results go to the output stream; errors, warnings and
 * progress go to the error stream. The database's lock is taken before an unfinished change is
 * undone or any data is read.
 */
#include "tools/velltool_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "interchange/export_run.h"
#include "interchange/import_run.h"
#include "platform/recovery.h"
#include "platform/stream_files.h"
#include "store/catalogue.h"
#include "store/journal.h"
#include "store/key_space_dump.h"
#include "store/structure_check.h"
#include "tools/database_stats.h"
#include "tools/edge_streams.h"
#include "tools/progress_bar.h"
#include "tools/sqlite_export.h"
#include "tools/text_encoding.h"
#include "tools/tool_database.h"
#include "ui/file_names.h"
#include "validation/rule_checker.h"

namespace vellumar {

namespace {

// Printed by --help alone, on the output stream. usage() carries its own shorter summary for the
// error stream, so a new command or option has to be added to both texts and to the parser in
// run().
constexpr const char* Help =
    "usage: velltool COMMAND ARGUMENTS\n"
    "\n"
    "  check FILE        check the structure of a database file; prints ok or the first fault\n"
    "  dump FILE         print the file's keys and values in key order\n"
    "  stats DB          records, fields, layouts, blocks used and free, fill of the leaves,\n"
    "                    index height and how close the file is to the 65,535-block cap\n"
    "  export DB OUT --format sqlite\n"
    "                    write every record and field definition to a SQLite database\n"
    "  export DB FILE --format asc|dif|dbf|td|vel [--layout N] [--found] [--encoding utf8]\n"
    "                    write the records through the output layout (or layout N), all of\n"
    "                    them or the found set, as the program's Export does\n"
    "  import DB FILE --format asc|dif|dbf|td|vel [--layout N] [--encoding utf8]\n"
    "                    add the file's records through the current layout (or layout N),\n"
    "                    each computed, validated, indexed and counted; DB must exist\n"
    "\n"
    "  --header          import: the file's first record names the columns (asc, td)\n"
    "  --encoding utf8   the text file (asc, dif, td) is UTF-8 instead of code page 437;\n"
    "                    a character without a code page 437 form is reported as\n"
    "                    FILE:LINE:COLUMN and its record is not imported\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Layouts are numbered from 1 in the order they were made.\n"
    "Exit status: 0 done, 1 a fault found or invalid records, 2 an error.\n"
    "A database open in vellumar (or another velltool) is locked and refused.\n"
    "See velltool(1).\n";

// A warning, not an error: checkOrDump and open both print it and then carry on with the restored
// file.
constexpr const char* RolledBackText =
    "the last changes were not finished; the file was returned to its last saved state";
// Ends the command, because the blocks on disk still hold half of an unfinished change and reading
// them would give a false picture.
constexpr const char* NeedsWriteText =
    "the last changes were not finished, and the file may not be written to undo them";

// The command line after parsing. An optional without a value means the option was not given,
// which differs from one given as empty: "--format=" sets format to an empty string and is later
// refused as an unknown format.
struct Arguments {
    std::string command;
    std::vector<std::string> files;  // positional, UTF-8
    std::optional<std::string> format;
    std::optional<std::string> layout;
    std::optional<std::string> encoding;
    bool found = false;
    bool header = false;
};

// One run of the tool. It keeps references to the file system and the streams, so both must
// outlive it. Each handler returns the exit status itself, and usage() and error() return
// ToolError so that a handler can report and leave in one statement.
class Tool {
  public:
    Tool(HostFileSystem& files, const ToolStreams& io) : files_(files), io_(io) {}

    // An empty problem prints the summary alone, for a wrong number of files or an option that the
    // command does not take.
    int usage(const std::string& problem) {
        if (!problem.empty()) std::fprintf(io_.err, "velltool: %s\n", problem.c_str());
        std::fputs("usage: velltool check|dump FILE\n"
                   "       velltool stats DB\n"
                   "       velltool export DB OUT --format sqlite\n"
                   "       velltool export DB FILE --format asc|dif|dbf|td|vel [--layout N] [--found]\n"
                   "                       [--encoding utf8]\n"
                   "       velltool import DB FILE --format asc|dif|dbf|td|vel [--layout N]\n"
                   "                       [--header] [--encoding utf8]\n"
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
        // One character without a code page 437 form is enough to refuse the name; replacing it
        // could lead to a different file. Messages keep the UTF-8 form, since that is what the
        // user typed.
        Cp437Text name = Utf8ToCp437(utf8);
        if (!name.problems.empty() || name.bytes.empty()) {
            error(utf8, "not a valid file name");
            return std::nullopt;
        }
        return name.bytes;
    }

    // Works without a ToolDatabase, so that a file whose structure is damaged can still be
    // examined: the fault is then the result of the command, not a reason to refuse the file.
    int checkOrDump(const Arguments& a) {
        if (a.files.size() != 1 || a.format || a.layout || a.encoding || a.found)
            return usage("");
        const std::string& shown = a.files[0];
        auto name = nameFor(shown);
        if (!name) return ToolError;
        FileStatus status = FileStatus::Ok;
        auto file = files_.openBlockFile(*name, status);
        if (!file || status != FileStatus::Ok) return error(shown, "cannot open");
        // The lock comes before RecoverJournal, because the journal of a program still at work
        // looks like unfinished changes, and undoing them would pull blocks from under it. Only
        // Busy stops the command. The lock object lives to the end of the function and so covers
        // the recovery and the reading.
        LockStatus lockStatus = LockStatus::Unavailable;
        auto lock = files_.lockFile(*name, lockStatus);
        if (lockStatus == LockStatus::Busy)
            return error(shown, "the database is in use by another program");
        // Changes a stop left unfinished are undone first, as the program
        // does when it opens the file.
        switch (RecoverJournal(files_, *file, *name)) {
            // No journal to undo and a completed undo both lead on to the check or dump; the other
            // two outcomes leave the file in a state not worth reading and end with status 2.
            case JournalRecovery::None:
                break;
            case JournalRecovery::RolledBack:
                std::fprintf(io_.err, "velltool: %s: %s\n", shown.c_str(), RolledBackText);
                break;
            case JournalRecovery::NeedsWrite:
                return error(shown, NeedsWriteText);
            case JournalRecovery::Failed:
                return error(shown, "the last changes were not finished and could not be undone");
        }
        if (a.command == "check") {
            // The verdict is the command's output, so a fault goes to the output stream as well
            // and shows in the status as 1, not 2.
            const CheckResult result = CheckStore(*file);
            std::fprintf(io_.out, "%s\n", FormatCheckResult(result).c_str());
            return result.ok ? ToolDone : ToolFault;
        }
        // The text is written even when the dump met a fault, so the entries gathered up to then
        // are kept and the error line names the block. fwrite is given the length, since a NUL
        // byte in the text would end fputs early.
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
    bool open(ToolDatabase& db, const std::string& shown, bool writing = false) {
        // Once this has returned true, nameFor is known to succeed for the same argument;
        // exportCommand and exchange rely on that when they dereference a second conversion
        // without a test.
        auto name = nameFor(shown);
        if (!name) return false;
        if (!db.Open(*name, writing)) {
            error(shown, db.message());
            return false;
        }
        // The undo happened inside Open; the user is told because the latest changes are gone from
        // the data that follows.
        if (db.store().StoreRolledBack())
            std::fprintf(io_.err, "velltool: %s: %s\n", shown.c_str(), RolledBackText);
        return true;
    }

    // The figures are printed only after Close has succeeded, so a failure leaves the output
    // stream empty and a script never takes numbers from a failed run. The database is opened for
    // reading only.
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

    // Handles SQLite itself and passes the other formats to exchange(). The SQLite path takes
    // every record and field definition and uses no layout, found set or text encoding, so those
    // options are refused instead of being ignored.
    int exportCommand(const Arguments& a) {
        if (a.files.size() != 2) return usage("export needs a database and a destination");
        if (!a.format) return usage("export needs --format");
        if (*a.format != "sqlite") {
            const int type = FormatType(*a.format);
            if (type < 0) return usage("unknown format: " + *a.format);
            return exchange(a, type, false);
        }
        if (a.layout || a.found || a.encoding)
            return usage("--layout, --found and --encoding do not apply to --format sqlite");
        const std::string& dbName = a.files[0];
        const std::string& out = a.files[1];
        ToolDatabase db(files_);
        if (!open(db, dbName)) return ToolError;
        // Tested before ExportToSqlite touches the destination, which would otherwise be the open
        // database. Comparing the files and not the names also catches a link or another spelling
        // of the path.
        if (SameFile(files_.hostPath(*nameFor(dbName)), out))
            return error(out, "is the database itself");
        ProgressBar bar(io_.err, io_.errIsTerminal);
        SqliteExportResult result;
        try {
            // Progress is reported through the callback while the export runs; bar is captured by
            // reference and outlives the call.
            result = ExportToSqlite(db.fields(), out, [&bar](std::uint32_t done, std::uint32_t total) {
                bar.Show(done, total);
            });
        } catch (const Abort&) {
            // The bar is ended before each message, so that the error line does not land on the
            // line being drawn.
            bar.Done();
            return error(dbName, db.events().FaultText());
        }
        bar.Done();
        // The two messages name different files: a failed export is a matter of the destination, a
        // fault or a failed Close one of the database.
        if (!result.ok) return error(out, result.message);
        if (!db.Close()) return error(dbName, db.message());
        return ToolDone;
    }

    // The exchange type of a --format name; -1 for none.
    static int FormatType(const std::string& name) {
        // The match is exact and in lower case. "sqlite" is not among the names because
        // exportCommand deals with it first, so import with that format is told that it is
        // unknown.
        if (name == "vel") return OwnFormat;
        if (name == "asc") return AsciiFormat;
        if (name == "dbf") return DBaseFormat;
        if (name == "dif") return DifFormat;
        if (name == "td") return TollanderFormat;
        return -1;
    }

    // The layout of --layout N (the N-th in creation order), or the one the
    // setting names (the first layout when it names none). Empty when there
    // is no such layout.
    static LayoutKey ChooseLayout(ToolDatabase& db, const std::optional<std::string>& number,
                                  SettingsKey setting) {
        KeyedStore& store = db.store();
        // Collects the layout keys in the order the store gives them; the position in this list
        // plus one is the number the user types. A database without the directory leaves the list
        // empty, and each path below then returns an empty key.
        std::vector<LayoutKey> keys;
        const std::string directory = Key().add(TopLayouts).add(ItemsKey);
        if (store.StoreExists(DatabaseChannel, directory)) {
            int ch = 0;
            store.OpenLevelNew(DatabaseChannel, directory, ch);
            std::string key;
            store.StoreSeekFirst(ch);
            while (store.StoreNextKey(ch, MaxIdentifierLength, key)) keys.push_back(key);
            store.CloseChannel(ch);
        }
        if (number) {
            std::size_t n = 0;
            for (char c : *number) {
                // Refuses anything but digits, and stops once n has passed the number of layouts,
                // which also keeps a long row of digits from overflowing. With 3 layouts, "12"
                // runs through to n = 12 and fails the range test below, while "123" is stopped at
                // its third digit.
                if (c < '0' || c > '9' || n > keys.size()) return {};
                n = n * 10 + static_cast<std::size_t>(c - '0');
            }
            // Zero and an empty number both leave n at 0 and are refused; "02" is the same as "2".
            return n >= 1 && n <= keys.size() ? keys[n - 1] : LayoutKey{};
        }
        // The stored key is used only if it is still in the list; a setting that names a layout no
        // longer there falls back to the first one.
        std::string chosen;
        store.StoreGet(DatabaseChannel, Key().add(TopSettings).add(setting), MaxIdentifierLength, chosen);
        for (const LayoutKey& k : keys)
            if (k == chosen) return k;
        return keys.empty() ? LayoutKey{} : keys.front();
    }

    // The record count (2)(4): one unused byte, then 32 bits low byte first.
    static std::int32_t StoredRecordCount(KeyedStore& store) {
        std::string v;
        store.StoreGet(DatabaseChannel, Key().add(TopSettings).add(SettingRecordCount), MaxValueLength, v);
        // A value of another length, an absent one included, counts as no records.
        if (v.size() != 5) return 0;
        std::uint32_t n = 0;
        // Goes from the high byte at index 4 down to the low byte at index 1. Bytes 2C 01 00 00
        // after the unused one give 0x012C, which is 300. The cast to an unsigned byte keeps a
        // value of 0x80 or more from being extended with its sign and spoiling the higher bits.
        for (int b = 4; b >= 1; --b) n = (n << 8) | static_cast<std::uint8_t>(v[b]);
        return static_cast<std::int32_t>(n);
    }

    // What a message of the exchange runs means for velltool.
    static std::string ExchangeProblem(const std::string& message, bool started) {
        // The runs report with the messages of the program's dialogues, and the comparison is with
        // those exact texts. One that is not listed is passed on unchanged, so a new message still
        // reaches the user.
        if (message == ExportPathMessage || message == ImportPathMessage) return "no such directory";
        if (message == ImportNotFoundMessage) return "no such file";
        if (message == NotDBaseMessage) return "not a dBASE II file";
        if (message == NotDifMessage) return "not a DIF file";
        if (message == ExportOpenFileMessage || message == ImportOpenFileMessage)
            return "is the database itself";
        if (message == ExportDBaseLimitMessage)
            return "a dBASE II file holds at most 65,535 records; the rest were not exported";
        if (message == ExportFailedMessage) {
            if (!started) return "cannot be created";
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? "the disk is full"
                                                                        : "could not be written";
        }
        return message;
    }

    // export and import of the five formats through the program's own runs.
    int exchange(const Arguments& a, int type, bool importing) {
        // Settles everything that can be refused from the arguments alone before a file is opened,
        // then opens the database and makes the run. Code page 437 is the default, and naming it
        // as cp437 is allowed.
        bool utf8 = false;
        if (a.encoding) {
            if (*a.encoding == "utf8" || *a.encoding == "utf-8" || *a.encoding == "UTF-8") {
                utf8 = true;
            } else if (*a.encoding != "cp437") {
                return usage("unknown encoding: " + *a.encoding);
            }
        }
        if (utf8 && (type == OwnFormat || type == DBaseFormat))
            return usage("--encoding utf8 applies to the text formats asc, dif and td");
        const std::string& dbShown = a.files[0];
        const std::string& fileShown = a.files[1];
        auto fileName = nameFor(fileShown);
        if (!fileName) return ToolError;
        // The file's directory must exist: the name itself goes to the runs
        // as it is (see PinnedName).
        const std::size_t sep = fileName->find_last_of("/\\");
        // A separator at position 0 means the root directory, which needs no test, and a name
        // without one lies in the current directory. For "data/out.asc" sep is 4 and "data" is
        // tested. Both slash and backslash separate.
        if (sep != std::string::npos && sep > 0) {
            struct stat st;
            const std::string dir = files_.hostPath(fileName->substr(0, sep));
            if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return error(fileShown, "no such directory");
        }
        // The store of the database also reaches the own format's file.
        PinnedFileSystem pinned(files_, *fileName);
        // Built on pinned, to which it keeps a reference, so pinned has to be declared first and
        // destroyed last. Only an import asks for a file that may be written.
        ToolDatabase db(pinned);
        if (!open(db, dbShown, importing)) return ToolError;
        const std::string dbName = *nameFor(dbShown);

        HostStreamFiles host(files_);
        EdgeStreamFiles streams(host, utf8, *fileName);
        ProgressBar bar(io_.err, io_.errIsTerminal);
        // The identity of the open database, which the runs compare with the other file so that a
        // database is not exported onto itself or imported into itself.
        const std::string openDatabase = host.identity(dbName);
        int status = ToolDone;
        try {
            // Import and export have separate settings for the layout used when --layout is not
            // given. An empty key stops here, before a destination is created.
            const LayoutKey layout = ChooseLayout(
                db, a.layout, importing ? SettingCurrentLayout : SettingOutputLayout);
            if (layout.empty()) return error(dbShown, a.layout ? "no layout " + *a.layout : "no layout");
            if (importing) {
                status = importRun(db, type, fileShown, layout, a.header, pinned, streams, openDatabase, bar);
            } else {
                status = exportRun(db, type, fileShown, layout, a.found, pinned, streams, openDatabase, bar);
            }
        } catch (const Abort&) {
            // Abort is how the store gives up in the middle of a run; the text of the fault was
            // left with the database's events, so db has to be still alive here, which is why it
            // is declared outside the try.
            bar.Done();
            return error(dbShown, db.events().FaultText());
        }
        bar.Done();
        // For an import this is where the added records are written back, so a failure here
        // replaces even a successful status from the run.
        if (!db.Close()) return error(dbShown, db.message());
        return status;
    }

    // Feeds the records of one set to the program's export run. The channel for the set is opened
    // here and closed after the run, before the outcome is looked at, so the error path has
    // nothing left to close.
    int exportRun(ToolDatabase& db, int type, const std::string& shown, const LayoutKey& layout,
                  bool found, FileSystem& pinned, EdgeStreamFiles& streams,
                  const std::string& openDatabase, ProgressBar& bar) {
        KeyedStore& store = db.store();
        // A database open in the program is not replaced under it.
        std::unique_ptr<FileLock> targetLock;
        // Only the own format writes a database, which another program may hold open; the lock is
        // kept until this function returns. The other formats need none.
        if (type == OwnFormat) {
            LockStatus lockStatus = LockStatus::Unavailable;
            targetLock = pinned.lockFile(PinnedName, lockStatus);
            if (lockStatus == LockStatus::Busy)
                return error(shown, "the database is in use by another program");
        }
        // The two sets have the same shape, a level whose entries are the records to export, so
        // only the key differs between all records and the found set.
        const std::string setKey = Key().add(found ? TopFoundSet : TopRecords);
        ExportRequest request;
        request.type = type;
        // The run sees the fixed name, which pinned and streams, both built with the real name,
        // lead to the user's file. Messages use shown instead.
        request.destination = PinnedName;
        request.outputLayout = layout;
        request.openDatabase = openDatabase;
        // Counted beforehand only to give the progress bar its total.
        request.setCount = CountEntries(store, DatabaseChannel, setKey);
        ExportEvents events;
        events.confirmReplace = [] { return true; };  // as cp does: the destination is replaced
        // The callback refers to request and bar, so both must stay in place until Run returns.
        events.record = [&](std::uint32_t counter, const std::string&) {
            bar.Show(counter, request.setCount);
        };
        FileNameState names;
        ExportRun run(store, db.events(), pinned, streams, names);
        // A database without a found set has no records to export with --found.
        struct NoRecords : ExportRecords {
            bool First(std::string&) override { return false; }
            bool Next(std::string&) override { return false; }
        } none;
        int setCh = 0;
        const bool haveSet = store.StoreExists(DatabaseChannel, setKey);
        if (haveSet) store.OpenLevelNew(DatabaseChannel, setKey, setCh);
        LevelRecords level(store, setCh);
        // level is built in either case but is read only when the set's channel was opened.
        // Without the set the empty source makes the run write a file with no records, which is
        // not an error.
        ExportRecords& records = haveSet ? static_cast<ExportRecords&>(level) : none;
        const ExportOutcome outcome = run.Run(request, records, events);
        if (haveSet) store.CloseChannel(setCh);
        // A message alone counts as a failure even if the run calls itself complete.
        if (!outcome.message.empty() || !outcome.complete) {
            bar.Done();
            return error(shown, ExchangeProblem(outcome.message, outcome.started));
        }
        return ToolDone;
    }

    int importRun(ToolDatabase& db, int type, const std::string& shown, const LayoutKey& layout,
                  bool header, FileSystem& pinned, EdgeStreamFiles& streams,
                  const std::string& openDatabase, ProgressBar& bar) {
        const std::string name = PinnedName;
        KeyedStore& store = db.store();
        std::unique_ptr<FileLock> sourceLock;
        // Tested before the lock is tried: this command already holds the lock of the database,
        // and the refusal could otherwise blame another program.
        if (type == OwnFormat && !openDatabase.empty() && streams.identity(name) == openDatabase)
            return error(shown, "is the database itself");
        if (type == OwnFormat) {
            LockStatus lockStatus = LockStatus::Unavailable;
            sourceLock = pinned.lockFile(name, lockStatus);
            if (lockStatus == LockStatus::Busy)
                return error(shown, "the database is in use by another program");
        }
        ValidationChecker checker(store, db.events());
        FileNameState names;
        ImportRun run(store, db.events(), pinned, streams, names, checker);
        // Opening the own format can fail inside the store, and this callback words that error: a
        // missing file gets the message that ExchangeProblem knows, everything else is reported as
        // not being a database.
        ImportOpen opened = run.Open(type, name, openDatabase, [](int storeError) {
            if (storeError == StoreNotFound) return std::string(ImportNotFoundMessage);
            return std::string("not a Vellumar database");
        });
        if (!opened.source) return error(shown, ExchangeProblem(opened.message, false));

        // The size is needed only for the progress bar; if it cannot be had it is 0, and no
        // progress is drawn.
        struct stat st;
        const std::string hostPath = files_.hostPath(*nameFor(shown));
        const std::uint64_t size = ::stat(hostPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        // Counts the records as read, the header included, so the numbers reported match the file:
        // with --header the first record of data is number 2.
        std::uint32_t ordinal = 0;
        std::vector<std::uint32_t> passedOver;
        ImportEvents events;
        // Decides for each record whether it goes on to be imported. A skipped header is not a
        // loss and is left out of passedOver; a record with a character that could not be
        // converted is noted there.
        events.accept = [&](const std::vector<ImportValue>& values, bool heldNul) {
            // The first line of a spreadsheet's file names the columns.
            if (++ordinal == 1 && header) return false;
            // The mark is a NUL byte; where the reader dropped it (DIF
            // numbers and indicators) only the flag tells.
            static_assert(UnmappedMark == '\0');
            if (heldNul) {
                passedOver.push_back(ordinal);
                return false;
            }
            // One mark in any part of any value rejects the whole record, so that no record is
            // stored with a character missing.
            for (const ImportValue& v : values)
                for (const std::string& part : v.parts)
                    if (part.find(UnmappedMark) != std::string::npos) {
                        passedOver.push_back(ordinal);
                        return false;
                    }
            return true;
        };
        events.record = [&](std::uint32_t, const std::string&) {
            // Also guards the division below.
            if (size == 0) return;
            // Progress goes by bytes because the number of records is not known in advance. It is
            // scaled to thousandths: 750,000 of 3,000,000 bytes give 250. The limit to size keeps
            // the bar from passing its end, and the product is formed in 64 bits.
            const std::uint64_t done = std::min<std::uint64_t>(streams.bytesRead(), size);
            bar.Show(static_cast<std::uint32_t>(done * 1000 / size), 1000);
        };
        // The run is given the count stored in the database as its starting point.
        std::int32_t recordCount = StoredRecordCount(store);
        const ImportOutcome outcome = run.Run(*opened.source, layout, recordCount, events);
        opened.source.reset();
        bar.Done();
        // Held back until the bar is done. The first list gives the place of each bad character,
        // the second the records left out because of it.
        for (const EncodingProblem& p : streams.problems())
            std::fprintf(io_.err, "velltool: %s\n", FormatProblem(shown, p).c_str());
        for (std::uint32_t n : passedOver)
            std::fprintf(io_.err, "velltool: %s: record %u not imported\n", shown.c_str(), n);
        // A negative count is shown as 0.
        const std::int32_t invalid = std::max<std::int32_t>(0, outcome.invalid);
        std::fprintf(io_.out, "%u imported, %d invalid, %zu not imported\n", outcome.imported, invalid,
                     passedOver.size());
        // Records that were valid have been imported all the same; status 1 tells a script that
        // the file did not go in whole or did not pass validation.
        if (!streams.problems().empty() || invalid > 0) return ToolFault;
        return ToolDone;
    }

    // Two paths are the same file when device and inode agree. A path that cannot be examined,
    // such as a destination not yet made, is never the same.
    static bool SameFile(const std::string& a, const std::string& b) {
        struct stat sa, sb;
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    }

    // --help and --version are recognised only as the sole argument; after a command they are
    // unknown options. The first argument is always taken as the command, so options must follow
    // it.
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
            // Takes a value in either form, "--layout=2" or "--layout 2". The second form moves i
            // past the value, so that the loop does not take it for a file name, and it accepts
            // whatever comes next, even a word starting with dashes. An option given twice keeps
            // its last value. False means that no value was found.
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
            } else if (arg == "--header") {
                a.header = true;
            } else if (arg.rfind("--", 0) == 0) {
                return usage("unknown option: " + arg);
            } else {
                a.files.push_back(arg);
            }
        }
        if (a.command == "check" || a.command == "dump") return checkOrDump(a);
        if (a.command == "stats") return stats(a);
        if (a.header && a.command != "import") return usage("--header applies to import only");
        if (a.command == "export") return exportCommand(a);
        if (a.command == "import") {
            if (a.files.size() != 2) return usage("import needs a database and a source file");
            if (!a.format) return usage("import needs --format");
            const int type = FormatType(*a.format);
            if (type < 0) return usage("unknown format: " + *a.format);
            if (a.found) return usage("--found applies to export only");
            // Only these two formats have a first record that can hold column names.
            if (a.header && type != AsciiFormat && type != TollanderFormat)
                return usage("--header applies to asc and td files");
            return exchange(a, type, true);
        }
        return usage("unknown command: " + a.command);
    }

  private:
    HostFileSystem& files_;
    const ToolStreams& io_;
};

}  // namespace

std::string VersionLine(const std::string& program) {
    // ProgramVersion may end in blanks, which are dropped so that the line ends with the version.
    // The empty test comes first because back() needs at least one character.
    std::string version = ProgramVersion;
    while (!version.empty() && version.back() == ' ') version.pop_back();
    return program + " " + version;
}

// The Tool lives for this one call, so nothing carries over between runs in the same process.
int RunVelltool(const std::vector<std::string>& args, HostFileSystem& files, const ToolStreams& io) {
    Tool tool(files, io);
    return tool.run(args);
}

}  // namespace vellumar
