/*
 * Opens and closes one store database for a tool, turning failures into a problem code and a
 * message. Open passes through file access, the lock, the store's own open and a structure check;
 * once the lock has been obtained, a failure releases it again. Device faults reach events_, which
 * is registered with the file system while this object lives and supplies their text. Close
 * flushes and closes the store, then releases the lock, and the destructor runs it as well.
 */
#include "tools/tool_database.h"

#include "platform/recovery.h"
#include "store/catalogue.h"
#include "store/structure_check.h"

namespace vellumar {

namespace {

// True when block 2 begins with the signature entry of a store file.
bool LooksLikeStore(BlockFile& file) {
    std::uint8_t block[BlockSize];
    // A block that cannot be read counts as no match, so a file too short to have block 2 is not
    // taken for a store.
    if (file.readBlock(2, block) != FileStatus::Ok) return false;
    static const std::uint8_t start[] = {0x00, 0x0D, 'H', 'B', 'A', 'M'};
    for (std::size_t i = 0; i < sizeof start; ++i)
        if (block[10 + i] != start[i]) return false;
    return true;
}

}  // namespace

ToolDatabase::ToolDatabase(FileSystem& files)
    : files_(files), store_(files, events_), fields_(store_, events_, DatabaseChannel) {
    files_.setDeviceErrorHandler(&events_);
}

ToolDatabase::~ToolDatabase() {
    // An exception leaving a destructor would end the program.
    try {
        Close();
    } catch (...) {
        // Closing after a failure: what could be written has been.
    }
    // events_ is destroyed with this object, so the file system must not keep a pointer to it.
    files_.setDeviceErrorHandler(nullptr);
}

bool ToolDatabase::fail(OpenProblem problem, std::string message) {
    problem_ = problem;
    message_ = std::move(message);
    return false;
}

bool ToolDatabase::Open(const std::string& name, bool writing) {
    FileStatus status = FileStatus::Ok;
    auto file = files_.openBlockFile(name, status);
    if (!file) {
        if (status == FileStatus::InvalidName) return fail(OpenProblem::InvalidName, "not a valid file name");
        if (status == FileStatus::Cancelled) return fail(OpenProblem::Device, events_.FaultText());
        return fail(OpenProblem::NotFound, "no such file");
    }
    // Only a file that opened read-only is reopened, so lack of write access shows before the
    // store is involved.
    if (writing && file->readOnly() && !file->reopenForWriting())
        return fail(OpenProblem::ReadOnly, "the database may only be read");
    LockStatus lockStatus = LockStatus::Unavailable;
    lock_ = files_.lockFile(name, lockStatus);
    // Only Busy refuses the open; when locking is Unavailable the work goes on without a lock.
    if (lockStatus == LockStatus::Busy)
        return fail(OpenProblem::Locked, "the database is in use by another program");

    // Judged on its bytes before the store reads it: a damaged file is not
    // touched.
    bool opened = false;
    try {
        opened = OpenDatabase(store_, DatabaseChannel, name);
    } catch (const Abort&) {
        lock_.reset();
        return fail(OpenProblem::Damaged, events_.FaultText());
    }
    if (!opened) {
        // Taken first, so that closing the channel cannot overwrite the code that the tests below
        // depend on.
        const std::uint8_t error = store_.StoreErrorCode();
        if (store_.ChannelOpen(DatabaseChannel)) store_.StoreClose(DatabaseChannel);
        lock_.reset();
        if (error == StoreCancelled) return fail(OpenProblem::Device, events_.FaultText());
        if (error == StoreNotFound) return fail(OpenProblem::NotFound, "no such file");
        if (error == StoreNeedsRecovery)
            return fail(OpenProblem::Device,
                        "the last changes were not finished, and the file may not be written "
                        "to undo them");
        if (error == StoreOtherVersion)
            return fail(OpenProblem::NotADatabase, "a store file of another format version");
        if (error == StoreOldVersion)
            return fail(OpenProblem::NotADatabase,
                        "made by an old version (open it in vellumar once to convert it)");
        // A file that begins like a store but fails the open check is damaged.
        if (!LooksLikeStore(*file)) return fail(OpenProblem::NotADatabase, "not a Vellumar database");
        return fail(OpenProblem::Damaged,
                    "the file is damaged (" + FormatCheckResult(CheckStore(*file)) + ")");
    }
    // The store's own open may succeed on a file whose structure is broken, so a failed check
    // closes it again.
    const CheckResult check = CheckStore(*file);
    if (!check.ok) {
        store_.StoreClose(DatabaseChannel);
        lock_.reset();
        return fail(OpenProblem::Damaged, "the file is damaged (" + FormatCheckResult(check) + ")");
    }
    return true;
}

bool ToolDatabase::Close() {
    // Lets Close be called again, as the destructor does after an explicit Close.
    if (!store_.ChannelOpen(DatabaseChannel)) {
        lock_.reset();
        return true;
    }
    bool ok = true;
    // Drops earlier faults, so the test after closing sees only those raised by the flush and the
    // close.
    events_.Clear();
    try {
        store_.StoreFlushAll();
        store_.StoreClose(DatabaseChannel);
    } catch (const Abort&) {
        ok = false;
        message_ = events_.FaultText();
        store_.StoreInit();
    }
    // A fault can be recorded without an Abort being thrown; success needs both to be absent.
    if (events_.fault() != BatchFault::None && ok) {
        ok = false;
        message_ = events_.FaultText();
    }
    // Released last, so another program cannot get the lock before the final writes are done.
    lock_.reset();
    return ok;
}

}  // namespace vellumar
