// What the benchmarks share: giving up with a message, store events for
// which a report ends the program (a run that meets one measures nothing
// worth having), a file system whose commits skip the disk flush, and the
// one line a compared job prints, and the synthetic records of six fields
// several of them load.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/recovery.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/keyed_store.h"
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

// Prints one compared job: its name, our time, SQLite's time and the ratio
// ours / SQLite as N.NNx (times in the unit the header names).
inline void PrintJob(const std::string& name, double ours, double sqlite) {
    std::printf("%-26s %11.2f %11.2f %7.2fx\n", name.c_str(), ours, sqlite,
                sqlite > 0 ? ours / sqlite : 0.0);
}
inline void PrintJobHeader(const char* unit) {
    std::printf("%-26s %8s %-2s %8s %-2s %8s\n", "job", "ours", unit, "SQLite", unit, "ratio");
}

// Host files that say they are not durable, so the store keeps no journal.
// With syncs false their commit() returns at once: every block still goes
// to the operating system, but nothing waits for the disk.
class NonDurableFileSystem : public FileSystem {
  public:
    explicit NonDurableFileSystem(bool syncs) : syncs_(syncs) {}
    std::unique_ptr<BlockFile> openBlockFile(const std::string& name,
                                             FileStatus& status) override {
        return Wrap(host_.openBlockFile(name, status));
    }
    std::unique_ptr<BlockFile> createBlockFile(const std::string& name,
                                               FileStatus& status) override {
        return Wrap(host_.createBlockFile(name, status));
    }
    bool fileExists(const std::string& name, FileStatus& status) override {
        return host_.fileExists(name, status);
    }
    bool removeFile(const std::string& name) override { return host_.removeFile(name); }
    char currentDrive() override { return host_.currentDrive(); }
    bool selectDrive(char letter) override { return host_.selectDrive(letter); }
    bool currentDirectory(char drive, std::string& path) override {
        return host_.currentDirectory(drive, path);
    }
    bool changeDirectory(const std::string& path) override { return host_.changeDirectory(path); }
    std::vector<DirEntry> search(const std::string& pattern, FileStatus& status) override {
        return host_.search(pattern, status);
    }
    void setDeviceErrorHandler(DeviceErrorHandler* handler) override {
        host_.setDeviceErrorHandler(handler);
    }

  private:
    class File : public BlockFile {
      public:
        File(std::unique_ptr<BlockFile> f, bool syncs) : f_(std::move(f)), syncs_(syncs) {}
        FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
            return f_->readBlock(n, buf);
        }
        int readBlocks(std::uint32_t first, std::uint8_t* const* bufs, int count,
                       FileStatus& status) override {
            return f_->readBlocks(first, bufs, count, status);
        }
        int readAhead(std::uint32_t n, int count, std::uint8_t* buf) override {
            return f_->readAhead(n, count, buf);
        }
        FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
            return f_->writeBlock(n, buf);
        }
        int writeBlocks(std::uint32_t first, const std::uint8_t* const* bufs, int count,
                        FileStatus& status) override {
            return f_->writeBlocks(first, bufs, count, status);
        }
        std::uint32_t blockCount() override { return f_->blockCount(); }
        FileStatus commit() override { return syncs_ ? f_->commit() : FileStatus::Ok; }
        FileStatus truncate(std::uint32_t blocks) override { return f_->truncate(blocks); }
        bool durable() const override { return false; }
        const std::string& name() const override { return f_->name(); }

      private:
        std::unique_ptr<BlockFile> f_;
        bool syncs_;
    };
    std::unique_ptr<BlockFile> Wrap(std::unique_ptr<BlockFile> f) {
        if (!f) return f;
        return std::make_unique<File>(std::move(f), syncs_);
    }
    HostFileSystem host_;
    bool syncs_;
};

// Commits that skip the disk flush. Pairs with SQLite's journal_mode=OFF and
// synchronous=OFF for the runs without durability.
class NoSyncFileSystem : public NonDurableFileSystem {
  public:
    NoSyncFileSystem() : NonDurableFileSystem(false) {}
};

// The SQLite settings of a run without durability.
inline constexpr const char* SqliteNoSync = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF";

// One synthetic record: first name, last name, city (text), amount,
// quantity (numbers), date.
struct Row {
    std::string first, last, city, amount, quantity, date;
    std::array<const std::string*, 6> values() const {
        return {&first, &last, &city, &amount, &quantity, &date};
    }
};

// Draws r's amount (with two decimals when cents), quantity and date.
inline void DrawFigures(std::mt19937& rng, Row& r, bool cents) {
    r.amount = cents ? std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100)
                     : std::to_string(rng() % 100000);
    r.quantity = std::to_string(static_cast<int>(rng() % 2000) - 1000);
    r.date = std::to_string(1 + rng() % 12) + "/" + std::to_string(1 + rng() % 28) + "/" +
             std::to_string(1950 + rng() % 60);
}

// n records of 20 first names, last names of three syllables and the given
// cities; the same ones on every run.
inline std::vector<Row> MakeSyllableRows(int n, const std::vector<const char*>& cities,
                                         bool cents) {
    static const char* firsts[] = {"Anna", "Ben",  "Clara", "David", "Eva",   "Felix", "Grete",
                                   "Hans", "Ida",  "Jonas", "Karin", "Lukas", "Mia",   "Noah",
                                   "Olga", "Paul", "Rosa",  "Simon", "Tara",  "Uwe"};
    static const char* syllables[] = {"ber",  "man", "son", "ke",  "ler", "dorf", "ham",
                                      "wick", "ton", "mil", "gar", "ros", "ly",   "van"};
    std::mt19937 rng(1985);
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Row r;
        r.first = firsts[rng() % 20];
        r.last = syllables[rng() % 14];
        r.last[0] = static_cast<char>(r.last[0] - 32);
        r.last += syllables[rng() % 14];
        r.last += syllables[rng() % 14];
        r.city = cities[rng() % cities.size()];
        DrawFigures(rng, r, cents);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Defines the six fields of a Row ("Field 1" to "Field 6": three text, two
// number, one date), each with an empty index, in the database on db; their
// keys go to fields.
inline void DefineRowFields(KeyedStore& store, StoreEvents& events, int db,
                            std::array<std::string, 6>& fields) {
    const int types[6] = {1, 1, 1, 2, 2, 3};
    ChannelGuard fieldLevel(store);
    store.StoreOpenLevel(db, Key().add(TopFields), fieldLevel);
    for (int i = 0; i < 6; ++i) {
        fields[i] = NextSerial(store, events, fieldLevel);
        const Key def = Key().add(TopFields).add(ItemsKey).append(fields[i]);
        store.StorePut(db, Key(def).add(1), "Field " + std::to_string(i + 1));
        store.StorePut(db, Key(def).add(2), std::string(1, static_cast<char>(types[i])));
        store.StorePut(db, Key().add(TopIndexes).append(fields[i]).level(), {});
    }
}

// Adds the rows as records through `records` (open on the records level),
// unindexed; returns their keys in order.
inline std::vector<std::string> AddRowRecords(KeyedStore& store, StoreEvents& events, int db,
                                              int records, const std::vector<Row>& rows,
                                              const std::array<std::string, 6>& fields) {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const Row& r : rows) {
        const std::string key = NextSerial(store, events, db);
        store.StorePut(records, Key().append(key).level(), {});
        const auto values = r.values();
        for (int i = 0; i < 6; ++i)
            store.StorePut(records, Key().append(key).append(fields[i]), *values[i]);
        keys.push_back(key);
    }
    return keys;
}

}  // namespace vellumar::bench
