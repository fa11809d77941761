#include "shell/application.h"

#include <algorithm>
#include <array>
#include <thread>

#include "browse/browse_loop.h"
#include "shell/startup.h"
#include "screen/text_utils.h"
#include "store/catalogue.h"

namespace vellumar {

namespace {

std::unique_ptr<StreamFiles> StreamFilesFor(FileSystem& files) {
    if (auto* host = dynamic_cast<HostFileSystem*>(&files))
        return std::make_unique<HostStreamFiles>(*host);
    return std::make_unique<MemoryStreamFiles>();
}

constexpr int FileNameTopic = 1;
constexpr int NameRow = 21;
constexpr int NameColumn = 53;
constexpr std::uint8_t NameAttr = 11;
const char* const DefaultExtension = ".db";
// Shown once browsing begins when opening undid changes a stop left unfinished.
const char* const RolledBackMessage =
    "The last changes were not finished; the file was returned to its last saved state.";

// The part of a bare file name between its drive prefix and its first ".".
bool HasFilePart(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    return !name.empty() && name.front() != '.';
}

// Soft-fail mode for the length of one printer call.
struct SoftFail {
    explicit SoftFail(DevicePrompt& p) : prompt(p), was(p.SoftFailMode), seen(p.CriticalErrorSeen) {
        prompt.SoftFailMode = true;
        prompt.CriticalErrorSeen = false;
    }
    ~SoftFail() {
        prompt.SoftFailMode = was;
        prompt.CriticalErrorSeen = seen;
    }
    DevicePrompt& prompt;
    bool was;
    bool seen;
};

}  // namespace

bool PromptedPrinter::open(const std::string& device) {
    SoftFail soft(prompt_);
    return device_.open(device);
}

bool PromptedPrinter::write(const std::string& bytes) {
    SoftFail soft(prompt_);
    return device_.write(bytes);
}

Application::Application(std::unique_ptr<Console> console, std::unique_ptr<FileSystem> files,
                         int cacheBuffers)
    : console_(std::move(console)),
      files_(std::move(files)),
      screen_(*console_),
      keys_(*console_, screen_),
      menus_(*console_, screen_, keys_),
      errors_(*console_, screen_, keys_, menus_),
      device_(*console_, screen_, menus_, errors_),
      events_(*console_, screen_, keys_, menus_, errors_, device_),
      store_(std::make_unique<KeyedStore>(*files_, events_, cacheBuffers)),
      help_(screen_, keys_, *files_, errors_, device_),
      list_(screen_, keys_),
      selector_(screen_, keys_, menus_, list_, *files_, *store_, names_),
      checker_(*store_, events_),
      rules_(*store_, events_, screen_, keys_, menus_, checker_),
      streams_(StreamFilesFor(*files_)),
      printer_(device_),
      outputCommands_(*files_, *streams_, names_, list_, printer_, &selector_),
      findCommands_(&outputCommands_),
      validationCommands_(rules_, checker_, &findCommands_),
      recordCommands_(checker_, &validationCommands_),
      exchange_(*files_, *streams_, names_, list_, selector_, checker_) {
    recordCommands_.importFromFile = [this](Browse& b) { return exchange_.ImportFromFile(b); };
    outputCommands_.exportRecords = [this](Browse& b) { return exchange_.ExportRecordsScreen(b); };
    exchange_.storeMessage = [](int error) { return SelectionMessage(error); };
    list_.checkFile = [this](bool ok) { errors_.CheckFile(ok); };
    files_->setDeviceErrorHandler(&device_);
    keys_.showHelp = [this] { help_.ShowHelp(); };
    keys_.idle = [this](bool& keyWaiting) { store_->StoreIdleFlush(keyWaiting); };
    errors_.flushStore = [this] { store_->StoreFlushAll(); };
    store_->SetCacheOnlyKeys(MayStayInMemory);
}

Application::~Application() {
    files_->setDeviceErrorHandler(nullptr);
}

int Application::Run(std::string_view commandLineName) {
    screen_.ScreenInit();
    haveStartDirectory_ = files_->currentDirectory(files_->currentDrive(), startDirectory_);
    ShowTitleScreen(screen_);

    databaseName_ = Trim(commandLineName);
    commandLineName_ = !databaseName_.empty();
    if (commandLineName_) {
        state_ = SelectState::NameFromCommandLine;
    } else {
        menus_.ShowMessage(PromptMessage());
        state_ = SelectState::AskName;
    }
    while (state_ != SelectState::Quit) selectionPass();
    exitProgram();
    return 0;
}

void Application::selectionPass() {
    store_->ChannelsReset();
    keys_.SetHelpTopic(FileNameTopic);
    databaseName_ = Trim(databaseName_);
    screen_.PutText(NameAttr, NameRow, NameColumn, databaseName_);

    const bool fromCommandLine = state_ == SelectState::NameFromCommandLine;
    if (fromCommandLine) {
        screen_.PutText(Screen::WorkAttr, NameRow, NameColumn, databaseName_);
    } else {
        bool accepted = true;
        // An abort out of the field leaves the name typed so far as confirmed.
        const bool ended = errors_.RunWithRecovery([&] {
            accepted = FilePrompt(menus_, NameRow, NameColumn, PromptMessage(), DefaultExtension,
                                  false, databaseName_, &selector_);
        });
        if (ended && !accepted) {
            state_ = SelectState::Quit;
            return;
        }
    }
    state_ = SelectState::AskName;
    databaseName_ = Trim(databaseName_);

    int storeError = 0;
    bool opened = false;
    errors_.RunWithRecovery([&] {
        // A name from the command line is taken whole, however long its path
        // or its file name; a typed one fits the 14-character field.
        const std::size_t max = fromCommandLine
                                    ? std::max<std::size_t>(FileFieldWidth, databaseName_.size())
                                    : FileFieldWidth;
        std::string bare;
        if (!SplitPath(names_, *files_, max, databaseName_, bare)) {
            storeError = 8;
            return;
        }
        databaseFileName_ = AddDefaultExtension(
            fromCommandLine ? std::max<std::size_t>(FileFieldWidth, bare.size() + 3)
                            : FileFieldWidth,
            bare, DefaultExtension);
        if (!HasFilePart(databaseFileName_)) {
            storeError = StoreInvalidName;
            return;
        }
        opened = openOrCreate(storeError);
        // Known while the name still leads to it: print, export and import refuse it.
        exchange_.openDatabase = opened ? streams_->identity(databaseFileName_) : std::string();
        outputCommands_.databaseIdentity = exchange_.openDatabase;
    });
    // The directory a typed path entered is left again after every attempt,
    // so the next name is taken from where the program started.
    RestoreDirectory(names_, *files_);

    if (opened) {
        const bool rolledBack = store_->StoreRolledBack();
        state_ = SelectState::Opened;
        menus_.ShowMessage("");
        AnimateLogo(screen_, [this] {
            console_->present();
            if (logoPause.count() > 0) std::this_thread::sleep_for(logoPause);
        });
        // Browsing ends when the user confirms closing, or through an abort out
        // of the browse loop; either way the file is written back and closed.
        errors_.RunWithRecovery([&] {
            Browse browse(*store_, events_, screen_, menus_, keys_, &recordCommands_);
            if (rolledBack) browse.OpeningMessage = RolledBackMessage;
            browse.runWithRecovery = [this](const std::function<void()>& f) {
                return errors_.RunWithRecovery(f);
            };
            // The checks reach this browse's screen; the hooks go with it.
            BindValidationHooks(checker_, browse);
            struct Unbind {
                ValidationChecker& checker;
                ~Unbind() { checker.hooks = {}; }
            } unbind{checker_};
            browse.BrowseFile();
        });
        // Closing writes back every dirty block and commits the file; blocks
        // that cannot be written are reported there until the user gives up.
        closeDatabase();
        ShowTitleScreen(screen_);
        menus_.ShowMessage(PromptMessage());
        state_ = SelectState::AskName;
    } else {
        closeDatabase();
        menus_.ShowMessage(SelectionMessage(storeError));
    }
    // A command-line name too long for the field is not offered again.
    if (fromCommandLine && databaseName_.size() > static_cast<std::size_t>(FileFieldWidth))
        databaseName_.clear();
}

bool Application::emptyFile(const std::string& name) {
    FileStatus status = FileStatus::Ok;
    const bool exists = files_->fileExists(name, status);
    return !exists && status == FileStatus::Ok;
}

bool Application::lockDatabase() {
    LockStatus status = LockStatus::Unavailable;
    databaseLock_.reset();  // a lock of an earlier attempt would stand in its own way
    databaseLock_ = files_->lockFile(databaseFileName_, status);
    // A host that cannot lock (or a file not there yet) does not keep the
    // user from the file; only a lock held elsewhere does.
    return status != LockStatus::Busy;
}

void Application::closeDatabase() {
    if (store_->ChannelOpen(DatabaseChannel)) store_->StoreClose(DatabaseChannel);
    databaseLock_.reset();
}

bool Application::openOrCreate(int& storeError) {
    auto open = [&](int& error) {
        if (!lockDatabase()) {
            error = StoreInUse;
            return false;
        }
        const bool ok = OpenDatabase(*store_, DatabaseChannel, databaseFileName_);
        error = ok ? int{StoreOk} : int{store_->StoreErrorCode()};
        // An empty file holds nothing to lose: it is offered for creation
        // like a missing one.
        if (!ok && error == StoreNotAStore && emptyFile(databaseFileName_)) error = StoreNotFound;
        return ok;
    };
    int error = StoreOk;
    bool ok = open(error);
    if (!ok && error == StoreNotFound) {
        if (menus_.Confirm(CreateQuestion())) {
            ok = open(error);
            if (!ok && error == StoreNotFound) {
                ok = CreateDatabase(*store_, DatabaseChannel, databaseFileName_);
                error = ok ? int{StoreOk} : int{store_->StoreErrorCode()};
                if (ok && !lockDatabase()) {
                    ok = false;
                    error = StoreInUse;
                }
            }
        } else {
            error = StoreOk;
        }
    }
    // A file whose creator version is refused stays open: the user may take
    // it as it is.
    if (!ok && error == StoreOldVersion && store_->ChannelOpen(DatabaseChannel) &&
        menus_.Confirm(Version1Question())) {
        ok = true;
    }
    // A file without the origin setting was made by another program.
    if (ok && !HasOriginSetting(*store_, DatabaseChannel)) {
        if (menus_.Confirm(ConvertQuestion())) {
            MarkConvertedFile(*store_, DatabaseChannel);
        } else {
            ok = false;
            error = StoreOk;
        }
    }
    if (ok) StampVersion(*store_, DatabaseChannel);
    storeError = ok ? StoreOk : error;
    return ok;
}

void Application::exitProgram() {
    if (haveStartDirectory_)
        files_->changeDirectory(std::string(1, files_->currentDrive()) + ":\\" + startDirectory_);
    screen_.ClearRows(0, 24, Screen::WorkAttr);
    screen_.SetCursor(0, 0);
    screen_.SetCursorShape(1);
    screen_.ScreenRestore();
}

void Application::WriteBack() {
    closeDatabase();
}

bool Application::ChangesLost() const {
    return store_->StoreWritesLost();
}

}  // namespace vellumar
