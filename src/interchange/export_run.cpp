#include "interchange/export_run.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "interchange/record_values.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/key.h"

namespace vellumar {

namespace {

constexpr std::size_t FlushSize = 1 << 16;
constexpr std::uint8_t ExportSettingsKey = 2;  // (4)(5)(L)(2)
constexpr std::uint8_t DestinationKey = 10;    // (4)(5)(L)(2)(10)
constexpr std::uint8_t ColumnListKey = 5;      // (254)(5)

std::string Top(int key) { return Key().add(key); }

}  // namespace

std::vector<ExportColumn> BuildExportColumns(FieldCatalogue& fields, const LayoutKey& layout) {
    KeyedStore& store = fields.store();
    const int db = fields.database();
    std::vector<ExportColumn> columns;
    ChannelGuard items(store);
    const std::string itemsKey = Key()
                                     .add(TopLayouts)
                                     .add(LayoutCatKey::Directory)
                                     .append(layout)
                                     .add(LayoutCatKey::Items);
    if (!store.StoreExists(db, itemsKey)) return columns;
    store.StoreOpenLevel(db, itemsKey, items);
    std::string key, value;
    store.StoreSeekFirst(items);
    while (store.StoreNext(items, MaxKeyLength, key, MaxValueLength, value)) {
        const std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (!item || item->IsText() || item->row != 1) continue;
        if (item->type < TextField || item->type > CalculationField) continue;
        ExportColumn c;
        c.field = item->Field();
        c.type = item->digits < 0 ? int{TextField} : item->type;
        c.digits = item->digits < 0 ? 0 : item->digits;
        c.name = fields.FieldName(c.field).substr(0, 10);
        c.width = std::min(255, item->width * item->height);
        columns.push_back(std::move(c));
    }
    return columns;
}

bool LevelRecords::First(std::string& recordKey) {
    std::string value;
    if (!from_.empty() && store_.StoreGet(channel_, from_, 0, value)) {
        recordKey = from_;
        return true;
    }
    if (from_.empty()) store_.StoreSeekFirst(channel_);
    return store_.StoreNextKey(channel_, MaxIdentifierLength, recordKey);
}

bool LevelRecords::Next(std::string& recordKey) {
    return store_.StoreNextKey(channel_, MaxIdentifierLength, recordKey);
}

bool LevelRecords::OpenCurrent(int newCh) {
    if (store_.CurrentKind(channel_) != EntryKind::Level) return false;
    store_.StoreOpenHere(channel_, newCh);
    return true;
}

int LevelRecords::LevelChannel() {
    return store_.CurrentKind(channel_) == EntryKind::Level ? channel_ : 0;
}

bool SortedRecords::First(std::string& recordKey) {
    if (!resume_.empty() && tree_.SortedOpen(slot_)) {
        recordKey = resume_;
        return true;
    }
    return tree_.SortedFirst(db_, slot_, MaxIdentifierLength, recordKey);
}

bool SortedRecords::Next(std::string& recordKey) {
    int level = 0;
    return tree_.SortedOpen(slot_) &&
           tree_.SortedNext(slot_, 0, level, MaxIdentifierLength, recordKey);
}

namespace {

// The new database of an own-format export.
class OwnFormatTarget {
  public:
    OwnFormatTarget(KeyedStore& store, StoreEvents& events, int source, int target)
        : store_(store), events_(events), source_(source), target_(target) {}

    void Begin(const LayoutKey& outputLayout) {
        for (int level : {TopSettings, TopFields, TopLayouts}) {
            if (!store_.StoreExists(source_, Top(level))) continue;
            ChannelGuard from(store_);
            store_.StoreOpenLevel(source_, Top(level), from);
            ChannelGuard to(store_);
            store_.StoreCreateLevel(target_, Top(level), to);
            CopyLevelEntries(store_, from, to);
        }
        const Key settings = Key().add(TopSettings);
        // No record has been written yet, and none is stale.
        store_.StoreDelete(target_, Key(settings).add(SettingStaleRecord));
        store_.StorePut(target_, Key(settings).add(SettingRecordCount), RecordCountValue(0));
        store_.StorePut(target_, Key(settings).add(SettingCurrentLayout), outputLayout);
        store_.StorePut(target_, Key(settings).add(SettingOutputLayout), outputLayout);
        store_.StoreDelete(target_, Key()
                                        .add(TopLayouts)
                                        .add(LayoutCatKey::Directory)
                                        .append(outputLayout)
                                        .add(ExportSettingsKey)
                                        .add(DestinationKey));
        // An empty index level for every field.
        const std::string directory = Key().add(TopFields).add(FieldCatKey::Directory);
        if (store_.StoreExists(target_, directory)) {
            ChannelGuard dir(store_);
            store_.StoreOpenLevel(target_, directory, dir);
            std::string key;
            store_.StoreSeekFirst(dir);
            while (store_.StoreNextKey(dir, MaxKeyLength, key)) {
                if (key == Top(FieldCatKey::Counter)) continue;
                store_.StorePut(target_, Key().add(TopIndexes).append(key).level(), {});
            }
        }
        store_.StorePut(target_, Key().add(TopRecords).level(), {});
        indexer_ = std::make_unique<RecordIndexer>(store_, events_, target_);
    }

