/*
 * Turns errors of the store, the devices and the program into prompts on the bottom line, and the
 * user's key into a result. A typical report flushes the store, shows its text with three beeps
 * and waits with idle write-back suspended; then it either returns to the caller or throws. Abort
 * unwinds to the nearest RunWithRecovery, while device errors read the console directly and may
 * instead answer retry or fail. The store's callbacks at the end feed into these same paths.
 */
#include "shell/errors.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/recovery.h"

namespace vellumar {

namespace {

const std::string EnterGlyph = "\x11\xC4\xC4\xD9";  // ◄──┘

constexpr int MemoryErrorCode = 2000;

// Built on the first call and kept, so the returned reference stays valid for later reports.
const std::string& ErrorInFileText() {
    static const std::string text =
        "Error in file (Error code xxxx:xxxx).  To continue, press " + EnterGlyph + ".";
    return text;
}
const char* const InternalErrorText =
    "Internal error (xxxx:xxxx).             Press Esc.  Call Software Support.";
const char* const MemoryText =
    "There is not enough memory in your system to run Vellumar. Press Esc.";
const char* const DamagedText =
    "Warning: The file is damaged.        Press F1 for Help, or Esc to cancel.";
const char* const TooManyFilesText = "Too many files are open.  Press Esc.";
const char* const CompressFailedText =
    "The file could not be compressed.    Press F1 for Help, or Esc to cancel.";
const std::string& DiskFullText() {
    static const std::string text = "Warning: The disk is full.  Press F1 for Help, or " +
                                    EnterGlyph + " to compress the file.";
    return text;
}
const char* const PleaseWait = "(Please wait)";

constexpr int DiskFullTopic = 41;
constexpr int CompressFailedTopic = 42;
constexpr int DamagedTopic = 43;

// Puts the location code in place of the "xxxx:xxxx" of a message.
std::string WithCode(std::string text, const std::string& code) {
    // The placeholder and the codes from LocationCode are both nine characters, so the message
    // keeps its width.
    std::size_t at = text.find("xxxx:xxxx");
    if (at != std::string::npos) text.replace(at, 9, code);
    return text;
}

// Suspends the key reader's idle write-back while a report waits for keys, so
// that a failing write cannot report again from inside the report.
class IdleSuspended {
  public:
    explicit IdleSuspended(KeyReader& keys) : keys_(keys), saved_(std::move(keys.idle)) {
        // A moved-from std::function has an unspecified value, so the hook is emptied explicitly.
        // The destructor puts it back on an abort too, and a nested suspension merely saves and
        // restores an empty hook.
        keys_.idle = nullptr;
    }
    ~IdleSuspended() { keys_.idle = std::move(saved_); }
    IdleSuspended(const IdleSuspended&) = delete;
    IdleSuspended& operator=(const IdleSuspended&) = delete;

  private:
    KeyReader& keys_;
    std::function<void(bool&)> saved_;
};

}  // namespace

std::string LocationCode(const SourceLocation& where) {
    // FNV-1a over the file's base name, the function and the line: stable for
    // a place in the program, independent of the build directory.
    std::uint32_t h = 2166136261u;
    auto mix = [&h](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            // Unsigned 32-bit arithmetic wraps here, which the hash relies on.
            h *= 16777619u;
        }
    };
    std::string_view file = where.file_name();
    std::size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    mix(file);
    mix(where.function_name());
    mix(std::to_string(where.line()));
    // Four digits, a colon, four digits and the terminating null fill the ten bytes exactly; a
    // hash of 0x0012ABCD gives "0012:ABCD".
    char buf[10];
    std::snprintf(buf, sizeof buf, "%04X:%04X", static_cast<unsigned>(h >> 16),
                  static_cast<unsigned>(h & 0xFFFF));
    return buf;
}

std::string DeviceMessage(int code) {
    static const std::array<const char*, 14> messages = {
        "The printer is not responding.",
        "Remove the write protect tab.",
        "Unknown disk unit.",
        "Drive is not ready.  Close its door.",
        "PC-DOS error: Unknown command.",
        "Data Error.  The media is defective.",
        "PC-DOS error: Bad request length.",
        "PC-DOS error: Invalid Seek.",
        "Unknown media type.  Try another disk.",
        "Sector not found.  Media is defective.",
        "The printer is out of paper.",
        "PC-DOS error: Write fault.",
        "PC-DOS error: Read fault.",
        "PC-DOS error: General disk failure.",
    };
    // Codes run from -1 to 12 and are shifted by one to index the table: -1 picks the first text,
    // 10 picks "Write fault." at index 11. A code outside the range is shown as a general disk
    // failure.
    if (code < -1 || code > 12) code = 12;
    std::string text = messages[static_cast<std::size_t>(code + 1)];
    // Padding to 40 characters makes the key hint that Ask appends start at the same place for
    // every message.
    text.resize(40, ' ');
    return text;
}

