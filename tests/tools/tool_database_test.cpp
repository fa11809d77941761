/*
 * Checks what a tool's database object answers when it opens a file that is missing, one that may
 * only be read, and the same one for reading alone. A KeyedStore first creates a.db in an
 * in-memory file system, and each later block opens it through a new ToolDatabase. One flag then
 * switches that file system to handing out a wrapper that passes reads through and refuses writes.
 * The database must be created and closed before the flag is set, since creating it needs writes.
 */
#include "tools/tool_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/memory_files.h"
#include "store/catalogue.h"
#include "support/store_doubles.h"

namespace vellumar::testing {
namespace {

// Block files that could only be opened for reading.
class ReadOnlyFile : public BlockFile {
  public:
    explicit ReadOnlyFile(std::unique_ptr<BlockFile> inner) : inner_(std::move(inner)) {}
    FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override { return inner_->readBlock(n, buf); }
    FileStatus writeBlock(std::uint32_t, const std::uint8_t*) override { return FileStatus::Cancelled; }
    std::uint32_t blockCount() override { return inner_->blockCount(); }
    // With writeBlock and truncate refused there is nothing to commit, so Ok is returned without
    // asking the inner file.
    FileStatus commit() override { return FileStatus::Ok; }
    FileStatus truncate(std::uint32_t) override { return FileStatus::Cancelled; }
    bool readOnly() const override { return true; }
    bool reopenForWriting() override { return false; }
    const std::string& name() const override { return inner_->name(); }

  private:
    std::unique_ptr<BlockFile> inner_;
};

class ReadOnlyFiles : public MemoryFileSystem {
  public:
    bool readOnly = false;
    std::unique_ptr<BlockFile> openBlockFile(const std::string& name, FileStatus& status) override {
        auto file = MemoryFileSystem::openBlockFile(name, status);
        // A failed open comes back as the null pointer it is, with the status the base class set,
        // so a missing file is not wrapped.
        if (!file || !readOnly) return file;
        return std::make_unique<ReadOnlyFile>(std::move(file));
    }
};

TEST(ToolDatabase, OpensOnlyWhatIsThereAndRefusesToWriteAReadOnlyFile) {
    ReadOnlyFiles files;
    {
        RecordingEvents events;
        KeyedStore store(files, events, KeyedStore::MinBuffers);
        ASSERT_TRUE(CreateDatabase(store, DatabaseChannel, "a.db"));
        store.StoreClose(DatabaseChannel);
    }
    {
        ToolDatabase db(files);
        EXPECT_FALSE(db.Open("missing.db", true));
        EXPECT_EQ(db.problem(), OpenProblem::NotFound);
        EXPECT_EQ(db.message(), "no such file");
        EXPECT_EQ(files.files.count("missing.db"), 0u) << "never created";
    }
    files.readOnly = true;
    {
        ToolDatabase db(files);
        EXPECT_FALSE(db.Open("a.db", true));
        EXPECT_EQ(db.problem(), OpenProblem::ReadOnly);
        EXPECT_EQ(db.message(), "the database may only be read");
    }
    {
        ToolDatabase db(files);
        EXPECT_TRUE(db.Open("a.db", false)) << db.message();  // reading is fine
        EXPECT_TRUE(db.Close());
    }
}

}  // namespace
}  // namespace vellumar::testing
