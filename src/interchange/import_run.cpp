#include "interchange/import_run.h"

#include <algorithm>

#include "interchange/record_values.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/field_index.h"
#include "store/key.h"
#include "store/sorted_cursor.h"

namespace vellumar {

namespace {

constexpr std::uint8_t ImportColumnsKey = 254;  // (4)(254)

std::string Top(int key) { return Key().add(key); }

bool ImportColumnType(int type) {
    return (type >= TextField && type <= CalculationField) ||
           (type >= CopiedText && type <= CopiedDate);
}

// Where the values of a source record go.
class ColumnTarget {
  public:
    virtual ~ColumnTarget() = default;
    // The field of column n (from 0); empty past the last column.
    virtual FieldKey Column(std::size_t n) = 0;
    // The store key of column n's field in a record; empty past the last
    // column or for a column that names no field.
    virtual const std::string& Path(std::size_t n) = 0;
    virtual std::size_t Count() const = 0;
};

class SourceImpl : public ImportSource {
  public:
    // Moves to the next source record; false at the end.
    virtual bool Next() = 0;
    // Stores the record's values in the record level open on `record`, whose
    // key in the records level open on `records` is recordKey; true when
    // `record` was moved from its place before the level's first entry.
    virtual bool Store(KeyedStore& store, int records, const std::string& recordKey, int record,
                       ColumnTarget& columns) = 0;
    // The values of the record Next moved to, for a text source; none otherwise.
    virtual const std::vector<ImportValue>* Values() const { return nullptr; }
    // Whether the record's source items held a NUL byte the reader could not use.
    virtual bool HeldNul() const { return false; }
};

// Stores the value under `path` (a field's key in the record; none: nothing).
void StoreValue(KeyedStore& store, int record, const std::string& path, const ImportValue& value) {
    if (value.Empty() || path.empty()) return;
    if (!value.pieces) {
        store.StorePut(record, path, value.parts.front());
        return;
    }
    ChannelGuard pieces(store);
    store.StoreCreateLevel(record, path, pieces);
    std::uint16_t n = 0;
    for (const std::string& piece : value.parts)
        store.StorePut(pieces, Key().addWord(++n), piece);
}

class TextSource : public SourceImpl {
  public:
    TextSource(int type, std::unique_ptr<ByteReader> reader)
        : reader_(std::move(reader)), bytes_(*reader_) {
        switch (type) {
            case AsciiFormat: parser_ = std::make_unique<AsciiReader>(bytes_); break;
            case TollanderFormat: parser_ = std::make_unique<TollanderReader>(bytes_); break;
            case DBaseFormat: {
                auto r = std::make_unique<DBaseReader>(bytes_);
                headerOk_ = r->ReadHeader();
                parser_ = std::move(r);
                break;
            }
            default: {
                auto r = std::make_unique<DifReader>(bytes_);
                headerOk_ = r->ReadHeader();
                parser_ = std::move(r);
                break;
            }
        }
    }
    bool HeaderOk() const { return headerOk_; }
    bool Next() override { return parser_->NextRecord(values_); }
    const std::vector<ImportValue>* Values() const override { return &values_; }
    bool HeldNul() const override { return parser_->RecordHeldNul(); }
    // The values go in through the records level, each put right after the
    // one before (the record's first after its level just made there), so
    // that the store finds each place from its channel's last entry.
    bool Store(KeyedStore& store, int records, const std::string& recordKey, int,
               ColumnTarget& columns) override {
        const std::size_t n = std::min(values_.size(), columns.Count());
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& path = columns.Path(i);
            if (path.empty()) continue;
            path_.assign(recordKey).append(path);
            StoreValue(store, records, path_, values_[i]);
        }
        return false;
    }

  private:
    std::unique_ptr<ByteReader> reader_;
    SourceBytes bytes_;
    std::unique_ptr<SourceReader> parser_;
    std::vector<ImportValue> values_;
    std::string path_;  // scratch: a value's key in the records level
    bool headerOk_ = true;
};

// Another database of the program, open on a channel of its own.
class DatabaseSource : public SourceImpl {
  public:
    DatabaseSource(KeyedStore& store, StoreEvents& events, int channel)
        : store_(store), events_(events), db_(channel), tree_(store, events) {}
    ~DatabaseSource() override {
        tree_.SortedClose(BrowseSlot);
        if (records_ && store_.ChannelOpen(records_)) store_.CloseChannel(records_);
        if (set_ && store_.ChannelOpen(set_)) store_.CloseChannel(set_);
        if (store_.ChannelOpen(db_)) store_.CloseChannel(db_);
    }