// ---- Recovery points and reporters ----

bool ErrorReporting::RunWithRecovery(const std::function<void()>& activity) {
    // Counts the active recovery points, nested ones included. The destructor lowers the count
    // however the activity ends, also for exceptions other than Abort, which pass through.
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } depth(depth_);
    try {
        activity();
        return true;
    } catch (const Abort&) {
        return false;
    }
}

// Never returns. With no recovery point active nothing here would catch Abort, so ProgramExit with
// status 1 is thrown instead.
void ErrorReporting::AbortToRecovery() {
    if (depth_ == 0) throw ProgramExit{1};
    throw Abort{};
}

// A write that fails during the flush may report through these same methods; flushing_ stops that
// report from starting a second flush. Clear resets the flag even when the flush throws, in which
// case the caller's own message is not reached.
void ErrorReporting::flushFirst() {
    if (flushing_ || !flushStore) return;
    flushing_ = true;
    struct Clear {
        bool& f;
        ~Clear() { f = false; }
    } clear{flushing_};
    flushStore();
}

void ErrorReporting::announce(std::string_view text) {
    menus_.ShowPrompt(text);
    for (int i = 0; i < 3; ++i) screen_.Beep();
}

void ErrorReporting::waitForEsc() {
    IdleSuspended idle(keys_);
    while (keys_.GetKey() != key::Esc) {
    }
}

// The location of a running operation, set by LocationScope, takes precedence over the place that
// noticed the error.
std::string ErrorReporting::codeFor(const SourceLocation& where) const {
    return LocationCode(operationLocation ? *operationLocation : where);
}

// Returns only if the file is fine or the user presses Enter or F10, so callers carry on past the
// error in that case. Esc unwinds and leaves the message on row 24.
void ErrorReporting::CheckFile(bool ok, SourceLocation where) {
    if (ok) return;
    flushFirst();
    // Saved after the flush, so that the row is put back as the flush left it.
    SavedRect row24 = screen_.SaveRect(24, 0, 24, Console::Cols - 1);
    announce(WithCode(ErrorInFileText(), codeFor(where)));
    int k;
    {
        IdleSuspended idle(keys_);
        do {
            k = keys_.GetKey();
        } while (k != key::Enter && k != key::F10 && k != key::Esc);
    }
    if (k == key::Esc) AbortToRecovery();
    screen_.RestoreRect(row24);
}

// Never returns: once Esc is pressed, AbortToRecovery throws.
void ErrorReporting::FatalMessage(std::string_view text) {
    flushFirst();
    announce(text);
    waitForEsc();
    AbortToRecovery();
}

void ErrorReporting::InternalError(int code, SourceLocation where) {
    flushFirst();
    announce(code == MemoryErrorCode ? std::string(MemoryText)
                                     : WithCode(InternalErrorText, codeFor(where)));
    waitForEsc();
    AbortToRecovery();
}

// Only the outermost scope sets the location, and only that one clears it. Nested operations
// therefore report the code of the operation that began first.
LocationScope::LocationScope(ErrorReporting& errors, SourceLocation where)
    : errors_(errors), outermost_(!errors.operationLocation) {
    if (outermost_) errors_.operationLocation = where;
}

LocationScope::~LocationScope() {
    if (outermost_) errors_.operationLocation.reset();
}

// ---- Device errors ----

DeviceErrorAnswer DevicePrompt::onDeviceError(int code) {
    // Once the user has cancelled in soft mode, further device errors fail without asking until
    // CriticalErrorSeen is cleared, so one print command does not prompt again and again.
    if (SoftFailMode && CriticalErrorSeen) return DeviceErrorAnswer::Fail;
    if (Ask(code)) return DeviceErrorAnswer::Retry;
    if (SoftFailMode) {
        CriticalErrorSeen = true;
        SavedRect row24 = screen_.SaveRect(24, 0, 24, Console::Cols - 1);
        menus_.ShowPrompt(PleaseWait);
        screen_.RestoreRect(row24);
        return DeviceErrorAnswer::Fail;
    }
    // Outside soft mode a cancel throws, so no answer is returned on this path.
    errors_.AbortToRecovery();
}

