/*
 * Turns the store's error reports into a recorded fault and an Abort exception, so a batch run
 * stops without asking anyone. Device errors are noted in flags first and let the store carry on
 * until it abandons the run. FaultText then words the outcome, and Clear must come before the next
 * run.
 */
#include "tools/batch_events.h"

#include "platform/recovery.h"

namespace vellumar {

void BatchEvents::giveUp(BatchFault fault) {
    if (fault_ == BatchFault::None) fault_ = fault;
    throw Abort{};
}

void BatchEvents::errorInFile() {
    giveUp(BatchFault::Damaged);
}

void BatchEvents::fileDamaged() {
    giveUp(BatchFault::Damaged);
}

void BatchEvents::tooManyFiles() {
    giveUp(BatchFault::TooManyFiles);
}

void BatchEvents::internalError(int code) {
    // Saved before giveUp, which sets fault_ and never returns; a code arriving after an earlier
    // fault is dropped.
    if (fault_ == BatchFault::None) internalCode_ = code;
    giveUp(BatchFault::Internal);
}

void BatchEvents::compressFailed() {
    giveUp(BatchFault::DiskFull);
}

bool BatchEvents::setSoftFail(bool on) {
    const bool before = softFail_;
    softFail_ = on;
    return before;
}

bool BatchEvents::takeCriticalErrorSeen() {
    const bool seen = criticalSeen_;
    criticalSeen_ = false;
    return seen;
}

DeviceErrorAnswer BatchEvents::onDeviceError(int code) {
    // Tested before the flag is set, so of two errors 5 and 7 the text names 5.
    if (!deviceError_) deviceCode_ = code;
    deviceError_ = true;
    criticalSeen_ = true;
    return DeviceErrorAnswer::Fail;
}

bool BatchEvents::deviceError(int code) {
    if (!deviceError_) deviceCode_ = code;
    deviceError_ = true;
    return false;
}

void BatchEvents::abandon() {
    giveUp(BatchFault::DeviceError);
}

std::string BatchEvents::FaultText() const {
    // Goes through fault(), not fault_, so a device error hides the Damaged that may follow from
    // it.
    switch (fault()) {
        case BatchFault::None:
            return "failed";
        case BatchFault::Damaged:
            return "the file is damaged";
        case BatchFault::DiskFull:
            return "the disk is full";
        case BatchFault::DeviceError:
            return "device error " + std::to_string(deviceCode_);
        case BatchFault::TooManyFiles:
            return "too many files are open";
        case BatchFault::Internal:
            return "internal error " + std::to_string(internalCode_);
    }
    return "failed";
}

void BatchEvents::Clear() {
    fault_ = BatchFault::None;
    deviceError_ = false;
    criticalSeen_ = false;
}

}  // namespace vellumar
