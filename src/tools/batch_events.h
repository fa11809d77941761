// The store's user side for batch runs: no screen and no keyboard. Every
// report that would ask the user gives up on the run instead (throws Abort)
// and remembers why, so that the tool can print one line and end with an
// error status. A full disk is answered with compression, as the program
// does; a device error is answered with Fail.
#pragma once

#include <string>

#include "platform/files.h"
#include "store/store_events.h"

namespace vellumar {

enum class BatchFault { None, Damaged, DiskFull, DeviceError, TooManyFiles, Internal };

class BatchEvents : public StoreEvents, public DeviceErrorHandler {
  public:
    void busy(bool) override {}
    void errorInFile() override;
    [[noreturn]] void fileDamaged() override;
    [[noreturn]] void tooManyFiles() override;
    [[noreturn]] void internalError(int code) override;
    void diskFullAskCompress() override {}
    void diskFullDone() override {}
    [[noreturn]] void compressFailed() override;
    bool setSoftFail(bool on) override;
    bool takeCriticalErrorSeen() override;
    bool keyWaiting() override { return false; }

    DeviceErrorAnswer onDeviceError(int code) override;
    // A write fault or write protection the store met: no retry; the run
    // then gives up (abandon) with the device error as its fault.
    bool deviceError(int code) override;
    [[noreturn]] void abandon() override;

    // The first fault met (a device error wins over what the store made of it).
    BatchFault fault() const { return deviceError_ ? BatchFault::DeviceError : fault_; }
    // What went wrong, for "velltool: FILE: ...": "the file is damaged", ...
    std::string FaultText() const;
    // Forgets the fault (a new run begins).
    void Clear();

  private:
    [[noreturn]] void giveUp(BatchFault fault);

    BatchFault fault_ = BatchFault::None;
    bool deviceError_ = false;
    int deviceCode_ = 0;
    int internalCode_ = 0;
    bool softFail_ = false;
    bool criticalSeen_ = false;
};

}  // namespace vellumar