    void Record(const std::vector<ExportColumn>& columns, int sourceRecord, std::uint32_t count) {
        const std::string key = NextSerial(store_, events_, target_);
        ChannelGuard record(store_);
        store_.StoreCreateLevel(target_, Key().add(TopRecords).append(key), record);
        WriteRecordCount(store_, target_, count);
        for (const ExportColumn& c : columns) CopyFieldEntry(store_, sourceRecord, record, c.field);
        record.close();
        indexer_->IndexRecord(key);
    }

    void End() { indexer_.reset(); }

  private:
    KeyedStore& store_;
    StoreEvents& events_;
    int source_;
    int target_;
    std::unique_ptr<RecordIndexer> indexer_;
};

// The values of the columns of a batch of records, gathered from the
// entries of each record's level as a store walk hands them over. Every
// piece's bytes go into one buffer, every piece's view into another, and
// each column's value is a run of those views, so that reading a record
// allocates nothing once the buffers have grown to a batch. When a buffer
// has to grow, what points into it is moved along.
class ColumnValues {
  public:
    explicit ColumnValues(const std::vector<ExportColumn>& columns) {
        for (const ExportColumn& c : columns)
            paths_.push_back(IsFieldKey(c.field) ? FieldKeyPath(c.field) : std::string());
        // A field placed in more than one column is read for the first one.
        for (std::size_t i = 0; i < paths_.size(); ++i)
            first_.push_back(static_cast<std::size_t>(
                std::find(paths_.begin(), paths_.end(), paths_[i]) - paths_.begin()));
        for (std::size_t i = 0; i < first_.size(); ++i) twice_ = twice_ || first_[i] != i;
        n_ = paths_.size();
        one_.fill(n_);
        for (std::size_t i = n_; i-- > 0;)
            if (paths_[i].size() == 2 && paths_[i][0] == 1)
                one_[static_cast<unsigned char>(paths_[i][1])] = i;
    }

    // Reads the record level just opened on `record` (standing before its
    // first entry) in one walk, as the only record of a batch.
    std::span<const ExportValue> Read(KeyedStore& store, int record) {
        Clear();
        Begin();
        store.StoreWalk(record, true, [&](const WalkEntry& e) {
            Entry(e, 0);
            return true;
        });
        End();
        return Values(0);
    }

    // Starts a new batch.
    void Clear() {
        bytesAt_ = bytes_.get();
        viewsAt_ = views_.get();
        std::fill_n(values_.begin(), records_ * n_, ExportValue());
        records_ = 0;
    }
    // Starts the next record of the batch; its values are gathered from the
    // entries given to Entry until End.
    void Begin() {
        const std::size_t first = records_++ * n_;
        if (values_.size() < first + n_) values_.resize(first + n_);  // no values yet
        row_ = values_.data() + first;
        after_ = 0;
        column_ = n_;
    }
    // An entry of the record at depth `base`: a field's value, or at
    // base + 1 a piece of a field stored as a level.
    void Entry(const WalkEntry& e, int base) {
        if (e.depth == base) {
            column_ = Match(e.key, after_);
            if (column_ == n_) return;
            after_ = column_ + 1;
            if (e.kind == EntryKind::Key) Keep(e.value);
        } else if (e.depth == base + 1 && column_ != n_ && e.kind == EntryKind::Key) {
            Keep(e.value);
        }
    }
    void End() {
        if (!twice_) return;
        for (std::size_t i = 0; i < n_; ++i)
            if (first_[i] != i) row_[i] = row_[first_[i]];
    }
    // The values of the batch's record `n` (from 0), one per column.
    std::span<const ExportValue> Values(std::size_t n) const {
        return {values_.data() + n * n_, n_};
    }