    void Prepare() {
        // The source's current layout, else its first one.
        std::string layout;
        const std::string directory = Key().add(TopLayouts).add(LayoutCatKey::Directory);
        store_.StoreGet(db_, Key().add(TopSettings).add(SettingCurrentLayout), MaxIdentifierLength,
                        layout);
        if (layout.empty() || !store_.StoreExists(db_, Key(directory).append(layout))) {
            layout.clear();
            if (store_.StoreExists(db_, directory)) {
                ChannelGuard dir(store_);
                store_.StoreOpenLevel(db_, directory, dir);
                store_.StoreSeekFirst(dir);
                if (!store_.StoreNextKey(dir, MaxIdentifierLength, layout)) layout.clear();
            }
        }
        FieldCatalogue fields(store_, events_, db_);
        if (!layout.empty()) columns_ = BuildImportColumns(fields, layout);

        store_.OpenLevelNew(db_, Top(TopRecords), records_);
        std::string key;
        if (store_.StoreExists(db_, Top(TopSortTree)) &&
            tree_.SortedFirst(db_, BrowseSlot, MaxIdentifierLength, key)) {
            sorted_ = true;
            tree_.SortedClose(BrowseSlot);
        }
        if (store_.StoreExists(db_, Top(TopFoundSet))) {
            store_.OpenLevelNew(db_, Top(TopFoundSet), set_);
            store_.StoreSeekFirst(set_);
            if (!store_.StoreNextKey(set_, MaxIdentifierLength, key)) {
                store_.CloseChannel(set_);
                set_ = 0;
            }
        }
        if (!set_) store_.DupChannelNew(records_, set_);
        store_.StoreSeekFirst(set_);
    }

    bool Next() override {
        if (sorted_) {
            int level = 0;
            return first_ ? (first_ = false, tree_.SortedFirst(db_, BrowseSlot, MaxIdentifierLength, key_))
                          : tree_.SortedNext(BrowseSlot, 0, level, MaxIdentifierLength, key_);
        }
        first_ = false;
        return store_.StoreNextKey(set_, MaxIdentifierLength, key_);
    }

    bool Store(KeyedStore& store, int, const std::string&, int record,
               ColumnTarget& columns) override {
        std::string value;
        if (!store.StoreGet(records_, key_, 0, value) ||
            store.CurrentKind(records_) != EntryKind::Level)
            return false;
        ChannelGuard from(store);
        store.StoreOpenHere(records_, from);
        const std::size_t n = std::min(columns_.size(), columns.Count());
        for (std::size_t i = 0; i < n; ++i) {
            const FieldKey to = columns.Column(i);
            const FieldKey field = columns_[i];
            if (!IsFieldKey(to) || !IsFieldKey(field)) continue;
            const std::string path = FieldKeyPath(field);
            if (!store.StoreGet(from, path, MaxValueLength, value)) continue;
            if (store.CurrentKind(from) == EntryKind::Level) {
                ChannelGuard lines(store);
                store.StoreOpenHere(from, lines);
                ChannelGuard target(store);
                store.StoreCreateLevel(record, FieldKeyPath(to), target);
                CopyLevelEntries(store, lines, target);
            } else if (!value.empty()) {
                store.StorePut(record, FieldKeyPath(to), value);
            }
        }
        return true;
    }

