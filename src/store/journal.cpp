/*
 * Keeps a rollback journal for a block store: the committed images of blocks go to a second file
 * before the blocks are overwritten. Protect appends images in groups, adds a header that counts
 * and checks them, and commits; Committed or Clear ends the batch with a header whose count is 0.
 * RecoverJournal goes the other way: ReadPending picks the newest header whose images check, Apply
 * writes them back and cuts the store to its committed length, and Clear marks the journal
 * finished. Sequence number, running checksum and directory tie these steps together.
 */
#include "store/journal.h"

#include <algorithm>
#include <cstring>

namespace vellumar {

namespace {

constexpr char Magic[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr std::uint32_t PerGroup = 127;  // images named by one directory block
constexpr std::uint32_t FirstGroup = 3;  // journal block of the first directory

struct CrcTable {
    std::uint32_t t[256];
    CrcTable() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
    }
};

// Inverting the checksum on entry and exit lets calls be chained: the result for one range, passed
// in as crc, continues as if both ranges were one. AddImage and the running crc_ depend on this.
std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    static const CrcTable table;
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table.t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Low byte first whatever the host's order, so 300 is stored as 2C 01 00 00.
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The checksum of one image as it joins the running one.
std::uint32_t AddImage(std::uint32_t crc, std::uint32_t block, const std::uint8_t* image) {
    std::uint8_t number[4];
    Put32(number, block);
    crc = Crc(crc, number, 4);
    return Crc(crc, image, BlockSize);
}

// A group is one directory block and its 127 images, 128 blocks in all, so directories lie at 3,
// 131, 259 and so on.
std::uint32_t DirectoryBlock(std::uint32_t group) {
    return FirstGroup + group * (PerGroup + 1);
}
// Image 0 is at block 4 and image 126 at block 130; image 127 opens group 1 and lands at 132,
// behind the directory at 131.
std::uint32_t ImageBlock(std::uint32_t i) {
    return DirectoryBlock(i / PerGroup) + 1 + i % PerGroup;
}

// A spread of the sequence number: every batch checks its images with its own seed.
std::uint32_t SaltFor(std::uint32_t sequence) {
    std::uint32_t x = sequence * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return x | 1u;
}

struct Header {
    std::uint32_t sequence = 0, salt = 0, count = 0, committed = 0, crc = 0;
};

// The checksum at byte 28 covers the 28 bytes before it, so a half-written header is refused; h is
// filled only after both tests pass.
bool ParseHeader(const std::uint8_t* d, Header& h) {
    if (std::memcmp(d, Magic, sizeof Magic) != 0) return false;
    if (Crc(0, d, 28) != Get32(d + 28)) return false;
    h.sequence = Get32(d + 8);
    h.salt = Get32(d + 12);
    h.count = Get32(d + 16);
    h.committed = Get32(d + 20);
    h.crc = Get32(d + 24);
    return true;
}

}  // namespace

// The sequence is the highest in a readable header, or 0, and is set even when nothing is pending.
// A Journal built on the file must continue from it, or its next header would rank below those
// already there.
bool Journal::ReadPending(BlockFile& journal, Pending& out, std::uint32_t& sequence) {
    sequence = 0;
    std::vector<Header> headers;
    for (std::uint32_t slot = 1; slot <= 2; ++slot) {
        Image d{};
        Header h;
        // A slot that cannot be read or parsed is passed over, leaving the other one to decide.
        if (journal.readBlock(slot, d.data()) == FileStatus::Ok && ParseHeader(d.data(), h)) {
            headers.push_back(h);
            sequence = std::max(sequence, h.sequence);
        }
    }
    std::sort(headers.begin(), headers.end(),
              [](const Header& a, const Header& b) { return a.sequence > b.sequence; });
    for (const Header& h : headers) {
        if (h.count == 0) return false;  // the newest readable header is the clean mark
        if (h.committed < 2) continue;
        Pending p;
        p.committedBlocks = h.committed;
        std::uint32_t crc = h.salt;
        Image dir{};
        bool ok = true;
        for (std::uint32_t i = 0; ok && i < h.count; ++i) {
            if (i % PerGroup == 0)
                ok = journal.readBlock(DirectoryBlock(i / PerGroup), dir.data()) == FileStatus::Ok;
            if (!ok) break;
            const std::uint32_t n = Get32(dir.data() + 4 * (i % PerGroup));
            Image image{};
            // Block numbers start at 1, and those past the committed length have no place here
            // because Apply cuts them off.
            ok = n >= 1 && n <= h.committed &&
                 journal.readBlock(ImageBlock(i), image.data()) == FileStatus::Ok;
            if (!ok) break;
            crc = AddImage(crc, n, image.data());
            p.images.emplace_back(n, image);
        }
        // A header whose images do not check (torn, or left from an earlier
        // batch) gives way to the one before it.
        if (ok && crc == h.crc) {
            out = std::move(p);
            return true;
        }
    }
    return false;
}

// Images are whole blocks and the length is absolute, so repeating this after a stop halfway gives
// the same result.
bool Journal::Apply(BlockFile& store, const Pending& pending) {
    for (const auto& [n, image] : pending.images)
        if (store.writeBlock(n, image.data()) != FileStatus::Ok) return false;
    if (store.truncate(pending.committedBlocks) != FileStatus::Ok) return false;
    return store.commit() == FileStatus::Ok;
}

Journal::Journal(FileSystem& files, std::string name, std::unique_ptr<BlockFile> file,
                 std::uint32_t sequence, std::uint32_t committedBlocks)
    : files_(files),
      name_(std::move(name)),
      file_(std::move(file)),
      sequence_(sequence),
      committed_(committedBlocks) {}

// The file is created only when first needed. A read-only one is replaced, and a failed creation
// leaves file_ empty so that the next call tries again.
bool Journal::EnsureFile() {
    if (file_ && !file_->readOnly()) return true;
    FileStatus st = FileStatus::Ok;
    file_ = files_.createBlockFile(name_, st);
    if (!file_ || st != FileStatus::Ok) {
        file_.reset();
        return false;
    }
    return true;
}

bool Journal::WriteHeader(std::uint32_t count, std::uint32_t crc) {
    Image d{};
    std::memcpy(d.data(), Magic, sizeof Magic);
    const std::uint32_t sequence = sequence_ + 1;
    Put32(d.data() + 8, sequence);
    Put32(d.data() + 12, salt_);
    Put32(d.data() + 16, count);
    Put32(d.data() + 20, committed_);
    Put32(d.data() + 24, crc);
    Put32(d.data() + 28, Crc(0, d.data(), 28));
    // Successive headers alternate between slots 1 and 2 (sequence 6 goes to 1, 7 to 2), so a torn
    // write spares the previous one. The number advances only on success, so a retry uses the same
    // slot.
    if (file_->writeBlock(1 + sequence % 2, d.data()) != FileStatus::Ok) return false;
    sequence_ = sequence;
    return true;
}

// Must run while the store still holds the committed contents, since the images are read from it.
// Further calls in an active batch append, so the earlier header still matches its shorter run of
// images.
bool Journal::Protect(BlockFile& store, std::vector<std::uint32_t> blocks) {
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [this](std::uint32_t n) { return !NeedsImage(n); }),
                 blocks.end());
    if (blocks.empty()) return true;
    if (!EnsureFile()) return false;
    if (!active_) {
        // The seed comes from the number the batch's first header will carry; later headers of the
        // batch keep it.
        salt_ = SaltFor(sequence_ + 1);
        crc_ = salt_;
        directory_.clear();
    }
    const std::size_t countBefore = directory_.size();
    const std::uint32_t crcBefore = crc_;
    // Puts directory and checksum back in step, so a retry appends at the same positions.
    auto fail = [&] {
        directory_.resize(countBefore);
        crc_ = crcBefore;
        return false;
    };
    // The header slots exist before any group (a new journal file grows in order).
    if (file_->blockCount() < 2) {
        Image blank{};
        for (std::uint32_t slot = file_->blockCount() + 1; slot <= 2; ++slot)
            if (file_->writeBlock(slot, blank.data()) != FileStatus::Ok) return fail();
    }
    // The committed images, read run by run of neighbouring blocks.
    images_.resize(blocks.size());
    pointers_.resize(blocks.size());
    for (std::size_t k = 0; k < blocks.size(); ++k) pointers_[k] = images_[k].data();
    for (std::size_t k = 0; k < blocks.size();) {
        // Blocks 5, 6, 7, 20 become two reads, one of three blocks and one of a single block.
        std::size_t e = k + 1;
        while (e < blocks.size() && blocks[e] == blocks[e - 1] + 1) ++e;
        FileStatus status = FileStatus::Ok;
        const int count = static_cast<int>(e - k);
        if (store.readBlocks(blocks[k], pointers_.data() + k, count, status) != count)
            return fail();
        k = e;
    }
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        directory_.push_back(blocks[k]);
        crc_ = AddImage(crc_, blocks[k], images_[k].data());
    }
    // Each group's new images in one write, led by its directory when the
    // group is new (the file grows in order).
    Image dir{};
    const auto firstGroup = static_cast<std::uint32_t>(countBefore / PerGroup);
    const auto lastGroup = static_cast<std::uint32_t>((directory_.size() - 1) / PerGroup);
    // With 125 images present and 5 added, group 0 takes two at blocks 129 and 130 and has its
    // directory at 3 rewritten; group 1 writes its directory at 131 and three images at 132 to 134
    // in one go.
    for (std::uint32_t g = firstGroup; g <= lastGroup; ++g) {
        const std::size_t from = std::max<std::size_t>(countBefore, std::size_t{g} * PerGroup);
        const std::size_t to = std::min(directory_.size(), std::size_t{g + 1} * PerGroup);
        const bool leads = from == std::size_t{g} * PerGroup;
        dir.fill(0);
        for (std::size_t i = std::size_t{g} * PerGroup; i < to; ++i)
            Put32(dir.data() + 4 * (i - std::size_t{g} * PerGroup), directory_[i]);
        run_.clear();
        if (leads) run_.push_back(dir.data());
        for (std::size_t i = from; i < to; ++i) run_.push_back(images_[i - countBefore].data());
        const std::uint32_t start =
            leads ? DirectoryBlock(g) : ImageBlock(static_cast<std::uint32_t>(from));
        FileStatus status = FileStatus::Ok;
        const int count = static_cast<int>(run_.size());
        if (file_->writeBlocks(start, run_.data(), count, status) != count) return fail();
        if (!leads && file_->writeBlock(DirectoryBlock(g), dir.data()) != FileStatus::Ok)
            return fail();
    }
    imagesWritten += blocks.size();
    if (!WriteHeader(static_cast<std::uint32_t>(directory_.size()), crc_)) return fail();
    ++syncs;
    // One commit covers images and header. Should the header reach the disk first, the image
    // checksum exposes it in ReadPending.
    if (file_->commit() != FileStatus::Ok) return fail();
    active_ = true;
    markPending_ = false;
    // Recorded only after the commit, so blocks of a failed call are not taken as journaled.
    for (std::uint32_t n : blocks) journaled_.insert(n);
    return true;
}

