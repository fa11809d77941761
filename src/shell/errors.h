// Error reporting (ERRORS): recovery points, the three reporters through which
// a command gives up (CheckFile, FatalMessage, InternalError), the prompt for
// device errors with its soft-fail mode, and the store's user-side events.
//
// A recovery point is the try/catch of the activity that sets it
// (RunWithRecovery); AbortToRecovery unwinds to the innermost one by throwing
// vellumar::Abort, or ends the program (ProgramExit) when none is set. Every
// reporter first writes back the store (the flush hook), shows its line on
// row 24, beeps three times and waits for the user.
#pragma once

#include <functional>
#include <optional>
#include "platform/source_location.h"
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/files.h"
#include "screen/screen.h"
#include "screen/text_utils.h"
#include "store/store_events.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar {

// The place a message names: two groups of four upper-case hexadecimal
// digits ("1A2B:3C4D") derived from the call site, the same for every report
// from that place.
std::string LocationCode(const SourceLocation& where);

// The device messages by code (-1 printer, 0 to 12 disks), each padded with
// blanks to 40 characters; an unknown code gives the general disk failure.
std::string DeviceMessage(int code);

class ErrorReporting : public InternalErrorReporter {
  public:
    ErrorReporting(Console& console, Screen& screen, KeyReader& keys, Menus& menus)
        : console_(console), screen_(screen), keys_(keys), menus_(menus) {}

    // Writes back every store buffer; set once the store exists. The reporters
    // call it first (never re-entered from a report made while it runs).
    std::function<void()> flushStore;

    // Runs the activity under a recovery point: true when it ended normally,
    // false when an abort unwound to this point.
    bool RunWithRecovery(const std::function<void()>& activity);
    // Number of recovery points currently set.
    int RecoveryDepth() const { return depth_; }
    // Unwinds to the innermost recovery point (Abort), or ends the program
    // (ProgramExit with status 1) when there is none.
    [[noreturn]] void AbortToRecovery();

    // Nothing when ok. Otherwise "Error in file (Error code xxxx:xxxx).  To
    // continue, press ◄──┘." on row 24 until Enter, F10 or Esc: Enter and F10
    // put row 24 back and return, Esc aborts to the recovery point.
    void CheckFile(bool ok, SourceLocation where = SourceLocation::current());
    // Shows the text on row 24 until Esc (F1 shows help), then aborts.
    [[noreturn]] void FatalMessage(std::string_view text);
    // Code 2000: the not-enough-memory message; any other code "Internal error
    // (xxxx:xxxx).             Press Esc.  Call Software Support.". Waits for
    // Esc, then aborts.
    [[noreturn]] void InternalError(int code,
                                    SourceLocation where = SourceLocation::current());
    // The InternalErrorReporter form used by the text utilities.
    void internalError(int code) override { InternalError(code); }

    // The location code the next report shows instead of its own call site;
    // set by whoever knows the outermost operation (see LocationScope).
    std::optional<SourceLocation> operationLocation;

  private:
    friend class ShellStoreEvents;
    void flushFirst();
    void announce(std::string_view text);  // prompt on row 24 and three beeps
    void waitForEsc();
    std::string codeFor(const SourceLocation& where) const;

    Console& console_;
    Screen& screen_;
    KeyReader& keys_;
    Menus& menus_;
    int depth_ = 0;
    bool flushing_ = false;
};

// Records the place of the outermost operation for the location code of any
// report made while it runs; inner scopes leave the outer place in force.
class LocationScope {
  public:
    explicit LocationScope(ErrorReporting& errors,
                           SourceLocation where = SourceLocation::current());
    ~LocationScope();
    LocationScope(const LocationScope&) = delete;
    LocationScope& operator=(const LocationScope&) = delete;

  private:
    ErrorReporting& errors_;
    bool outermost_;
};

// The prompt the file system calls for every device error. Outside soft-fail
// mode Esc aborts the command; in soft-fail mode Esc makes the failing call
// fail and sets CriticalErrorSeen, after which further errors fail at once
// without asking until the flag is taken.
class DevicePrompt : public DeviceErrorHandler {
  public:
    DevicePrompt(Console& console, Screen& screen, Menus& menus, ErrorReporting& errors)
        : console_(console), screen_(screen), menus_(menus), errors_(errors) {}

    DeviceErrorAnswer onDeviceError(int code) override;
    // The prompt alone: true for Enter (retry), false for Esc; it neither
    // fails a call nor aborts.
    bool Ask(int code);

    bool SoftFailMode = false;
    bool CriticalErrorSeen = false;

  private:
    Console& console_;
    Screen& screen_;
    Menus& menus_;
    ErrorReporting& errors_;
};

// The store's events with the real dialogues: the busy mark, the reporters,
// the disk-full question and soft-fail mode.
class ShellStoreEvents : public StoreEvents {
  public:
    ShellStoreEvents(Console& console, Screen& screen, KeyReader& keys, Menus& menus,
                     ErrorReporting& errors, DevicePrompt& device)
        : console_(console),
          screen_(screen),
          keys_(keys),
          menus_(menus),
          errors_(errors),
          device_(device) {}

    void busy(bool on) override;
    void errorInFile() override;
    // The location code names the store's caller (unless a LocationScope is in force).
    void errorInFileAt(const SourceLocation& where) override;
    [[noreturn]] void internalErrorAt(int code, const SourceLocation& where) override;
    [[noreturn]] void fileDamaged() override;
    [[noreturn]] void tooManyFiles() override;
    [[noreturn]] void internalError(int code) override;
    void diskFullAskCompress() override;
    void diskFullDone() override;
    [[noreturn]] void compressFailed() override;
    bool setSoftFail(bool on) override;
    bool takeCriticalErrorSeen() override;
    bool keyWaiting() override;
    // The device-error prompt for a failure the store met; true to retry.
    bool deviceError(int code) override;
    [[noreturn]] void abandon() override;

  private:
    Console& console_;
    Screen& screen_;
    KeyReader& keys_;
    Menus& menus_;
    ErrorReporting& errors_;
    DevicePrompt& device_;
    SavedRect diskFullBottom_;
    SavedRect diskFullTopLeft_;
    int diskFullTopic_ = 0;
};

}  // namespace vellumar