  private:
    // Field keys are a few bytes: compared inline rather than by a call.
    static bool Same(const std::string& path, std::string_view key) {
        if (path.size() != key.size()) return false;
        for (std::size_t k = 0; k < key.size(); ++k)
            if (path[k] != key[k]) return false;
        return true;
    }
    // Adds a piece to the value of column_.
    void Keep(std::string_view value) {
        if (value.empty()) return;
        const std::size_t n = std::min<std::size_t>(value.size(), MaxValueLength);
        if (static_cast<std::size_t>(bytesEnd_ - bytesAt_) < n) GrowBytes(n);
        if (viewsAt_ == viewsEnd_) GrowViews();
        // Copied last: the copy may touch any memory as far as the compiler
        // knows, which would make it read the members again.
        char* const at = bytesAt_;
        std::string_view* const view = viewsAt_;
        bytesAt_ = at + n;
        viewsAt_ = view + 1;
        *view = std::string_view(at, n);
        ExportValue& run = row_[column_];
        run = run.empty() ? ExportValue(view, 1) : ExportValue(run.data(), run.size() + 1);
        std::memcpy(at, value.data(), n);
    }
    [[gnu::noinline]] void GrowBytes(std::size_t n) {
        const auto used = static_cast<std::size_t>(bytesAt_ - bytes_.get());
        const auto had = static_cast<std::size_t>(bytesEnd_ - bytes_.get());
        const std::size_t capacity = std::max(2 * had, used + n + 4096);
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (used) std::memcpy(bytes.get(), bytes_.get(), used);
        for (std::string_view* v = views_.get(); v != viewsAt_; ++v)
            *v = std::string_view(bytes.get() + (v->data() - bytes_.get()), v->size());
        bytes_ = std::move(bytes);
        bytesAt_ = bytes_.get() + used;
        bytesEnd_ = bytes_.get() + capacity;
    }
    [[gnu::noinline]] void GrowViews() {
        const auto used = static_cast<std::size_t>(viewsAt_ - views_.get());
        const std::size_t capacity = std::max<std::size_t>(2 * used, 1024);
        std::unique_ptr<std::string_view[]> views(new std::string_view[capacity]);
        std::copy(views_.get(), viewsAt_, views.get());
        for (ExportValue* v = values_.data(); v != row_ + n_; ++v)
            if (!v->empty()) *v = ExportValue(views.get() + (v->data() - views_.get()), v->size());
        views_ = std::move(views);
        viewsAt_ = views_.get() + used;
        viewsEnd_ = views_.get() + capacity;
    }
    // The first column of the entry's field; the columns' count when none
    // has it. Most fields have a one-byte component, looked up in a table;
    // for others the search starts at the column after the last match, as
    // entries come in key order and the columns mostly in field order.
    std::size_t Match(std::string_view key, std::size_t after) const {
        if (key.size() == 2 && key[0] == 1) return one_[static_cast<unsigned char>(key[1])];
        const std::size_t n = n_;
        for (std::size_t k = 0, i = after; k < n; ++k, ++i) {
            if (i >= n) i -= n;
            if (first_[i] == i && Same(paths_[i], key)) return i;
        }
        return n;
    }

    std::vector<std::string> paths_;  // the columns' field keys in a record
    std::size_t n_ = 0;               // the columns
    std::vector<std::size_t> first_;  // the first column of each column's field
    bool twice_ = false;              // some field is placed in more than one column
    std::array<std::size_t, 256> one_;  // the first column of the path (1)(b), by b
    // The bytes of every piece of the batch, and the end of those used and
    // of the room.
    std::unique_ptr<char[]> bytes_;
    char* bytesAt_ = nullptr;
    char* bytesEnd_ = nullptr;
    // A view of each piece, into bytes_.
    std::unique_ptr<std::string_view[]> views_;
    std::string_view* viewsAt_ = nullptr;
    std::string_view* viewsEnd_ = nullptr;
    std::vector<ExportValue> values_;  // per record of the batch, one per column
    std::size_t records_ = 0;          // records of the batch
    ExportValue* row_ = nullptr;       // the values of the record being read
    std::size_t after_ = 0;            // the column after the one matched last
    std::size_t column_ = 0;           // the column of the field entry met last
};

// The records after the current one of a level whose entries are the
// records' levels, read ahead in one store walk of up to Most records
// instead of one step and one walk per record.
class RecordsAhead {
  public:
    static constexpr std::size_t Most = 128;

    explicit RecordsAhead(const std::vector<ExportColumn>& columns) : values_(columns) {}

    // The values read, also for reading one record alone (ColumnValues::Read).
    ColumnValues& values() { return values_; }

