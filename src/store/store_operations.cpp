// The store operations (HBAM) on top of the B-tree steps: create and open with
// their header checks, lookups, changes run as transactions with the
// disk-full path, stepping through a level, channel opening and flushing.
#include <algorithm>
#include <cstring>

#include "platform/recovery.h"
#include "store/btree.h"

namespace vellumar {

using namespace fmt;

namespace {

enum InternalCode : int { SlotInUse = 4, BadKey = 5, TooLong = 6 };

// The busy mark, on for the length of one operation.
class Busy {
  public:
    // The mark is a plain switch and not a count: when a nested one ends, it goes off although the
    // outer operation still runs. Being switched off in the destructor, it also goes off when an
    // operation unwinds by an exception.
    explicit Busy(StoreEvents& e) : e_(e) { e_.busy(true); }
    ~Busy() { e_.busy(false); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    StoreEvents& e_;
};

}  // namespace

StoreEngine::StoreEngine(FileSystem& files, StoreEvents& events, int buffers)
    : files_(files), events_(events), cache_(buffers) {}

// Soft-fail mode for the length of create and open.
class SoftFailScope {
  public:
    explicit SoftFailScope(StoreEvents& e) : e_(e) {
        previous_ = e_.setSoftFail(true);
        // Drops a cancelled error noted earlier, so that the later questions in create and open
        // concern their own device errors only.
        e_.takeCriticalErrorSeen();
    }
    ~SoftFailScope() { e_.setSoftFail(previous_); }
    SoftFailScope(const SoftFailScope&) = delete;
    SoftFailScope& operator=(const SoftFailScope&) = delete;

