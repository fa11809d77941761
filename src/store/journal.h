// The rollback journal of a store file: NAME-journal beside it (for a
// database "people.db", "people.db-journal"), reached through the platform's
// file interface like the store file itself.
//
// Between two commits the store file may only be overwritten where the block's
// image as of the last commit is safe in the journal: before a block that was
// on disk at the last commit is written for the first time, its old image is
// appended to the journal and the journal is synced. New blocks past the
// committed end need no image; rolling back cuts the file to its committed
// length. A commit writes every dirty block, syncs the store file and then
// marks the journal clean (without a sync: the next sync of the journal makes
// the mark durable, and closing syncs it), so a typical change costs two syncs.
//
// Journal layout, in 512-byte blocks:
//   1, 2   header slots, written in turn (the newer valid one counts, so a
//          header torn while it was written leaves the one before it);
//   3 ...  groups of one directory block (127 little-endian 32-bit block
//          numbers) followed by the 127 images it names.
// Header: "VLMJRNL1", then 32-bit words: sequence, batch salt, image count,
// committed block count, checksum of the images (block number and bytes of
// each, in order, seeded with the salt), checksum of the header's first 28
// bytes. A header with count 0 is the clean mark. A header is valid only when
// both checksums hold, so images torn or left over from an earlier batch
// (another salt) never count.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace vellumar {

class Journal {
  public:
    using Image = std::array<std::uint8_t, BlockSize>;

    // What a journal file holds that must be rolled back.
    struct Pending {
        std::uint32_t committedBlocks = 0;
        std::vector<std::pair<std::uint32_t, Image>> images;  // in journal order
    };

    // The journal's name beside a store file.
    static std::string NameFor(const std::string& storeName) { return storeName + "-journal"; }

    // Reads a journal file: the images of the newest valid header (nothing
    // when it is clean, torn throughout or not a journal). `sequence` gets the
    // highest sequence number seen in a readable header.
    static bool ReadPending(BlockFile& journal, Pending& out, std::uint32_t& sequence);
    // Puts the images back into the store file, cuts it to the committed
    // length and syncs it; false when a write fails.
    static bool Apply(BlockFile& store, const Pending& pending);

    // A journal for the store file `store` named `name`; `file` is the journal
    // file when one is open already (left from the opening), else it is
    // created at the first need. committedBlocks: the store file's length now.
    Journal(FileSystem& files, std::string name, std::unique_ptr<BlockFile> file,
            std::uint32_t sequence, std::uint32_t committedBlocks);

    // True when block n must have its image journaled before it is written.
    bool NeedsImage(std::uint32_t n) const {
        return n <= committed_ && journaled_.count(n) == 0;
    }
    // Appends the committed images of `blocks` (read from the store file),
    // writes the header and syncs the journal. False when the journal cannot
    // be written or synced: the blocks must not be overwritten then.
    bool Protect(BlockFile& store, std::vector<std::uint32_t> blocks);
    // After the store file was synced with nothing left unwritten: marks the
    // journal clean and takes the file's length as the committed one. False
    // when the clean mark cannot be written (the batch stays open).
    bool Committed(BlockFile& store);
    // Writes the clean mark and syncs it (after a rollback); false when it
    // cannot be written.
    bool Clear();
    // Syncs a clean mark written by the last commit (done in idle time, so
    // that a power cut cannot take the commit back); true when none is pending.
    bool SyncMark();
    // Syncs the clean mark and removes the journal file (closing); nothing
    // when a batch is open. True when no journal is left behind.
    bool Close();

    bool batchOpen() const { return active_; }
    bool markPending() const { return markPending_; }
    std::uint32_t committedBlocks() const { return committed_; }
    // Counters for tests and the benchmarks.
    std::uint64_t imagesWritten = 0;
    std::uint64_t syncs = 0;

  private:
    bool EnsureFile();
    bool WriteHeader(std::uint32_t count, std::uint32_t crc);

    FileSystem& files_;
    std::string name_;
    std::unique_ptr<BlockFile> file_;
    std::uint32_t sequence_ = 0;
    std::uint32_t committed_ = 0;
    bool active_ = false;       // images were written since the last commit
    bool markPending_ = false;  // the clean mark is written but not synced
    std::uint32_t salt_ = 0;
    std::uint32_t crc_ = 0;
    std::vector<std::uint32_t> directory_;  // block numbers of the images, in order
    // Scratch of Protect: the images read, pointers to them, one write's blocks.
    std::vector<Image> images_;
    std::vector<std::uint8_t*> pointers_;
    std::vector<const std::uint8_t*> run_;
    std::unordered_set<std::uint32_t> journaled_;
};

// What RecoverJournal found and did.
enum class JournalRecovery {
    None,        // no journal, or a clean or torn one: the file is as committed
    RolledBack,  // unfinished changes were undone
    NeedsWrite,  // unfinished changes, but the file (or journal) may not be written
    Failed,      // undoing them failed (a write error); the journal still counts
};
// Undoes the unfinished changes that the journal of the store file `name`
// (open as `store`) holds, for tools that read the file's blocks directly.
JournalRecovery RecoverJournal(FileSystem& files, BlockFile& store, const std::string& name);

}  // namespace vellumar
