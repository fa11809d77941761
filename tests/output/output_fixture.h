// A database, browse state and output context for each output test, with a
// printer device that keeps what it is sent, helpers that lay out items and
// partitions on the current layout and set its print settings, and a run of
// one print command over the browse state as the Output screen has it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browse/browse_fixture.h"
#include "output/output_context.h"
#include "output/print_settings.h"
#include "output/printing.h"
#include "platform/stream_files.h"
#include "store/channel_guard.h"
#include "store/sort_tree.h"

namespace vellumar::outputtest {

using namespace vellumar::browsetest;

// A printer device that keeps the bytes of every write.
class FakePrinter : public PrinterDevice {
  public:
    bool responds = true;
    bool closeOk = true;
    int failWrite = -1;                 // the write (from 0) that fails
    std::function<void(int)> onWrite;  // called with the write's number before it is taken
    std::vector<std::string> writes;
    std::string bytes;
    std::string device;
    int opens = 0;
    int closes = 0;

    bool open(const std::string& d) override {
        device = d;
        ++opens;
        return responds;
    }
    bool write(const std::string& b) override {
        const int n = static_cast<int>(writes.size());
        if (onWrite) onWrite(n);
        if (n == failWrite) return false;
        writes.push_back(b);
        bytes += b;
        return true;
    }
    bool close() override {
        ++closes;
        return closeOk;
    }
};

class NoProgress : public SortProgress {
  public:
    void show(int, const std::string&) override {}
    bool cancelled() override { return false; }
};

class OutputFixture : public BrowseFixture {
  protected:
    // Plain layout text and a field placement with a given attribute.
    void Text(int line, int column, const std::string& text, int attribute = 3) {
        LayoutItem item = LayoutItem::Text(text);
        item.attribute = static_cast<std::uint8_t>(attribute);
        PutItem(line, column, item);
    }
    void Field(int line, int column, const FieldKey& field, int type, int width,
               int attribute = 3, int shape = FixedSize) {
        LayoutItem item = LayoutItem::Placement(field, type, width);
        item.attribute = static_cast<std::uint8_t>(attribute);
        item.shape = static_cast<std::uint8_t>(shape);
        PutItem(line, column, item);
    }
    void Partition(int first, int last, int kind, const FieldKey& sortField = {}) {
        LayoutModel model(fields);
        model.OpenLayout(model.CurrentLayoutKey());
        model.PutPartition(PartitionEntry{first, last, static_cast<std::uint8_t>(kind), sortField});
    }
    // Sorts the records on the fields in order (ascending).
    void SortOn(const std::vector<FieldKey>& keys) {
        std::uint16_t position = 0;
        for (const FieldKey& key : keys)
            db.store.StorePut(DatabaseChannel,
                              Key().add(TopFields).add(ItemsKey).append(FieldKeyPath(key)).add(
                                  FieldDefKey::SortSpec),
                              SortSpec{false, ++position}.Encode());
        ChannelGuard set(db.store);
        db.store.StoreOpenLevel(DatabaseChannel, Key().add(TopRecords), set);
        NoProgress progress;
        ASSERT_EQ(BuildSortTree(db.store, db.events, DatabaseChannel, set, progress), SortBuilt);
    }

    // The current layout's level, open on a channel of its own.
    struct LayoutLevel {
        explicit LayoutLevel(OutputFixture& f) : ch(f.db.store) {
            LayoutModel model(f.fields);
            const LayoutKey key = model.CurrentLayoutKey();
            f.db.store.StoreOpenLevel(DatabaseChannel,
                                      Key().add(TopLayouts).add(ItemsKey).append(key), ch);
        }
        ChannelGuard ch;
    };
    void Set(PrintSettingKey key, const std::string& value) {
        LayoutLevel level(*this);
        PrintSettingsStore settings(db.store, level.ch);
        settings.Load();
        settings.Put(key, value);
    }
    std::string Get(PrintSettingKey key) {
        LayoutLevel level(*this);
        PrintSettingsStore settings(db.store, level.ch);
        return settings.Get(key);
    }

    // A browse state opened as the browse loop opens it.
    Browse& OpenBrowse() {
        Browse& b = NewBrowse();
        b.OpenBrowse();
        b.Redisplay();
        return b;
    }
    OutputContext Context(Browse& b) {
        OutputContext c{b, *fileSystem, *streamFiles, names, list, printer, nullptr, {}, {}};
        c.databaseIdentity = streamFiles->identity(testing::TestDatabase::FileName);
        return c;
    }
    // Runs a print command on the current layout with the browse state
    // given (a fresh one when none is).
    bool RunPrint(int entry = PrintEntryPrint, Browse* browseState = nullptr) {
        if (!destination.empty()) {
            Set(DestinationSetting, destination);
            if (!keepFiles) streams.files.erase(destination);
        }
        Browse& b = browseState != nullptr ? *browseState : OpenBrowse();
        OutputContext c = Context(b);
        LayoutLevel level(*this);
        message.clear();
        return PrintCommand(c, entry, level.ch, message);
    }
    // What a print to the file destination wrote.
    std::string File(const std::string& name = "out.txt") { return streams.files[name]; }

    FakePrinter printer;
    FileNameState names;
    SelectionList list{screen, keys};
    MemoryStreamFiles streams;
    FileSystem* fileSystem = &db.files;
    StreamFiles* streamFiles = &streams;
    std::string message;
    // Set as the current layout's destination by RunPrint; a file of that
    // name is removed first unless keepFiles is set.
    std::string destination;
    bool keepFiles = false;
};

// n blanks.
inline std::string B(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}
// n empty printed lines.
inline std::string NL(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\r\n";
    return s;
}

}  // namespace vellumar::outputtest