  private:
    KeyedStore& store_;
    StoreEvents& events_;
    int db_;
    MetaTree tree_;
    std::vector<FieldKey> columns_;
    int records_ = 0;
    int set_ = 0;
    bool sorted_ = false;
    bool first_ = true;
    std::string key_;
};

// The first 50 columns in memory, the others in (4)(254)(n).
class LayoutColumns : public ColumnTarget {
  public:
    LayoutColumns(KeyedStore& store, int db, const std::vector<FieldKey>& all)
        : store_(store), db_(db), count_(all.size()) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i < ColumnsInMemory) {
                memory_.push_back(all[i]);
                paths_.push_back(PathOf(all[i]));
            } else {
                store_.StorePut(db_, Spill(i + 1), all[i]);
            }
        }
    }
    ~LayoutColumns() override { store_.StoreDelete(db_, Key().add(TopLayouts).add(ImportColumnsKey)); }
    FieldKey Column(std::size_t n) override {
        if (n < memory_.size()) return memory_[n];
        if (n >= count_) return {};
        std::string field;
        store_.StoreGet(db_, Spill(n + 1), MaxFieldKeySize, field);
        return field;
    }
    const std::string& Path(std::size_t n) override {
        if (n < paths_.size()) return paths_[n];
        spilled_ = PathOf(Column(n));
        return spilled_;
    }
    std::size_t Count() const override { return count_; }

  private:
    static std::string PathOf(const FieldKey& field) {
        return IsFieldKey(field) ? FieldKeyPath(field) : std::string();
    }
    std::string Spill(std::size_t number) const {
        return Key().add(TopLayouts).add(ImportColumnsKey).addWord(static_cast<std::uint16_t>(number));
    }
    KeyedStore& store_;
    int db_;
    std::size_t count_;
    std::vector<FieldKey> memory_;
    std::vector<std::string> paths_;  // of the columns in memory
    std::string spilled_;             // the path Path gave last for a later column
};

}  // namespace

std::string InvalidCountMessage(std::int32_t invalid) {
    const std::string first =
        invalid == 1 ? "One record was invalid." : std::to_string(invalid) + " records were invalid.";
    return first + "  Select Invalid Records from the Find screen.";
}

std::vector<FieldKey> BuildImportColumns(FieldCatalogue& fields, const LayoutKey& layout) {
    KeyedStore& store = fields.store();
    const int db = fields.database();
    std::vector<FieldKey> columns;
    const std::string itemsKey = Key()
                                     .add(TopLayouts)
                                     .add(LayoutCatKey::Directory)
                                     .append(layout)
                                     .add(LayoutCatKey::Items);
    if (!store.StoreExists(db, itemsKey)) return columns;
    ChannelGuard items(store);
    store.StoreOpenLevel(db, itemsKey, items);
    std::string key, value;
    store.StoreSeekFirst(items);
    while (store.StoreNext(items, MaxKeyLength, key, MaxValueLength, value)) {
        const std::optional<LayoutItem> item = LayoutItem::Decode(value);
        if (!item || item->IsText() || item->row != 1 || !ImportColumnType(item->type)) continue;
        columns.push_back(item->Field());
    }
    return columns;
}

ImportRun::ImportRun(KeyedStore& store, StoreEvents& events, FileSystem& fs, StreamFiles& streams,
                     FileNameState& names, ValidationChecker& checker, int dbChannel)
    : store_(store),
      events_(events),
      fs_(fs),
      streams_(streams),
      names_(names),
      checker_(checker),
      db_(dbChannel) {}

ImportOpen ImportRun::Open(int type, const std::string& typed, const std::string& openDatabase,
                           const std::function<std::string(int)>& storeMessage) {
    ImportOpen result;
    std::string name;
    const bool entered =
        SplitPath(names_, fs_, std::max<std::size_t>(FileFieldWidth, typed.size()), typed, name);
    struct Restore {
        FileNameState& names;
        FileSystem& fs;
        ~Restore() { RestoreDirectory(names, fs); }
    } restore{names_, fs_};
    if (!entered) {
        result.message = std::string(ImportPathMessage);
        return result;
    }
    if (!openDatabase.empty() && streams_.identity(name) == openDatabase) {
        result.message = std::string(ImportOpenFileMessage);
        return result;
    }
    if (type == OwnFormat) {
        int channel = 0;
        store_.ChannelAlloc(channel);
        if (!OpenDatabase(store_, channel, name)) {
            const int error = store_.StoreErrorCode();
            if (store_.ChannelOpen(channel)) store_.StoreClose(channel);
            store_.ChannelFree(channel);
            result.message = storeMessage ? storeMessage(error) : std::string(ImportNotFoundMessage);
            return result;
        }
        auto source = std::make_unique<DatabaseSource>(store_, events_, channel);
        source->Prepare();
        result.source = std::move(source);
        return result;
    }
    FileStatus status = FileStatus::Ok;
    std::unique_ptr<ByteReader> reader = streams_.openRead(name, status);
    if (!reader) {
        result.message = std::string(ImportNotFoundMessage);
        return result;
    }
    auto source = std::make_unique<TextSource>(type, std::move(reader));
    if (!source->HeaderOk()) {
        result.message = std::string(type == DBaseFormat ? NotDBaseMessage : NotDifMessage);
        return result;
    }
    result.source = std::move(source);
    return result;
}