    // Reads the records after the current entry of `level`. The walk stops
    // at the level's end, or on an entry it hands over without reading
    // (the next record once Most are read, or an entry that is no level),
    // which is then the channel's current entry and Stopped() tells its key.
    void Fill(KeyedStore& store, int level) {
        count_ = at_ = 0;
        stopped_ = false;
        reading_ = false;
        values_.Clear();
        store.StoreWalk(level, true, [this](const WalkEntry& e) { return Visit(e); });
        if (reading_) values_.End();
    }
    // Steps to the next record read ahead; false when none is left.
    bool Next() {
        if (at_ == count_) return false;
        ++at_;
        return true;
    }
    // The key of the record Next gave last.
    std::string_view Key() const {
        const std::size_t from = at_ > 1 ? keyEnds_[at_ - 2] : 0;
        return std::string_view(keys_.data() + from, keyEnds_[at_ - 1] - from);
    }
    // The values of the record Next gave last.
    std::span<const ExportValue> Values() const { return values_.Values(at_ - 1); }
    // The entry the walk stopped on, once every record read ahead is taken.
    bool Stopped(std::string& key) {
        if (!stopped_ || at_ != count_) return false;
        stopped_ = false;
        key = stoppedKey_;
        return true;
    }

  private:
    bool Visit(const WalkEntry& e) {
        if (e.depth > 0) {
            if (reading_) values_.Entry(e, 1);
            return true;
        }
        if (reading_) values_.End();
        reading_ = false;
        if (e.kind != EntryKind::Level || count_ == Most) {
            stopped_ = true;
            stoppedKey_.assign(e.key.substr(0, MaxIdentifierLength));
            return false;
        }
        const std::string_view key = e.key.substr(0, MaxIdentifierLength);
        const std::size_t from = count_ ? keyEnds_[count_ - 1] : 0;
        std::copy(key.begin(), key.end(), keys_.data() + from);
        keyEnds_[count_++] = from + key.size();
        values_.Begin();
        reading_ = true;
        return true;
    }

