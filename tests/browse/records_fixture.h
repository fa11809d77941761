// Browse tests with the record commands and the field editor wired in:
// placements of any shape on the current layout, reading a record's lines,
// index entries and counters back, and the structure check of the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browse/record_commands.h"
#include "browse/word_wrap.h"
#include "browse_fixture.h"
#include "store/structure_check.h"
#include "store/index_terms.h"
#include "validation/rule_checker.h"

namespace vellumar::browsetest {

class RecordsFixture : public BrowseFixture {
  protected:
    // A placement of `height` rows at (line, column).
    void Place(const FieldKey& field, int type, int line, int column, int width, int height = 1) {
        for (int r = 1; r <= height; ++r) {
            LayoutItem item = LayoutItem::Placement(field, type, width);
            item.row = static_cast<std::uint16_t>(r);
            item.height = static_cast<std::uint16_t>(height);
            item.text = LayoutItem::PlacementText(field, r, height);
            PutItem(line + r - 1, column, item);
        }
    }
    bool RunScript(const std::string& script) { return Run(script, &commands); }

    static std::string Record(int n) { return Key().add(n).bytes(); }
    // Line n of a field stored as lines; "" when missing.
    std::string Line(const std::string& record, const FieldKey& field, int n) {
        return db.Get(Key().add(TopRecords).append(record).append(FieldLineKey(field, n)));
    }
    // Every stored line of a field, in order.
    std::vector<std::string> Lines(const std::string& record, const FieldKey& field) {
        std::vector<std::string> out;
        const std::string level = Key().add(TopRecords).append(record).append(FieldKeyPath(field));
        std::string value;
        if (!db.store.StoreGet(DatabaseChannel, level, 0, value) ||
            db.store.CurrentKind(DatabaseChannel) != EntryKind::Level)
            return out;
        int ch = 0;
        db.store.OpenLevelNew(DatabaseChannel, level, ch);
        std::string key;
        db.store.StoreSeekFirst(ch);
        while (db.store.StoreNext(ch, MaxKeyLength, key, MaxValueLength, value))
            out.push_back(value);
        db.store.CloseChannel(ch);
        return out;
    }
    bool HasRecord(const std::string& record) {
        return db.Exists(Key().add(TopRecords).append(record));
    }
    // The field index lists the record under the term.
    bool Indexed(const FieldKey& field, const std::string& term, const std::string& record) {
        return db.Exists(Key()
                             .add(TopIndexes)
                             .append(FieldKeyPath(field))
                             .append(TermComponent(term))
                             .append(record));
    }
    bool TermListed(const FieldKey& field, const std::string& term) {
        return db.Exists(
            Key().add(TopIndexes).append(FieldKeyPath(field)).append(TermComponent(term)));
    }
    std::uint32_t StoredCount() {
        const std::string v = db.Get(Key().add(TopSettings).add(SettingRecordCount));
        if (v.size() < 5) return 0xFFFFFFFF;
        std::uint32_t n = 0;
        for (int i = 4; i >= 1; --i) n = (n << 8) | static_cast<unsigned char>(v[i]);
        return n;
    }
    std::vector<std::string> RecordKeys() { return db.Keys(Key().add(TopRecords)); }
    // The file as written back, judged block by block.
    std::string StructureCheck() {
        db.store.StoreFlushAll();
        FileStatus status = FileStatus::Ok;
        const std::unique_ptr<BlockFile> file =
            db.files.openBlockFile(vellumar::testing::TestDatabase::FileName, status);
        if (!file) return "the file is missing";
        return FormatCheckResult(CheckStore(*file));
    }
    // The message line's text, as placed for a message of that length.
    std::string MessageText(const Grid& g, std::string_view expected) {
        return Bytes(g, 23, MessageColumn(expected.size()), static_cast<int>(expected.size()));
    }
    // The field's cells on a screen row (layout row r at screen row r + 1 with the window at the
    // top).
    static std::string Cells(const Grid& g, int line, int column, int width) {
        return Bytes(g, line + 1, column - 1, width);
    }
    static std::string Dots(std::string text, int width) {
        text.resize(static_cast<std::size_t>(width), static_cast<char>(0xFA));
        return text;
    }

    ValidationChecker checker{db.store, db.events};
    RecordCommands commands{checker};
};

}  // namespace vellumar::browsetest
