// What the benchmarks share: giving up with a message, and store events for
// which a report ends the program, since a run that meets one measures
// nothing worth having.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/recovery.h"
#include "store/store_events.h"

namespace vellumar::bench {

// Prints "program: what" on stderr and exits with status 1.
[[noreturn]] inline void BenchFail(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(1);
}

// How the events answer the disk-full question.
enum class DiskFullAnswer {
    Fail,      // ends the program like every other report
    Abort,     // abandons the store operation (throws Abort)
    Compress,  // lets the store compress the file
};

// Every report ends the program with a message naming it, apart from the
// disk-full question, answered as diskFull says. The busy mark and the idle
// key poll do nothing.
class BenchEvents : public StoreEvents {
  public:
    explicit BenchEvents(const char* program) : program_(program) {}
    DiskFullAnswer diskFull = DiskFullAnswer::Fail;

    void busy(bool) override {}
    [[noreturn]] void errorInFile() override { BenchFail(program_, "Error in file"); }
    [[noreturn]] void fileDamaged() override { BenchFail(program_, "the file is damaged"); }
    [[noreturn]] void tooManyFiles() override { BenchFail(program_, "too many files are open"); }
    [[noreturn]] void internalError(int code) override {
        BenchFail(program_, "internal error " + std::to_string(code));
    }
    void diskFullAskCompress() override {
        if (diskFull == DiskFullAnswer::Abort) throw Abort{};
        if (diskFull == DiskFullAnswer::Fail) BenchFail(program_, "the file is full");
    }
    void diskFullDone() override {}
    [[noreturn]] void compressFailed() override {
        BenchFail(program_, "the file could not be compressed");
    }
    bool setSoftFail(bool) override { return false; }
    bool takeCriticalErrorSeen() override { return false; }
    bool keyWaiting() override { return false; }
    bool deviceError(int code) override {
        BenchFail(program_, "device error " + std::to_string(code));
    }
    [[noreturn]] void abandon() override { BenchFail(program_, "the command was abandoned"); }

  private:
    const char* program_;
};

}  // namespace vellumar::bench