    ColumnValues values_;                    // the values of the last walk
    bool reading_ = false;                   // the walk is in a record's level
    // The keys of its records one after another, and where each ends.
    std::array<char, Most * MaxIdentifierLength> keys_;
    std::array<std::size_t, Most> keyEnds_;
    std::size_t count_ = 0;                  // records of the last walk
    std::size_t at_ = 0;                     // of those given by Next
    bool stopped_ = false;
    std::string stoppedKey_;
};

}  // namespace

ExportRun::ExportRun(KeyedStore& store, StoreEvents& events, FileSystem& fs, StreamFiles& streams,
                     FileNameState& names, int dbChannel)
    : store_(store), events_(events), fs_(fs), streams_(streams), names_(names), db_(dbChannel) {}

ExportOutcome ExportRun::Run(const ExportRequest& request, ExportRecords& records,
                             ExportEvents& ev) {
    ExportOutcome outcome;
    auto refuse = [&](std::string_view message) {
        outcome.cancelled = true;
        outcome.message = std::string(message);
        return outcome;
    };

    // Opening the destination.
    std::string name;
    if (!SplitPath(names_, fs_, std::max<std::size_t>(FileFieldWidth, request.destination.size()),
                   request.destination, name)) {
        RestoreDirectory(names_, fs_);
        return refuse(ExportPathMessage);
    }
    struct Restore {
        FileNameState& names;
        FileSystem& fs;
        ~Restore() { RestoreDirectory(names, fs); }
    } restore{names_, fs_};

    if (name.empty()) return refuse(ExportFailedMessage);
    if (!request.openDatabase.empty() && streams_.identity(name) == request.openDatabase)
        return refuse(ExportOpenFileMessage);
    FileStatus status = FileStatus::Ok;
    if (streams_.exists(name) || fs_.fileExists(name, status)) {
        if (!ev.confirmReplace || !ev.confirmReplace()) {
            outcome.cancelled = true;
            return outcome;
        }
    }

    std::unique_ptr<ByteWriter> file;
    ChannelGuard target(store_);
    if (request.type == OwnFormat) {
        if (!CreateDatabase(store_, target, name)) return refuse(ExportFailedMessage);
        store_.StorePut(target, Key().add(TopSettings).add(SettingOrigin), "0");
        store_.StorePut(target, Key().add(TopSettings).add(SettingCreatorVersion), "X.XX");
    } else {
        file = streams_.create(name, status);
        if (!file) return refuse(ExportFailedMessage);
    }
    RestoreDirectory(names_, fs_);
    outcome.started = true;
    if (ev.started) ev.started();

    // The column list lives in (254)(5) for the run.
    FieldCatalogue fields(store_, events_, db_);
    const std::vector<ExportColumn> columns = BuildExportColumns(fields, request.outputLayout);
    {
        ChannelGuard list(store_);
        store_.StoreCreateLevel(db_, Key().add(TopScratchB).add(ColumnListKey), list);
        for (const ExportColumn& c : columns) {
            std::string entry;
            entry += static_cast<char>(c.type);
            entry += c.field;
            entry += static_cast<char>(c.digits);
            entry += static_cast<char>(c.width);
            entry += c.name;
            store_.StorePut(list, NextSerial(store_, events_, list), entry);
        }
    }
    struct DropScratch {
        KeyedStore& store;
        int db;
        ~DropScratch() { store.StoreDelete(db, Key().add(TopScratchB)); }
    } drop{store_, db_};

    std::unique_ptr<FormatWriter> writer = MakeFormatWriter(request.type);
    std::unique_ptr<OwnFormatTarget> own;
    bool failed = false;
    auto flush = [&](bool always) {
        if (!writer || failed) return;
        if (!always && writer->out.size() < FlushSize) return;
        if (!file->write(writer->out)) failed = true;
        writer->out.clear();
    };
    SystemClock clock;
    if (writer) {
        writer->Header(columns, request.setCount, request.today.value_or(clock.today()));
    } else {
        own = std::make_unique<OwnFormatTarget>(store_, events_, db_, target);
        own->Begin(request.outputLayout);
    }

    ChannelGuard recordsLevel(store_);
    store_.StoreOpenLevel(db_, Top(TopRecords), recordsLevel);
    std::string key;
    bool more = records.First(key);
    bool limited = false;
    // For a text format, records that are entries of the set's own level
    // are read ahead; while `ahead`, the one being exported is readAhead's
    // (its key is not copied to `key`).
    RecordsAhead readAhead(columns);
    bool ahead = false;
    auto current = [&] { return ahead ? std::string(readAhead.Key()) : key; };
    int aheadLevel = 0;  // the level read ahead in, once it has been
    while (more && !failed) {
        if (ev.cancelRequested && ev.cancelRequested()) {
            outcome.cancelled = true;
            break;
        }
        if (request.type == DBaseFormat && outcome.written == DBaseMaxRecords) {
            limited = true;
            break;
        }
        if (ev.record) ev.record(outcome.written + 1, current());
        if (ahead) {
            ++outcome.written;
            writer->Record(columns, readAhead.Values());
            flush(false);
        } else {
            std::string value;
            ChannelGuard record(store_);
            bool open = records.OpenCurrent(record);
            if (!open && store_.StoreGet(recordsLevel, key, 0, value) &&
                store_.CurrentKind(recordsLevel) == EntryKind::Level) {
                store_.StoreOpenHere(recordsLevel, record);
                open = true;
            }
            if (open) {
                ++outcome.written;
                if (writer) {
                    writer->Record(columns, readAhead.values().Read(store_, record));
                    flush(false);
                } else {
                    own->Record(columns, record, outcome.written);
                }
            }
        }
        if (ahead && readAhead.Next()) continue;
        ahead = false;
        if (readAhead.Stopped(key)) continue;  // the source stands on it, as after Next
        const int level = writer ? records.LevelChannel() : 0;
        if (!level) {
            more = records.Next(key);
            continue;
        }
        aheadLevel = level;
        readAhead.Fill(store_, level);
        ahead = readAhead.Next();
        more = ahead || readAhead.Stopped(key);
    }
    // Stopped early: the source goes back to the record it was on, where it
    // would stand without reading ahead.
    if (more && aheadLevel) {
        std::string value;
        store_.StoreGet(aheadLevel, current(), 0, value);
    }

    if (writer) {
        if (!outcome.cancelled && !failed) writer->Trailer();
        flush(true);
        // The count in a dBASE II header tells the records really written.
        if (request.type == DBaseFormat && !failed &&
            !file->writeAt(1, DBaseCount(outcome.written)))
            failed = true;
        if (!file->close()) failed = true;
    } else {
        own->End();
        target.close();
    }
    if (failed) {
        outcome.cancelled = true;
        outcome.message = std::string(ExportFailedMessage);
    } else if (limited) {
        outcome.message = std::string(ExportDBaseLimitMessage);
    }
    outcome.complete = !outcome.cancelled;
    return outcome;
}

}  // namespace vellumar