  private:
    StoreEvents& e_;
    bool previous_ = false;
};

template <class F>
void StoreEngine::Change(Channel& c, const Components& key, F&& body) {
    // WriteProtected comes back only once the file can be written. Keys accepted by cacheOnly may
    // be changed in a read-only file; such changes live in the cache and are dropped at closing.
    if (c.file->readOnly && !(cacheOnly && cacheOnly(key.keyBytes()))) WriteProtected(*c.file);
    bool compressed = false;
    // Runs body as one transaction and, when blocks run out, compresses the file and runs it once
    // more. Body must therefore be repeatable from the start. A second shortage, or a compression
    // that frees nothing, ends in compressFailed, which throws.
    for (;;) {
        StartOp(c.file.get());
        Begin();
        {
            struct Guard {
                StoreEngine& e;
                // Runs on each way out of the scope, after a successful Commit as well, so
                // Rollback must leave committed changes alone. On a shortage it runs before
                // Compress, which then works on the unchanged file.
                ~Guard() { e.Rollback(); }
            } guard{*this};
            try {
                body();
                TidyCloserSeparators();
                Commit();
                return;
            } catch (const OutOfBlocks&) {
                // Rolled back by the guard; the file is as before the change.
            }
        }
        if (compressed) events_.compressFailed();
        events_.diskFullAskCompress();
        int freed = Compress();
        if (freed == 0) events_.compressFailed();
        events_.diskFullDone();
        compressed = true;
    }
}

// ------------------------------------------------------------------- files

void StoreEngine::StoreInit() {
    // Neither WriteBackFile nor CommitFile is called here, so files whose changes matter have to
    // go through StoreClose first.
    ++changes;
    cache_.Reset();
    for (Channel& c : channels_) {
        // Channels of kind 1 stand for an opened file, those of kind 2 for a level inside one.
        // Level channels share the StoreFile, so the file is closed through its kind 1 channel
        // alone.
        if (c.kind == 1 && c.file) {
            c.file->open = false;
            c.file->file.reset();
        }
        c = Channel{};
    }
    highest_ = 0;
    open_ = 0;
}

std::shared_ptr<StoreFile> StoreEngine::NewStoreFile(std::unique_ptr<BlockFile> file,
                                                     const std::string& name) {
    auto f = std::make_shared<StoreFile>();
    f->file = std::move(file);
    f->name = name.substr(0, 80);
    f->id = nextFileId_++;
    f->open = true;
    return f;
}

void StoreEngine::AttachTopChannel(Channel& slot, int ch, std::shared_ptr<StoreFile> file,
                                   int pos) {
    slot = Channel{};
    slot.file = std::move(file);
    slot.kind = 1;
    // Block 2 is the first leaf and pos the place just after the signature entry. With no current
    // entry, the first forward step reads whatever stands at pos.
    slot.curBlock = 2;
    slot.curPos = slot.nextPos = pos;
    Opened(ch);
}

template <class Stop>
bool StoreEngine::CommitGrownFiles(Stop&& stop) {
    for (Channel& c : channels_) {
        if (c.kind != 1 || !c.file || !c.file->open || !c.file->grown) continue;
        if (c.file->faultRefused) continue;
        // The question is put before each commit and not during one, so a file is either committed
        // whole or left for later.
        if (stop()) return false;
        CommitFile(*c.file);
    }
    return true;
}

void StoreEngine::CommitFile(StoreFile& f) {
    if (!f.file || f.readOnly || !f.grown) return;
    f.status = f.file->commit();
    // The journal is marked clean only once the file holds every change.
    if (f.status == FileStatus::Ok && f.journal && !cache_.HasDirty(f) &&
        !f.journal->Committed(*f.file))
        f.status = FileStatus::NoSpace;
    if (f.status == FileStatus::Ok) {
        f.grown = false;
    } else {
        f.writeFault = true;  // stays grown: the commit is tried again
        // SettleWrites returns at once unless this flag is set, so a fault recorded in the file
        // alone would go unnoticed there.
        cache_.faultSeen = true;
    }
}

// Writes the file's dirty blocks and commits it; true when nothing is left
// unwritten.
bool StoreEngine::WriteBackFile(StoreFile& f) {
    f.writeFault = false;
    cache_.FlushFile(f);
    // A flush that left a fault skips the commit, so the journal is not marked for a file that
    // lacks some of its blocks.
    if (!f.writeFault) CommitFile(f);
    return !f.writeFault;
}

void StoreEngine::SettleWrites() {
    if (!cache_.faultSeen) return;
    // Cleared before the files are gone through, because a retry below can raise it again.
    cache_.faultSeen = false;
    for (Channel& c : channels_) {
        if (c.kind != 1 || !c.file || !c.file->open || c.file->readOnly) continue;
        StoreFile& f = *c.file;
        // Each retry resets writeFault and sets it again on a new failure, so the loop ends with
        // the file written or with the user giving up. In that case abandon unwinds, and
        // faultRefused makes CommitGrownFiles pass over the file until it is cleared.
        while (f.writeFault) {
            events_.busy(false);
            if (!events_.deviceError(StoreEvents::WriteFault)) {
                // The blocks stay dirty in the cache; idle write-back leaves
                // them until the next explicit write-back.
                f.writeFault = false;
                f.faultRefused = true;
                events_.abandon();
            }
            f.faultRefused = false;
            WriteBackFile(f);
        }
    }
}

void StoreEngine::WriteProtected(StoreFile& f) {
    while (f.readOnly) {
        events_.busy(false);
        if (!events_.deviceError(StoreEvents::WriteProtected)) events_.abandon();
        // A failed attempt to reopen leaves readOnly set and the question is asked again; the
        // other way out is abandon, which does not return.
        if (f.file && f.file->reopenForWriting()) f.readOnly = false;
    }
}

// Blocks past BlockCount (a stop after a new block was written but before the
// count was) go on the free list and the count takes them in.
void StoreEngine::RepairBlockCount(StoreFile& f) {
    const std::uint32_t onDisk = std::min<std::uint32_t>(f.file->blockCount(), MaxBlocks);
    if (onDisk <= f.blocks) return;
    BlockCache::Buffer* root = cache_.GetBlock(f, 1);
    if (!root) return;
    // The header is edited in a copy, so the buffer pointer is not needed after Install has been
    // called for other blocks.
    std::array<std::uint8_t, BlockSize> one = root->data;
    for (std::uint32_t n = f.blocks + 1; n <= onDisk; ++n) {
        std::array<std::uint8_t, BlockSize> blank{};
        // Word HPrev of block 1 is the head of the free list, and each added block points to the
        // head before it. With a count of 5, 7 blocks on disk and an empty list, block 6 gets 0,
        // block 7 gets 6, and block 1 ends with head 7 and count 7.
        SetWord(blank.data(), HPrev, Word(one.data(), HPrev));
        SetWord(one.data(), HPrev, n);
        cache_.Install(f, n, blank.data());
    }
    SetWord(one.data(), HNext, onDisk);
    cache_.Install(f, 1, one.data());
    f.blocks = onDisk;
}

static std::uint8_t ErrorOf(FileStatus st) {
    // Ok and NotFound both fall to the default. StoreCreate therefore handles these two itself,
    // where "not found" would be the wrong answer.
    switch (st) {
        case FileStatus::Cancelled:
            return StoreCancelled;
        case FileStatus::InvalidName:
            return StoreInvalidName;
        case FileStatus::NoSpace:
            return StoreNotCreated;
        case FileStatus::Refused:
            return StoreRefused;
        default:
            return StoreNotFound;
    }
}

bool StoreEngine::StoreCreate(int ch, const std::string& name) {
    Busy busy(events_);
    ++changes;
    Channel& slot = Slot(ch);
    if (slot.kind != 0) InternalError(SlotInUse);
    storeError = StoreOk;
    SoftFailScope soft(events_);
    FileStatus st = FileStatus::Ok;
    // A journal left by an earlier file of this name must never be rolled
    // back onto the new one.
    const std::string journalName = Journal::NameFor(name);
    if (!files_.removeFile(journalName)) {
        FileStatus js = FileStatus::Ok;
        // If the old journal cannot be removed but still exists, it is created anew; the handle is
        // dropped at once and the outcome is not looked at.
        if (files_.fileExists(journalName, js)) files_.createBlockFile(journalName, js);
    }
    std::unique_ptr<BlockFile> bf = files_.createBlockFile(name, st);
    // A cancelled device error outranks whatever status the call returned, even when a file came
    // back.
    if (events_.takeCriticalErrorSeen()) st = FileStatus::Cancelled;
    if (!bf || st != FileStatus::Ok) {
        storeError = (st == FileStatus::Ok || st == FileStatus::NotFound)
                         ? static_cast<std::uint8_t>(StoreNotCreated)
                         : ErrorOf(st);
        return false;
    }
    std::shared_ptr<StoreFile> f = NewStoreFile(std::move(bf), name);
    // Builds a block in the cache and writes the same bytes straight to the file, so the buffer is
    // marked clean. When the write fails, the caller detaches the file from the cache.
    auto write = [&](std::uint32_t n, const std::uint8_t* entries, int used, int level,
                     int next) -> bool {
        BlockCache::Buffer* b = cache_.NewBlock(*f, n);
        if (!b) return false;
        std::uint8_t* d = b->data.data();
        SetWord(d, HLevel, level);
        SetWord(d, HNext, next);
        SetWord(d, HFirstOwn, 1);
        SetWord(d, HUsed, used);
        std::memcpy(At(d, 1), entries, used);
        b->dirty = false;
        return f->file->writeBlock(n, d) == FileStatus::Ok;
    };
    const std::uint8_t root[5] = {0x00, 0x02, 0x02, 0x00, Closer};
    std::uint8_t leaf[16] = {0x00, 0x0D};
    // The signature is an ordinary entry: a tag for an empty component, the value length 13 and 13
    // bytes. It fills positions 1 to 15, the closer stands at 16, and that is where the channel
    // starts.
    std::memcpy(leaf + 2, Signature, 13);
    leaf[15] = Closer;
    // For block 1 the last argument is the number of blocks in the file, which StoreOpen reads
    // back from there; for the leaf it is the link to the next leaf, 0 for none.
    bool ok = write(1, root, 5, 1, 2) && write(2, leaf, 16, 0, 0);
    // The empty store is made durable before anything is written into it,
    // so that every later change is journaled against it.
    if (ok && f->file->durable()) {
        ok = f->file->commit() == FileStatus::Ok;
        f->journal = std::make_unique<Journal>(files_, journalName, nullptr, 0, 2);
        f->grown = false;
    }
    bool cancelled = events_.takeCriticalErrorSeen();
    if (!ok || cancelled) {
        cache_.DetachFile(*f);
        storeError = cancelled ? StoreCancelled : StoreNotCreated;
        return false;
    }
    f->blocks = 2;
    // The slot is filled only here, so the failures above leave the channel as free as it was.
    AttachTopChannel(slot, ch, std::move(f), 16);
    return true;
}

bool StoreEngine::StoreOpen(int ch, const std::string& name) {
    Busy busy(events_);
    ++changes;
    Channel& slot = Slot(ch);
    if (slot.kind != 0) InternalError(SlotInUse);
    storeError = StoreOk;
    SoftFailScope soft(events_);
    FileStatus st = FileStatus::Ok;
    std::unique_ptr<BlockFile> bf = files_.openBlockFile(name, st);
    if (events_.takeCriticalErrorSeen()) st = FileStatus::Cancelled;
    if (!bf || st != FileStatus::Ok) {
        storeError = st == FileStatus::Ok ? static_cast<std::uint8_t>(StoreNotFound) : ErrorOf(st);
        return false;
    }
    rolledBack = false;
    std::unique_ptr<Journal> journal;
    if (bf->durable()) {
        // Unfinished changes in the journal are undone before anything is read.
        const std::string journalName = Journal::NameFor(name);
        FileStatus js = FileStatus::Ok;
        std::unique_ptr<BlockFile> jf = files_.openBlockFile(journalName, js);
        if (js != FileStatus::Ok) jf.reset();
        std::uint32_t sequence = 0;
        Journal::Pending pending;
        const bool unfinished = jf && Journal::ReadPending(*jf, pending, sequence);
        // Undoing the changes means writing to both files. If either is read-only, opening is
        // refused, so that a half-made change is not taken for valid data.
        if (unfinished && (bf->readOnly() || jf->readOnly())) {
            storeError = StoreNeedsRecovery;
            return false;
        }
        journal = std::make_unique<Journal>(files_, journalName, std::move(jf), sequence,
                                            bf->blockCount());
        if (unfinished) {
            // The journal is cleared only after its blocks are back in the file. If either step
            // fails, the file is not opened.
            if (!Journal::Apply(*bf, pending) || !journal->Clear()) {
                storeError = StoreNeedsRecovery;
                return false;
            }
            journal->Committed(*bf);
            rolledBack = true;
        }
    }
    std::shared_ptr<StoreFile> f = NewStoreFile(std::move(bf), name);
    f->readOnly = f->file->readOnly();
    f->journal = std::move(journal);
    int afterSignature = 0;
    auto check = [&]() -> std::uint8_t {
        BlockCache::Buffer* b = cache_.GetBlock(*f, 1);
        if (!b) return StoreNotAStore;
        // Block 1 is copied out before block 2 is fetched, so the checks do not rely on the first
        // buffer keeping its contents.
        std::array<std::uint8_t, BlockSize> one = b->data;
        b = cache_.GetBlock(*f, 2);
        if (!b) return StoreNotAStore;
        std::array<std::uint8_t, BlockSize> two = b->data;
        int used1 = Word(one.data(), HUsed), fo1 = Word(one.data(), HFirstOwn);
        // Positions count from 1, so a block with entries has its first own entry at 1 and more
        // bytes used than that. Block 1 must be an index block, block 2 a leaf.
        if (Word(one.data(), HLevel) == 0 || fo1 != 1 || !(fo1 < used1 && used1 <= Area))
            return StoreNotAStore;
        int used2 = Word(two.data(), HUsed);
        if (Word(two.data(), HLevel) != 0 || Word(two.data(), HFirstOwn) != 1 ||
            !(1 < used2 && used2 <= Area) || *At(two.data(), 1) != 0x00)
            return StoreNotAStore;
        int len = *At(two.data(), 2);
        // The value starts at position 3. Five bytes are the least that hold the four letters and
        // the version character at position 7, and the value must end within the used part.
        if (len < 5 || 2 + len > used2) return StoreNotAStore;
        if (std::memcmp(At(two.data(), 3), "HBAM", 4) != 0) return StoreNotAStore;
        if (*At(two.data(), 7) != '1') return StoreOtherVersion;
        std::uint32_t count = Word(one.data(), HNext);
        // A count above the size of the file means blocks are missing and is refused. A count
        // below it is accepted, and RepairBlockCount takes in the rest when the file can be
        // written.
        if (count < 2 || count > f->file->blockCount()) return StoreNotAStore;
        f->blocks = count;
        // The first position after the signature: a value of 13 bytes gives 16, the same start
        // StoreCreate uses.
        afterSignature = 3 + len;
        return StoreOk;
    };
    std::uint8_t code = check();
    if (events_.takeCriticalErrorSeen()) code = StoreCancelled;
    if (code != StoreOk) {
        cache_.DetachFile(*f);
        storeError = code;
        return false;
    }
    if (!f->readOnly) RepairBlockCount(*f);
    AttachTopChannel(slot, ch, std::move(f), afterSignature);
    return true;
}

void StoreEngine::StoreClose(int ch) {
    Channel& c = Slot(ch);
    if (c.kind == 0) InternalError(1);
    // Only the channel that opened the file writes it back and closes it. Closing a level channel
    // just frees its slot, and the file goes on being used.
    if (c.kind == 1 && c.file && c.file->open) {
        Busy busy(events_);
        ++changes;
        StoreFile& f = *c.file;
        // A file open for reading only drops its changes here. Blocks that
        // cannot be written are reported until the user gives up on them.
        if (!f.readOnly) {
            bool written = true;
            // Each failed round asks whether to try again. Giving up still closes the file, but
            // sets writesLost and leaves the journal without its Close.
            while (!WriteBackFile(f)) {
                events_.busy(false);
                if (!events_.deviceError(StoreEvents::WriteFault)) {
                    writesLost = true;
                    written = false;
                    break;
                }
            }
            // Changes that could not all be written leave the journal valid:
            // the next opening returns the file to its last commit.
            if (written && f.journal) f.journal->Close();
        }
        // The cache lets go of the file's blocks before the file handle goes away. Level channels
        // may still share f, so open is set to false for them to see.
        cache_.DetachFile(f);
        f.open = false;
        f.file.reset();
    }
    c.clear();
    // open_ holds one bit for each channel number, and highest_ is lowered past free slots at the
    // top.
    open_ &= ~(std::uint64_t{1} << ch);
    while (highest_ > 0 && channels_[highest_].kind == 0) --highest_;
}

void StoreEngine::StoreFlushAll() {
    Busy busy(events_);
    for (Channel& c : channels_)
        if (c.kind == 1 && c.file && c.file->open) c.file->faultRefused = false;
    // With the refusals cleared above, files the user gave up on earlier are tried again. The
    // blocks go out before the commits, and the stop function given there never stops.
    cache_.FlushBuffers();
    CommitGrownFiles([] { return false; });
}

void StoreEngine::StoreIdleFlush(bool& keyWaiting) {
    Busy busy(events_);
    // Works in three stages, blocks, commits and journal marks, and leaves as soon as a key waits.
    // The caller gets false only if all three ran to their end, so true means there may be more to
    // do later.
    keyWaiting = cache_.IdleFlushBuffers([this] { return events_.keyWaiting(); });
    if (keyWaiting) return;
    keyWaiting = !CommitGrownFiles([this] { return events_.keyWaiting(); });
    // Still idle: the clean marks of those commits are made durable too.
    for (Channel& c : channels_) {
        if (keyWaiting) return;
        if (c.kind != 1 || !c.file || !c.file->open || !c.file->journal) continue;
        if (!c.file->journal->markPending()) continue;
        keyWaiting = events_.keyWaiting();
        if (!keyWaiting) c.file->journal->SyncMark();
    }
}

std::uint32_t StoreEngine::BlockCountOf(int ch) {
    return Use(ch).file->blocks;
}

bool StoreEngine::ReadBlockOf(int ch, std::uint32_t n, std::uint8_t* out) {
    Channel& c = Use(ch);
    // Block numbers run from 1 to the file's own count, not to the size on disk. The buffer out
    // must have room for BlockSize bytes.
    if (n < 1 || n > c.file->blocks) return false;
    std::memcpy(out, Raw(n), BlockSize);
    return true;
}

int StoreEngine::CompressFile(int ch) {
    // Called for its effect on the engine, as Compress is given neither a channel nor a file.
    Use(ch);
    return Compress();
}

// -------------------------------------------------------------------- keys

// The components of a well-formed key (as SplitKey checks it); a malformed
// key is an internal error.
Components StoreEngine::ParseKey(const std::string& key, bool& levelMarker) {
    Components out;
    if (!out.assignKey(key, levelMarker)) InternalError(BadKey);
    return out;
}

Components StoreEngine::FullKey(const Channel& c, const Components& rel) const {
    if (c.path.bytes() + rel.bytes() > MaxKeyLength) InternalError(TooLong);
    Components full = c.path;
    full.append(rel);
    return full;
}

void StoreEngine::FullKey(const Channel& c, const std::string& key, bool& levelMarker,
                          Components& full) {
    // The key is appended straight to a copy of the path. A failed append may leave part of a key
    // in full, so the second way starts again from c.path.
    full = c.path;
    if (full.appendKey(key, levelMarker) && full.bytes() <= MaxKeyLength) return;
    full = FullKey(c, ParseKey(key, levelMarker));  // reports what is wrong with it
}

void StoreEngine::SetCurrent(Channel& c, const Pos& ps, bool found, bool inLevel) {
    Keep(c);
    c.inLevel = inLevel;
    c.keyKnown = false;
    c.curBlock = ps.block;
    c.curPos = ps.cur;
    if (found) {
        c.cur = ps.kind == OpenerEntry ? EntryKind::Level : EntryKind::Key;
        c.nextPos = ps.after;
    } else {
        c.cur = EntryKind::None;
        // Without an entry the channel stands between two entries, at the place where the key
        // would go. A step forward reads the entry at that place, a step backward the one before
        // it. Seeking and deleting rely on this.
        c.nextPos = ps.cur;
    }
}

void StoreEngine::Report(const Stepped& s, int keyMax, std::string& key, int valueMax,
                         std::string* value) {
    const std::string_view comp = s.comp();
    char bytes[1 + MaxComponentLength];
    bytes[0] = static_cast<char>(comp.size());
    std::memcpy(bytes + 1, comp.data(), comp.size());
    // clear and append: no overlap to allow for, unlike assign.
    key.clear();
    // keyMax counts the length byte too, so the component "ab" with keyMax 2 comes back as 02 61,
    // its length byte still telling the full size. Negative limits act as 0.
    key.append(bytes, std::min<std::size_t>(1 + comp.size(), std::max(keyMax, 0)));
    if (!value) return;
    const int n = std::min(s.valueLen, std::max(valueMax, 0));
    value->clear();
    if (n > 0) value->append(s.value().data(), static_cast<std::size_t>(n));
}

// ------------------------------------------------------------------ lookups

bool StoreEngine::Get(Channel& c, const Components& key, bool& isLevel, int max,
                      std::string* value) {
    // A channel on the top level searches the key as it is, without a copy.
    Found f = c.path.empty() ? SearchNear(c, key) : SearchNear(c, FullKey(c, key));
    // A miss moves the channel as well, to the place where the key belongs. Only a key of one
    // component lies in the channel's own level; StoreOpenHere needs to know this to build the
    // right path.
    SetCurrent(c, f.pos, f.found, key.size() == 1);
    if (value) value->clear();
    if (!f.found) return false;
    isLevel = f.pos.kind == OpenerEntry;
    int n = std::min(f.pos.valueLen, std::max(max, 0));
    if (value && n > 0)
        value->assign(reinterpret_cast<const char*>(At(R(f.pos.block), f.pos.valuePos)), n);
    return true;
}

bool StoreEngine::StoreGet(int ch, const std::string& key, int max, std::string& value) {
    Busy busy(events_);
    Channel& c = Use(ch);
    bool marker = false;
    Components k = ParseKey(key, marker);
    bool isLevel = false;
    return Get(c, k, isLevel, max, &value);
}

void StoreEngine::StoreSeekFirst(int ch) {
    Channel& c = Use(ch);
    Busy busy(events_);
    bool isLevel = false;
    // The lookup is meant to miss: it leaves the channel in front of the larger keys, so the next
    // step forward gives the first entry. An entry that really has this key is reported as an
    // error.
    if (Get(c, Components(std::string_view("\0", 1)), isLevel, 0, nullptr)) ErrorInFile();
}

void StoreEngine::StoreSeekLast(int ch) {
    Channel& c = Use(ch);
    Busy busy(events_);
    bool isLevel = false;
    // The same trick at the other end. A level that does hold an entry 0xFF cannot be entered this
    // way, as the lookup would find it and report an error.
    if (Get(c, Components(std::string_view("\xFF", 1)), isLevel, 0, nullptr)) ErrorInFile();
}

// ------------------------------------------------------------------ changes

void StoreEngine::Put(Channel& c, const Components& full, bool marker, const std::string& value) {
    // Whatever stands in the way is deleted and the search made anew, since a deletion moves
    // positions. Later rounds search from the top and do not start near the channel's old place.
    // The number of rounds is bounded, and running out of them is reported as a contradiction.
    for (int round = 0; round < 8; ++round) {
        Found f;
        if (round > 0)
            f = Search(full, 0);
        else if (!startAfterCurrent || !AppendAfterCurrent(c, full, f))
            f = SearchNear(c, full);
        if (f.throughKey) {
            // A plain key stands where a level of the path must be: it gives way.
            DeleteKeyAt(f.pos);
            continue;
        }
        if (f.found) {
            bool level = f.pos.kind == OpenerEntry;
            // A value of equal length is overwritten in place, with no entry moved. Another
            // length, or a level on either side, takes the long way of deletion and insertion; so
            // putting a level marker on an existing level empties it.
            if (!level && !marker && f.pos.valueLen == static_cast<int>(value.size())) {
                // The same bytes again leave the block clean: nothing to write back.
                if (!value.empty() &&
                    std::memcmp(At(R(f.pos.block), f.pos.valuePos), value.data(), value.size()) != 0)
                    std::memcpy(At(W(f.pos.block), f.pos.valuePos), value.data(), value.size());
                SetCurrent(c, f.pos, true, full.size() == c.path.size() + 1);
                c.curKey = full;
                c.keyKnown = true;
                c.closersAfter = 0;
                return;
            }
            if (level)
                DeleteLevel(full);
            else
                DeleteKeyAt(f.pos);
            continue;
        }
        Spot at{f.pos.block, f.pos.cur}, last;
        int lastAfter = 0;
        bool lastLevel = false;
        // The first f.matched components exist already. Each missing one goes inside the level
        // inserted just before it: with three components and one matched, a level is opened for
        // the second and the entry of the third is put into it.
        for (std::size_t i = f.matched; i < full.size(); ++i) {
            bool end = i + 1 == full.size();
            char bytes[MaxKeyEntryBytes];
            if (!end || marker) {
                // The level's opener and its closer.
                const std::string_view comp = full[i];
                bytes[0] = static_cast<char>(0xC0 | comp.size());
                if (!comp.empty()) std::memcpy(bytes + 1, comp.data(), comp.size());
                bytes[1 + comp.size()] = static_cast<char>(Closer);
                last = InsertBytes(at.block, at.pos, {bytes, comp.size() + 2});
                // The place between the new opener and its closer. A component of 2 bytes inserted
                // at position 20 takes 20 to 22, so the next one goes in at 23, in front of the
                // closer.
                lastAfter = last.pos + 1 + static_cast<int>(comp.size());
                at = {last.block, lastAfter};
                lastLevel = true;
            } else {
                const int n = EncodeKeyEntryTo(full[i], value, bytes);
                last = InsertBytes(at.block, at.pos, {bytes, static_cast<std::size_t>(n)});
                lastAfter = last.pos + n;
                lastLevel = false;
            }
        }
        Keep(c);
        c.curBlock = last.block;
        c.curPos = last.pos;
        c.nextPos = lastAfter;
        c.cur = lastLevel ? EntryKind::Level : EntryKind::Key;
        c.inLevel = full.size() == c.path.size() + 1;
        c.curKey = full;
        c.keyKnown = true;
        // The closers of the levels the put opened come next, and the closer
        // it was put before (an append) after them; any further ones are not
        // counted (the hint may fall short, never the check).
        c.closersAfter = static_cast<std::uint8_t>(full.size() - 1 - f.matched +
                                                   (f.pos.kind == CloserEntry ? 1 : 0));
        return;
    }
    Contradiction();
}

void StoreEngine::StorePut(int ch, const std::string& key, const std::string& value) {
    Busy busy(events_);
    Channel& c = Use(ch);
    bool marker = false;
    Components full;
    FullKey(c, key, marker, full);
    static const std::string none;
    const std::string& v = marker ? none : value;
    if (v.size() > static_cast<std::size_t>(MaxValueLength)) InternalError(TooLong);
    // The entry and the openers of its levels must fit together in one block.
    int need = full.bytes() - 1 - static_cast<int>(full.back().size());
    // Each upper component costs its length and one tag byte, as in the key. For components of 3,
    // 4 and 5 bytes the two openers take 4 + 5 = 9 bytes; a marker adds 7 for its opener and
    // closer, 16 in all.
    need += marker ? 2 + static_cast<int>(full.back().size()) : KeyEntrySize(full.back(), v);
    if (need > Area) InternalError(TooLong);
    ++changes;
    // The sizes are checked before the transaction begins, so an entry that is too long is
    // reported without a change having been started.
    Change(c, full, [&] { Put(c, full, marker, v); });
}

void StoreEngine::Delete(Channel& c, const Components& full) {
    Found f = SearchNear(c, full);
    if (f.found) {
        if (f.pos.kind == OpenerEntry)
            DeleteLevel(full);
        else
            DeleteKeyAt(f.pos);
        // The deletion has shifted the entries, so the old position is no longer valid. The new
        // search misses and leaves the channel where the key was, from where a step gives the
        // neighbour on either side. Deleting a key that does not exist is no error.
        f = Search(full, 0);
    }
    SetCurrent(c, f.pos, false);
}

void StoreEngine::StoreDelete(int ch, const std::string& key) {
    Busy busy(events_);
    Channel& c = Use(ch);
    bool marker = false;
    Components full;
    FullKey(c, key, marker, full);
    ++changes;
    Change(c, full, [&] { Delete(c, full); });
}

// ----------------------------------------------------------------- stepping

// ps := the place after c's current entry (over the inside of a current level).
inline void StoreEngine::StartStep(Channel& c, Pos& ps) {
    const std::uint8_t* d = R(c.curBlock);
    // A position one past the used bytes is allowed: it stands for the place after the block's
    // last entry, and ReadStep goes on in the next block from there.
    if (Word(d, HLevel) != 0 || c.curPos < 1 || c.curPos > Word(d, HUsed) + 1) Damaged();
    ps.block = c.curBlock;
    ps.height = 0;
    // Between entries, and on a closer, the step begins at the position itself. A channel at the
    // end of its level therefore meets the same closer each time and cannot run out of the level.
    if (c.cur == EntryKind::None || c.cur == EntryKind::Closer) {
        ps.after = c.curPos;
    } else {
        ps.after = c.nextPos;
        if (c.cur == EntryKind::Level) SkipLevelTo(ps);
    }
}

// Decode straight into the step's result, with the same checks.
inline bool StoreEngine::Stepped::decode(const std::uint8_t* bytes, int p, int used,
                                         std::uint32_t b) {
    // The step points into the block instead of holding copies, so its component and value must be
    // used before the block's bytes can change.
    d = bytes;
    block = b;
    cur = p;
    return fmt::DecodeFields(bytes, p, used, *this);
}

// ReadEntry for a leaf, with the entry left in place in its block instead of
// its component copied out.
inline void StoreEngine::ReadStep(Pos& ps, Stepped& out) {
    for (;;) {
        const std::uint8_t* d = Current(ps.block);
        const int used = Word(d, HUsed);
        if (used > Area) Damaged();
        // Entries do not cross blocks. The loop looks again after each change of block, so a leaf
        // with nothing left to read is passed over.
        if (ps.after > used) {
            StepToNextBlock(ps, d);
            continue;
        }
        if (!out.decode(d, ps.after, used, ps.block)) Damaged();
        ps.after = out.after;
        return;
    }
}

bool StoreEngine::StepNext(Channel& c, Stepped& out) {
    Pos ps;
    StartStep(c, ps);
    ReadStep(ps, out);
    // A closer ends the channel's level. The channel itself is not touched here, so after a false
    // result StoreNext leaves it on its last entry.
    return out.kind != CloserEntry;
}

bool StoreEngine::StepPrev(Channel& c, Stepped& out) {
    std::uint32_t blk = c.curBlock;
    if (Hdr(blk, HLevel) != 0 || c.curPos < 1 || c.curPos > Hdr(blk, HUsed) + 1) Damaged();
    std::vector<Entry>& list = prevList_;
    auto fill = [&](std::uint32_t b, int limit) {
        list.clear();
        const std::uint8_t* d = R(b);
        int used = Word(d, HUsed);
        // Entries can be decoded only forwards, so the ones before the limit are listed and then
        // taken from the back. Going past the limit means that the channel's position is not the
        // start of an entry.
        for (int p = Word(d, HFirstOwn); p < limit;) {
            Entry e;
            if (!Decode(d, p, used, e)) Damaged();
            list.push_back(e);
            p = e.after;
            if (p > limit) Damaged();
        }
    };
    auto earlier = [&](bool damagedAtStart) -> bool {
        while (list.empty()) {
            blk = PrevOf(blk);
            if (!blk) {
                // Reaching the start of the chain is normal when looking for a previous entry, but
                // not while looking for the opener of a level whose closer has been read.
                if (damagedAtStart) Damaged();
                return false;
            }
            Step();
            if (Hdr(blk, HLevel) != 0) Damaged();
            fill(blk, Hdr(blk, HUsed) + 1);
        }
        return true;
    };
    auto result = [&](const Entry& e) { out.take(R(blk), blk, e); };
    fill(blk, c.curPos);
    if (!earlier(false)) return false;
    Entry cand = list.back();
    list.pop_back();
    // This opener is that of the channel's own level, so there is nothing before the current
    // place.
    if (cand.kind == OpenerEntry) return false;
    if (cand.kind == KeyEntry) {
        if (!cand.shortForm && cand.compLen == 0) return false;  // the signature
        result(cand);
        return true;
    }
    // A closer: the previous entry is the level it ends.
    int depth = 1;
    // Walks back to the opener that matches the closer, counting the levels nested inside. Two
    // closers in a row raise depth to 2; the inner opener brings it back to 1 and the outer one to
    // 0, and that one is the result.
    for (;;) {
        earlier(true);
        Entry e = list.back();
        list.pop_back();
        if (e.kind == CloserEntry) {
            ++depth;
        } else if (e.kind == OpenerEntry && --depth == 0) {
            result(e);
            return true;
        }
    }
}

bool StoreEngine::StoreNext(int ch, int keyMax, std::string& key, int valueMax,
                            std::string& value) {
    Busy busy(events_);
    Channel& c = Use(ch);
    Stepped s;
    if (!StepNext(c, s)) return false;
    SetStepped(c, s);
    Report(s, keyMax, key, valueMax, &value);
    return true;
}

// StoreNext and StoreOpenHere in one, opening from the entry just read.
bool StoreEngine::StoreNextOpen(int ch, int keyMax, std::string& key, int newCh) {
    Stepped s;
    Channel* c = nullptr;
    char comp[MaxComponentLength];
    std::size_t compLen = 0;
    {
        Busy busy(events_);
        c = &Use(ch);
        if (!StepNext(*c, s)) return false;
        SetStepped(*c, s);
        Report(s, keyMax, key, 0, nullptr);
        const std::string_view v = s.comp();
        compLen = v.size();
        // The component is copied out of the block, so the name no longer depends on the buffer
        // when the level is opened below.
        std::memcpy(comp, v.data(), compLen);
    }
    Busy busy(events_);
    if (s.kind != OpenerEntry) Contradiction();
    const std::string_view name(comp, compLen);
    if (!c->path.fits(name)) Damaged();
    // s.after is the place right behind the opener, hence the first entry inside the level. newCh
    // may be ch itself, which then goes down one level.
    OpenBelow(*c, name, s.after, newCh);
    return true;
}

bool StoreEngine::StorePrev(int ch, int keyMax, std::string& key, int valueMax,
                            std::string& value) {
    Busy busy(events_);
    Channel& c = Use(ch);
    Stepped s;
    if (!StepPrev(c, s)) return false;
    SetStepped(c, s);
    Report(s, keyMax, key, valueMax, &value);
    return true;
}

// ReadStep's decoding (with Decode's checks) inlined for the entries of one
// block at a time; the block's bytes stay where they are while visit runs,
// since visit does not reach the store.
long StoreEngine::StoreWalk(int ch, bool nested, WalkVisitor visit) {
    Busy busy(events_);
    Channel& c = Use(ch);
    c.keyKnown = false;  // the walk moves it through its level
    Pos ps;
    // Starts after the current entry and not at the head of the level, so a walk that was stopped
    // can be taken up again by another call.
    StartStep(c, ps);
    const std::uint8_t* d = Current(ps.block);
    int used = Word(d, HUsed);
    if (used > Area) Damaged();
    // A component is copied whole with one fixed-size copy where the block
    // holds that many bytes after it.
    char key[1 + MaxComponentLength + 1];
    auto copyComponent = [&](const std::uint8_t* from, int len) {
        if (from + (MaxComponentLength + 1) <= d + BlockSize)
            std::memcpy(key + 1, from, MaxComponentLength + 1);
        else
            std::memcpy(key + 1, from, static_cast<std::size_t>(len));
    };
    long count = 0;
    int depth = 0;
    // The next block of the chain is asked for soon: its index entry and
    // then its buffer are fetched ahead while this block's entries are read.
    std::uint32_t nextBlock = ps.block == 1 ? 0 : Word(d, HNext);
    int untilBuffer = 4;
    // In block 1 the word HNext holds the block count and is no link, so nothing is fetched ahead
    // from there.
    if (nextBlock) cache_.PrefetchIndex(*file_, nextBlock);
    for (;;) {
        const int p = ps.after;
        if (p > used) {
            d = StepToNextBlock(ps, d);
            used = Word(d, HUsed);
            if (used > Area) Damaged();
            nextBlock = Word(d, HNext);
            untilBuffer = 4;
            if (nextBlock) cache_.PrefetchIndex(*file_, nextBlock);
            continue;
        }
        // Counts down from 4, so the buffer is asked for at the fourth entry read from a block,
        // giving the index fetch some time to finish.
        if (nextBlock && --untilBuffer == 0) cache_.PrefetchBuffer(*file_, nextBlock);
        if (p < 1) Damaged();
        // The two top bits give the form of the entry; the low six are the component's length or,
        // in the short form, the component itself.
        const std::uint8_t tag = *At(d, p);
        const int low = tag & 63;
        WalkEntry w;
        w.depth = depth;
        w.kind = EntryKind::Key;
        int after;
        switch (tag >> 6) {
            case 0: {
                // (length, component, value length, value): the first two are the key.
                const int lenAt = p + 1 + low;
                if (lenAt > used) Damaged();
                const int n = *At(d, lenAt);
                after = lenAt + 1 + n;
                // after is the first position behind the entry, so after - 1 is its last byte and
                // must lie within the used part. The length byte is checked before it is read.
                if (after - 1 > used) Damaged();
                w.key = {reinterpret_cast<const char*>(At(d, p)), static_cast<std::size_t>(1 + low)};
                if (n) w.value = {reinterpret_cast<const char*>(At(d, lenAt + 1)), static_cast<std::size_t>(n)};
                break;
            }
            case 1: {
                if (p + 1 > used) Damaged();
                const int n = *At(d, p + 1);
                after = p + 2 + n;
                if (after - 1 > used) Damaged();
                // The short form keeps a component of one byte below 64 in the tag: 0x45 stands
                // for the component 05 and is handed out as the key 01 05.
                key[0] = 1;
                key[1] = static_cast<char>(low);
                w.key = {key, 2};
                if (n) w.value = {reinterpret_cast<const char*>(At(d, p + 2)), static_cast<std::size_t>(n)};
                break;
            }
            case 2:
                // The form without a value: 0x83 is followed by a component of 3 bytes. Length 0
                // is not a valid entry here, while in the last form it marks a closer.
                if (low == 0) Damaged();
                after = p + 1 + low;
                if (after - 1 > used) Damaged();
                key[0] = static_cast<char>(low);
                copyComponent(At(d, p + 1), low);
                // The key points into a buffer that the next entry overwrites, so a visitor that
                // wants to keep it has to copy it.
                w.key = {key, static_cast<std::size_t>(1 + low)};
                break;
            default:
                after = p + 1 + low;
                if (after - 1 > used) Damaged();
                if (low == 0) {
                    // A closer: the end of the walk's level or of one inside it.
                    ps.after = after;
                    // The closer does not become the current entry; the channel stays on the last
                    // entry visited at its own level.
                    if (depth == 0) return count;
                    --depth;
                    continue;
                }
                w.kind = EntryKind::Level;
                key[0] = static_cast<char>(low);
                copyComponent(At(d, p + 1), low);
                w.key = {key, static_cast<std::size_t>(1 + low)};
        }
        ps.after = after;
        // The channel follows only entries of its own level. If the visitor stops inside a nested
        // level, the channel stands on the outer level entry, and a later step passes over all of
        // its contents.
        if (depth == 0) {
            c.inLevel = true;
            c.curBlock = ps.block;
            c.curPos = p;
            c.cur = w.kind;
            c.nextPos = after;
        }
        ++count;
        // The entry at which the visitor stops has already been counted.
        if (!visit(w)) return count;
        if (w.kind == EntryKind::Level) {
            if (nested) {
                ++depth;
            } else {
                SkipLevelTo(ps);
                // Skipping a level may end in another block, so the block pointer and its used
                // length are fetched again.
                d = Current(ps.block);
                used = Word(d, HUsed);
            }
        }
    }
}

// ----------------------------------------------------------- level channels

void StoreEngine::StoreOpenHere(int ch, int newCh) {
    Busy busy(events_);
    Channel& c = Use(ch);
    if (c.cur != EntryKind::Level) Contradiction();
    Entry e;
    const std::uint8_t* d = R(c.curBlock);
    // The entry is decoded again from the block instead of trusting the kind kept in the channel,
    // and its end gives the first position inside the level.
    if (Word(d, HLevel) != 0 || !Decode(d, c.curPos, Word(d, HUsed), e) || e.kind != OpenerEntry)
        Damaged();
    // An entry of the channel's own level lies under the channel's path;
    // any other is found from its block.
    Components path = c.inLevel ? c.path : PathAt(c.curBlock, c.curPos);
    if (!path.push_back(ComponentOf(d, e))) Damaged();
    OpenAt(c, path, e.after, newCh);
}

void StoreEngine::OpenAt(const Channel& c, const Components& path, int pos, int newCh) {
    Channel& n = Slot(newCh);
    // A channel of kind 1 is refused as a target, since overwriting it would lose the only channel
    // that writes back and closes its file.
    if (n.kind == 1) InternalError(SlotInUse);
    // The file and the block are taken out before n.clear(), because newCh may be ch itself and
    // clearing would wipe them.
    std::shared_ptr<StoreFile> file = c.file;
    std::uint32_t block = c.curBlock;
    n.clear();
    n.file = std::move(file);
    n.kind = 2;
    n.curBlock = block;
    n.curPos = n.nextPos = pos;
    n.path = path;
    Opened(newCh);
}

void StoreEngine::OpenBelow(const Channel& c, std::string_view comp, int pos, int newCh) {
    Channel& n = Slot(newCh);
    if (n.kind == 1) InternalError(SlotInUse);
    // Reopening a channel on itself keeps its file and path and just adds the component. The
    // caller has to make sure that the component fits, as StoreNextOpen does.
    if (&n != &c) {
        // A free slot holds no file; a level slot reopened on the same file
        // keeps its reference instead of taking a new one.
        if (n.file != c.file) n.file = c.file;
        n.path = c.path;
    }
    n.kind = 2;
    n.cur = EntryKind::None;
    n.dead = n.inLevel = n.keyKnown = false;
    n.misses = n.skipped = 0;
    n.curBlock = c.curBlock;
    n.curPos = n.nextPos = pos;
    n.path.push_back(comp);
    Opened(newCh);
}

StoreEngine::ChannelPlace StoreEngine::PlaceOf(int ch) const {
    // A channel that is not open gives a default place instead of an error.
    if (!ChannelOpen(ch)) return {};
    const Channel& c = channels_[ch];
    return {c.curBlock, c.curPos, c.nextPos, c.cur, c.inLevel};
}

void StoreEngine::StoreDupChannel(int ch, int newCh) {
    Channel& c = Use(ch);
    Channel& n = Slot(newCh);
    if (&n == &c) return;
    if (n.kind == 1) InternalError(SlotInUse);
    n = c;
    // The copy is always a level channel, even when taken from the one that opened the file;
    // closing it therefore neither writes back nor closes that file.
    n.kind = 2;
    Opened(newCh);
}

void StoreEngine::StoreOpenLevel(int ch, const std::string& key, int newCh) {
    {
        Busy busy(events_);
        Channel& c = Use(ch);
        bool marker = false;
        Components k = ParseKey(key, marker);
        bool isLevel = false;
        // A successful lookup leaves the channel on the level's entry, and that is what
        // StoreOpenHere opens. A missing entry or a plain key is a contradiction here, so callers
        // must know that the level exists.
        if (!Get(c, k, isLevel, 0, nullptr) || !isLevel) Contradiction();
    }
    StoreOpenHere(ch, newCh);
}

}  // namespace vellumar
