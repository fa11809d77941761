// The test double of StoreEvents: it records every report the store makes
// and, where the interface says a report unwinds, throws Abort. "Error in
// file" lets the command go on unless abortOnErrorInFile is set; the disk-full
// question is answered "compress".
#pragma once

#include <functional>
#include <vector>

#include "platform/recovery.h"
#include "platform/source_location.h"
#include "store/store_events.h"

namespace vellumar::testing {

class RecordingEvents : public StoreEvents {
  public:
    int busyOn = 0, busyOff = 0;
    bool busyNow = false;
    int fileErrors = 0, damaged = 0, tooMany = 0, internalErrors = 0, lastInternal = 0;
    int askCompress = 0, compressDone = 0, compressFailures = 0;
    bool abortOnErrorInFile = false;
    std::vector<SourceLocation> sites;  // the places named by located reports
    bool soft = false;                  // soft-fail mode as last set
    bool critical = false;              // what takeCriticalErrorSeen answers next
    int keyAfterPolls = -1;             // keyWaiting turns true after this many polls; -1 never
    int polls = 0;
    std::vector<int> deviceErrors;      // codes of the device prompts shown
    int retries = 0;                    // deviceError answers "retry" this many times, then Esc
    std::function<void()> onDeviceError;  // runs at each prompt, before it is answered
    int abandoned = 0;

    void busy(bool on) override {
        (on ? busyOn : busyOff)++;
        busyNow = on;
    }
    void errorInFile() override {
        ++fileErrors;
        if (abortOnErrorInFile) throw Abort{};
    }
    void errorInFileAt(const SourceLocation& where) override {
        sites.push_back(where);
        errorInFile();
    }
    void internalErrorAt(int code, const SourceLocation& where) override {
        sites.push_back(where);
        internalError(code);
    }
    [[noreturn]] void fileDamaged() override {
        ++damaged;
        throw Abort{};
    }
    [[noreturn]] void tooManyFiles() override {
        ++tooMany;
        throw Abort{};
    }
    [[noreturn]] void internalError(int code) override {
        ++internalErrors;
        lastInternal = code;
        throw Abort{};
    }
    void diskFullAskCompress() override { ++askCompress; }
    void diskFullDone() override { ++compressDone; }
    [[noreturn]] void compressFailed() override {
        ++compressFailures;
        throw Abort{};
    }
    bool setSoftFail(bool on) override {
        const bool previous = soft;
        soft = on;
        return previous;
    }
    bool takeCriticalErrorSeen() override {
        const bool seen = critical;
        critical = false;
        return seen;
    }
    bool keyWaiting() override { return keyAfterPolls >= 0 && ++polls > keyAfterPolls; }
    bool deviceError(int code) override {
        deviceErrors.push_back(code);
        if (onDeviceError) onDeviceError();
        if (retries > 0) {
            --retries;
            return true;
        }
        return false;
    }
    [[noreturn]] void abandon() override {
        ++abandoned;
        throw Abort{};
    }
};

}  // namespace vellumar::testing
