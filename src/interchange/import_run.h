// The import run (INPUT): adds the records of a source file in one of the
// five formats to the open database, the n-th value of each source record
// going to the field of the n-th import column of the current layout. No
// screen: progress, Esc and the verdict of each record go through
// ImportEvents, so the Import from File screen and the batch tool run the
// same code.
//
// Promises. Every imported record is counted in (2)(4), computed, checked
// against the rules (a record that breaks one stays, marked invalid) and
// indexed, exactly like a typed one. Esc stops before the next record; what
// was imported stays. A source that cannot be opened, or names the open
// database, changes nothing and gives its message. The scratch level
// (4)(254) is gone afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"
#include "interchange/export_formats.h"
#include "interchange/import_formats.h"
#include "layouts/layout_model.h"
#include "platform/stream_files.h"
#include "store/keyed_store.h"
#include "store/store_events.h"
#include "ui/file_names.h"
#include "validation/rule_checker.h"

namespace vellumar {

inline constexpr std::string_view ImportPathMessage =
    "This path was not found.  Change the source filename, or press Esc to cancel.";
inline constexpr std::string_view ImportNotFoundMessage =
    "The source file was not found.  Use another file, or press Esc to cancel.";
inline constexpr std::string_view NotDBaseMessage =
    "This is not a dBASE II file.  Type another filename, or press Esc to cancel.";
inline constexpr std::string_view NotDifMessage =
    "This is not a DIF file.  Type another filename, or press Esc to cancel.";
inline constexpr std::string_view ImportOpenFileMessage =
    "The source is the open database file.  Use another file, or press Esc to cancel.";
inline constexpr std::string_view OneInvalidMessage =
    "One record was invalid.  Select Invalid Records from the Find screen.";

// "One record was invalid." or "N records were invalid.", then
// "  Select Invalid Records from the Find screen.".
std::string InvalidCountMessage(std::int32_t invalid);

// Import columns held in memory; the rest wait in (4)(254) during a run.
inline constexpr std::size_t ColumnsInMemory = 50;

// The import columns of a layout: the field of every item, in layout order,
// that is the first row of a placement of type 1, 2, 3, 4, 11, 12 or 13.
std::vector<FieldKey> BuildImportColumns(FieldCatalogue& fields, const LayoutKey& layout);

// An opened source; made by ImportRun::Open.
class ImportSource {
  public:
    virtual ~ImportSource() = default;
};

struct ImportOpen {
    std::unique_ptr<ImportSource> source;  // empty when the open failed
    std::string message;                   // why it failed
};

struct ImportEvents {
    // Looked at before each record: true stops the run.
    std::function<bool()> cancelRequested;
    // A record was started: the counter from 1 and its new key.
    std::function<void(std::uint32_t counter, const std::string& recordKey)> record;
    // The record was checked against the rules.
    std::function<void(std::uint32_t counter, bool valid)> checked;
    // Asked with the values of each record of a text source before anything
    // is stored: false passes the record over (not imported, not counted).
    // `heldNul` tells that the record's source held a NUL byte the reader
    // could not keep in the values (see SourceReader::RecordHeldNul).
    std::function<bool(const std::vector<ImportValue>& values, bool heldNul)> accept;
};

struct ImportOutcome {
    bool cancelled = false;
    std::uint32_t imported = 0;
    std::int32_t invalid = 0;  // -1 after a cancel that met no invalid record
    std::uint32_t passedOver = 0;  // records refused by ImportEvents::accept
};

class ImportRun {
  public:
    ImportRun(KeyedStore& store, StoreEvents& events, FileSystem& fs, StreamFiles& streams,
              FileNameState& names, ValidationChecker& checker, int dbChannel = DatabaseChannel);

    // Opens the source of the type as typed. `openDatabase` (StreamFiles
    // identity) is refused; `storeMessage` gives the message for a store
    // error of a Vellumar source.
    ImportOpen Open(int type, const std::string& name, const std::string& openDatabase,
                    const std::function<std::string(int storeError)>& storeMessage);

    // Imports every record of the source into the database through the
    // columns of `layout`; recordCount is the database's count, kept in step.
    ImportOutcome Run(ImportSource& source, const LayoutKey& layout, std::int32_t& recordCount,
                      ImportEvents& events);

  private:
    KeyedStore& store_;
    StoreEvents& events_;
    FileSystem& fs_;
    StreamFiles& streams_;
    FileNameState& names_;
    ValidationChecker& checker_;
    int db_;
};

}  // namespace vellumar
