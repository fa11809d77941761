// The program (VELLUMAR): one application context that owns the console, the
// file system, the screen services, the key reader and menus, the error
// reporting, the help viewer and the keyed store, wires them together, and
// runs start-up and the database-selection loop.
//
// Start-up draws the title screen and asks for a database file name (or takes
// the one from the command line once), opens the file, or creates it after
// asking, and closes it again; Esc at the name ends the run, restoring the
// screen and the start directory. An opened database is browsed with the
// record commands, the field editor and the validation commands wired in, all
// sharing one validation checker. Every test can build a fresh Application.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "browse/find_command.h"
#include "browse/record_commands.h"
#include "browse/validation_commands.h"
#include "output/output_commands.h"
#include "exchange/exchange_screens.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/stream_files.h"
#include "shell/errors.h"
#include "shell/help.h"
#include "screen/screen.h"
#include "shell/startup.h"
#include "store/keyed_store.h"
#include "ui/file_names.h"
#include "ui/file_selector.h"
#include "ui/key_reader.h"
#include "ui/menus.h"
#include "ui/selection_list.h"
#include "validation/rule_editor.h"
#include "validation/rule_checker.h"

namespace vellumar {

// The printer devices as printing reaches them: a device error (no target,
// a command that cannot start, a failed write) is asked about with the
// device-error prompt in its soft form, so that Esc there fails the print
// command with its own message instead of abandoning it.
class PromptedPrinter : public PrinterDevice {
  public:
    explicit PromptedPrinter(DevicePrompt& prompt) : prompt_(prompt), device_(&prompt) {}
    bool open(const std::string& device) override;
    bool write(const std::string& bytes) override;
    bool close() override { return device_.close(); }

  private:
    DevicePrompt& prompt_;
    HostPrinterDevice device_;
};

class Application {
  public:
    Application(std::unique_ptr<Console> console, std::unique_ptr<FileSystem> files,
                int cacheBuffers = KeyedStore::DefaultBuffers);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs start-up and the selection loop. commandLineName, when not empty,
    // names the database to open without asking (a path of any length).
    // Returns the exit status (0). Exceptions of the console (ScriptEnded)
    // and ProgramExit pass through; the caller then calls WriteBack.
    int Run(std::string_view commandLineName);

    // Writes every dirty block back and closes the open database, if any.
    // Safe to call at any moment between keys (end of a script, SIGTERM).
    void WriteBack();
    // True when blocks of a database could not be written (the user gave up
    // at "PC-DOS error: Write fault.", or the program ended while they were
    // still waiting); the program then says so and ends with status 1.
    bool ChangesLost() const;

    Console& console() { return *console_; }
    FileSystem& files() { return *files_; }
    Screen& screen() { return screen_; }
    KeyReader& keys() { return keys_; }
    Menus& menus() { return menus_; }
    ErrorReporting& errors() { return errors_; }
    DevicePrompt& device() { return device_; }
    KeyedStore& store() { return *store_; }
    HelpViewer& help() { return help_; }
    SelectionList& list() { return list_; }
    FileSelector& selector() { return selector_; }
    ExchangeScreens& exchange() { return exchange_; }
    // The browse menu's Output entry. Its exportRecords hook is the
    // "Export records" entry of the Output Records menu.
    OutputCommands& output() { return outputCommands_; }

    // What the logo animation waits between its steps (none by default; the
    // terminal program sets a visible pause).
    std::chrono::milliseconds logoPause{0};

    // The selection loop's state, readable by tests.
    const std::string& DatabaseName() const { return databaseName_; }
    const std::string& DatabaseFileName() const { return databaseFileName_; }

  private:
    void selectionPass();
    // Opens (or, after asking, creates) databaseFileName_ on channel 1.
    bool openOrCreate(int& storeError);
    // Takes the lock on databaseFileName_; false when another process holds it.
    bool lockDatabase();
    // Writes back and closes channel 1 when it is open, and gives the lock up.
    void closeDatabase();
    bool emptyFile(const std::string& name);
    void exitProgram();

    std::unique_ptr<Console> console_;
    std::unique_ptr<FileSystem> files_;
    Screen screen_;
    KeyReader keys_;
    Menus menus_;
    ErrorReporting errors_;
    DevicePrompt device_;
    ShellStoreEvents events_;
    std::unique_ptr<KeyedStore> store_;
    HelpViewer help_;
    FileNameState names_;
    SelectionList list_;
    FileSelector selector_;
    // The commands of the browse loop; the checker is shared by the field
    // editor, the record commands and Override.
    ValidationChecker checker_;
    ValidationRules rules_;
    // Print, export and import files: text files through the host's names
    // (in memory when the file system is not the host's).
    std::unique_ptr<StreamFiles> streams_;
    // The Output entry, last in the chain of browse commands.
    PromptedPrinter printer_;
    OutputCommands outputCommands_;
    FindCommands findCommands_;
    ValidationCommands validationCommands_;
    RecordCommands recordCommands_;
    // Export and import: the screens over the runs.
    ExchangeScreens exchange_;

    SelectState state_ = SelectState::AskName;
    std::string databaseName_;
    std::string databaseFileName_;
    // The advisory lock on the open database, so that batch tools keep away
    // from it while it is browsed.
    std::unique_ptr<FileLock> databaseLock_;
    bool commandLineName_ = false;
    std::string startDirectory_;
    bool haveStartDirectory_ = false;
};

}  // namespace vellumar