ImportOutcome ImportRun::Run(ImportSource& source, const LayoutKey& layout,
                             std::int32_t& recordCount, ImportEvents& ev) {
    ImportOutcome outcome;
    auto& src = static_cast<SourceImpl&>(source);
    FieldCatalogue fields(store_, events_, db_);
    LayoutColumns columns(store_, db_, BuildImportColumns(fields, layout));
    const Calculations calculations = CalculationCodes(fields);
    // Without a rule on any field the check of a record marks nothing.
    bool anyRules = false;
    fields.EachField([&](const FieldDefinition& def) { anyRules |= def.validation != 0; });
    // The marks go in by searches from the index level: channels kept on
    // the levels of frequent terms cost more (every change moves every open
    // channel) than the searches they spare.
    RecordIndexer indexer(store_, events_, db_);
    ChannelGuard records(store_);
    store_.StoreOpenLevel(db_, Top(TopRecords), records);
    // The serial counter (0) and the count (2)(4) each through a channel of
    // their own, which stays at its entry from one record to the next.
    ChannelGuard top(store_), settings(store_);
    store_.StoreDupChannel(db_, top);
    const bool settingsLevel = store_.StoreExists(db_, Top(TopSettings));
    if (settingsLevel) store_.StoreOpenLevel(db_, Top(TopSettings), settings);
    const std::string countKey = Key().add(SettingRecordCount);
    const std::string counterKey = Key().add(LevelCounterKey);
    std::string key;  // the record's serial

    for (;;) {
        if (ev.cancelRequested && ev.cancelRequested()) {
            outcome.cancelled = true;
            if (outcome.invalid == 0) outcome.invalid = -1;
            break;
        }
        if (!src.Next()) break;
        if (ev.accept) {
            const std::vector<ImportValue>* values = src.Values();
            if (values && !ev.accept(*values, src.HeldNul())) {
                ++outcome.passedOver;
                continue;
            }
        }
        // The counter holds the serial this run put last, so the next one
        // follows from it without reading it back; NextSerial (which reads
        // it) gives the first, and reports the end of the code.
        std::string next = key.empty() ? std::string() : SerialAfter(key);
        if (next.empty() || static_cast<int>(next.size()) > MaxIdentifierLength) {
            key = NextSerial(store_, events_, top);
        } else {
            store_.StorePut(top, counterKey, next);
            key = std::move(next);
        }
        const std::uint32_t counter = outcome.imported + 1;
        if (ev.record) ev.record(counter, key);
        ChannelGuard record(store_);
        store_.StoreCreateLevel(records, key, record);
        // Puts into the level through another channel leave `record` before
        // its first entry, where the indexer wants it; reading or putting
        // through `record` itself moves it.
        bool moved = src.Store(store_, records, key, record, columns);
        ++recordCount;
        if (settingsLevel)
            store_.StorePut(settings, countKey, RecordCountValue(static_cast<std::uint32_t>(recordCount)));
        else
            WriteRecordCount(store_, db_, static_cast<std::uint32_t>(recordCount));
        RecalculateRecord(store_, calculations, record);
        moved = moved || !calculations.empty();
        const bool valid = !anyRules || checker_.CheckImportedRecord(key);
        if (!valid) ++outcome.invalid;
        if (ev.checked) ev.checked(counter, valid);
        if (moved) store_.StoreSeekFirst(record);
        indexer.IndexRecordAt(record, key);
        outcome.imported = counter;
    }
    return outcome;
}

}  // namespace vellumar