// The clean mark is written but not yet committed; SyncMark, Close or the next Protect that writes
// images does that. The committed length is renewed even without an active batch, as the store may
// have changed size without needing images.
bool Journal::Committed(BlockFile& store) {
    if (active_) {
        if (!file_ || !WriteHeader(0, 0)) return false;
        active_ = false;
        markPending_ = true;
        directory_.clear();
        journaled_.clear();
    }
    committed_ = store.blockCount();
    return true;
}

// Unlike Committed, this commits the mark at once and leaves the committed length alone.
bool Journal::Clear() {
    if (!file_ || file_->readOnly() || !WriteHeader(0, 0)) return false;
    ++syncs;
    if (file_->commit() != FileStatus::Ok) return false;
    active_ = false;
    markPending_ = false;
    directory_.clear();
    journaled_.clear();
    return true;
}

bool Journal::SyncMark() {
    if (!markPending_ || !file_) return true;
    ++syncs;
    if (file_->commit() != FileStatus::Ok) return false;
    markPending_ = false;
    return true;
}

// Refused during a batch, whose images are still needed. The mark is committed before the file is
// removed, so a file that stays behind reads as finished.
bool Journal::Close() {
    if (active_) return false;
    if (file_) {
        if (markPending_) {
            ++syncs;
            if (file_->commit() != FileStatus::Ok) return false;
            markPending_ = false;
        }
        file_.reset();
        files_.removeFile(name_);
    }
    return true;
}

