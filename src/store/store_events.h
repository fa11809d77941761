// What the store needs from the user's side: the busy mark, the reporters that
// give up on a command, the disk-full question and soft-fail mode. The shell
// implements this with the real dialogues; tests plug in a fake that records
// or throws. Every reporter either returns (the user chose to continue) or
// unwinds by throwing vellumar::Abort.
#pragma once

#include "platform/source_location.h"
#include <string>

namespace vellumar {

class StoreEvents {
  public:
    virtual ~StoreEvents() = default;

    // The busy mark at row 0, column 79: on when a store operation begins, off when it ends.
    virtual void busy(bool on) = 0;

    // "Error in file (Error code xxxx:xxxx).  To continue, press ◄──┘."
    // Returns when the user continues (Enter/F10); throws Abort on Esc.
    virtual void errorInFile() = 0;

    // "Warning: The file is damaged. ..." with help topic 43; always throws Abort.
    [[noreturn]] virtual void fileDamaged() = 0;

    // "Too many files are open.  Press Esc."; always throws Abort.
    [[noreturn]] virtual void tooManyFiles() = 0;

    // An internal error (a free channel used, a bad channel number freed, a
    // result that exceeds its capacity); always throws Abort.
    [[noreturn]] virtual void internalError(int code) = 0;

    // The same two reports naming the place in the program that called the
    // store (the outermost store operation's call site), from which the
    // message's location code is made. By default the place is dropped.
    virtual void errorInFileAt(const SourceLocation& where) {
        (void)where;
        errorInFile();
    }
    virtual void internalErrorAt(int code, const SourceLocation& where) {
        (void)where;
        internalError(code);
    }

    // The disk is full: asks "Warning: The disk is full.  Press F1 for Help, or
    // ◄──┘ to compress the file." until the user confirms, then shows
    // "(Please wait)". Returns when compression may start.
    virtual void diskFullAskCompress() = 0;
    // Restores the screen cells saved by diskFullAskCompress after a successful compression.
    virtual void diskFullDone() = 0;
    // "The file could not be compressed. ..." with help topic 42; always throws Abort.
    [[noreturn]] virtual void compressFailed() = 0;

    // Soft-fail mode around create and open: while set, a device error that
    // the user cancels makes the call fail instead of unwinding. Returns the
    // previous setting so callers can restore it.
    virtual bool setSoftFail(bool on) = 0;
    // True when a device error was cancelled in soft-fail mode since the last clear.
    virtual bool takeCriticalErrorSeen() = 0;

    // True when a key press is waiting (idle write-back stops at once).
    virtual bool keyWaiting() = 0;

    // Device codes the store reports itself (those of the device-error prompt).
    static constexpr int WriteProtected = 0;  // "Remove the write protect tab."
    static constexpr int WriteFault = 10;     // "PC-DOS error: Write fault."
    // The device-error prompt for a failure the store met: the code's message
    // and "To continue, press ◄──┘.". True when the user asks to retry
    // (Enter), false when he gives up (Esc); it never unwinds itself.
    virtual bool deviceError(int code) = 0;
    // Abandons the current command after the user gave up at deviceError:
    // unwinds to the recovery point (throws Abort, or ends the program when
    // there is none).
    [[noreturn]] virtual void abandon() = 0;
};

}  // namespace vellumar