// True means try again, false means Esc. It changes neither SoftFailMode nor CriticalErrorSeen;
// what a cancel leads to is left to the caller.
bool DevicePrompt::Ask(int code) {
    SavedRect row24 = screen_.SaveRect(24, 0, 24, Console::Cols - 1);
    std::string text = DeviceMessage(code);
    text += SoftFailMode ? "Press " + EnterGlyph + ".  To cancel, press Esc."
                         : "To continue, press " + EnterGlyph + ".";
    menus_.ShowPrompt(text);
    for (int i = 0; i < 3; ++i) screen_.Beep();

    // Straight from the keyboard: no help, no idle write-back.
    screen_.SetCursorShape(0);
    for (;;) {
        console_.present();
        KeyEvent e = console_.readKey();
        if (e.scan == key::ScanGreyPlus || e.ch == key::Enter) {
            screen_.RestoreRect(row24);
            return true;
        }
        if (e.ch == key::Esc) break;
    }
    screen_.RestoreRect(row24);
    return false;
}

// ---- Store events ----

void ShellStoreEvents::busy(bool on) {
    // Column 79 lies just right of the seven cells that SaveTopRight keeps, so the mark and the
    // page indicator do not overwrite each other.
    screen_.PutText(Screen::FrameAttr, 0, 79, on ? "\x07" : " ");
}

void ShellStoreEvents::errorInFile() {
    errors_.CheckFile(false);
}

void ShellStoreEvents::errorInFileAt(const SourceLocation& where) {
    errors_.CheckFile(false, where);
}

void ShellStoreEvents::internalErrorAt(int code, const SourceLocation& where) {
    errors_.InternalError(code, where);
}

void ShellStoreEvents::fileDamaged() {
    // Set before the message, because F1 is offered while FatalMessage waits.
    keys_.SetHelpTopic(DamagedTopic);
    errors_.FatalMessage(DamagedText);
}

void ShellStoreEvents::tooManyFiles() {
    errors_.FatalMessage(TooManyFilesText);
}

void ShellStoreEvents::internalError(int code) {
    errors_.InternalError(code);
}

// First half of a pair with diskFullDone: the saved cells and help topic stay in members while the
// file is compressed, so a second call before diskFullDone would overwrite them. Esc is not
// accepted; a key other than Enter or F10 beeps and shows the prompt again.
void ShellStoreEvents::diskFullAskCompress() {
    diskFullBottom_ = screen_.SaveRect(23, 0, 24, Console::Cols - 1);
    diskFullTopLeft_ = screen_.SaveRect(0, 0, 0, 29);
    diskFullTopic_ = keys_.HelpTopic;
    keys_.SetHelpTopic(DiskFullTopic);
    {
        IdleSuspended idle(keys_);
        int k;
        do {
            for (int i = 0; i < 3; ++i) screen_.Beep();
            menus_.ShowPrompt(DiskFullText());
            k = keys_.GetKey();
        } while (k != key::Enter && k != key::F10);
    }
    menus_.ShowPrompt(PleaseWait);
}

void ShellStoreEvents::diskFullDone() {
    screen_.RestoreRect(diskFullBottom_);
    screen_.RestoreRect(diskFullTopLeft_);
    keys_.HelpTopic = diskFullTopic_;
}

void ShellStoreEvents::compressFailed() {
    keys_.SetHelpTopic(CompressFailedTopic);
    errors_.FatalMessage(CompressFailedText);
}

// Hands back the previous mode so that the caller can restore it afterwards.
bool ShellStoreEvents::setSoftFail(bool on) {
    bool previous = device_.SoftFailMode;
    device_.SoftFailMode = on;
    return previous;
}

// Reading clears the flag, so that the next device error in soft mode is asked about again.
bool ShellStoreEvents::takeCriticalErrorSeen() {
    bool seen = device_.CriticalErrorSeen;
    device_.CriticalErrorSeen = false;
    return seen;
}

bool ShellStoreEvents::keyWaiting() {
    return console_.keyWaiting();
}

// Goes straight to the prompt, so a cancel comes back as false instead of aborting; abandon is the
// separate call that unwinds.
bool ShellStoreEvents::deviceError(int code) {
    return device_.Ask(code);
}

void ShellStoreEvents::abandon() {
    errors_.AbortToRecovery();
}

}  // namespace vellumar