namespace {

// New blocks are written (as zeros) the moment they are allocated, before the
// block count that takes them in: a stop in between leaves zero blocks past
// the committed end, which hold nothing and are cut off when the file may be
// written.
void CutZeroTail(BlockFile& store) {
    if (store.readOnly()) return;
    Journal::Image one{};
    if (store.readBlock(1, one.data()) != FileStatus::Ok) return;
    // The count is 16 bits, low byte first, at bytes 4 and 5 of block 1.
    const std::uint32_t count = static_cast<std::uint32_t>(one[4] | (one[5] << 8));
    const std::uint32_t blocks = store.blockCount();
    if (count < 2 || blocks <= count) return;
    Journal::Image b{};
    for (std::uint32_t n = count + 1; n <= blocks; ++n) {
        if (store.readBlock(n, b.data()) != FileStatus::Ok) return;
        // With a count of 10 and 13 blocks, 11 to 13 must all be zero; a single other byte leaves
        // the file as it is.
        for (std::uint8_t byte : b)
            if (byte != 0) return;
    }
    if (store.truncate(count) == FileStatus::Ok) store.commit();
}

}  // namespace

JournalRecovery RecoverJournal(FileSystem& files, BlockFile& store, const std::string& name) {
    if (!store.durable()) return JournalRecovery::None;
    const std::string journalName = Journal::NameFor(name);
    FileStatus status = FileStatus::Ok;
    std::unique_ptr<BlockFile> file = files.openBlockFile(journalName, status);
    Journal::Pending pending;
    std::uint32_t sequence = 0;
    if (!file || status != FileStatus::Ok || !Journal::ReadPending(*file, pending, sequence)) {
        // Only without a pending batch, because Apply otherwise sets the length itself.
        CutZeroTail(store);
        return JournalRecovery::None;
    }
    if (store.readOnly() || file->readOnly()) return JournalRecovery::NeedsWrite;
    Journal journal(files, journalName, std::move(file), sequence, 0);
    // Clear runs only after Apply has committed the store; if Apply fails, the images stay pending
    // for another attempt.
    if (!Journal::Apply(store, pending) || !journal.Clear()) return JournalRecovery::Failed;
    return JournalRecovery::RolledBack;
}

}  // namespace vellumar
