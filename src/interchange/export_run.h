// The export run (EXPORT): writes the records of a set, in browse order, to a
// file in one of the five formats, with the columns of the output layout. No
// screen: progress, the replace question and Esc go through ExportEvents, so
// the Export Records screen and the batch tool run the same code.
//
// Promises. A destination that cannot be reached, is refused, or names the
// open database changes nothing and leaves its message. What was written
// before Esc or a failed write stays (no trailer follows); a dBASE II file's
// record count always tells the records written. The scratch column list
// (254)(5) is gone afterwards, and the directory a typed path entered is
// left again as soon as the file is open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_catalogue.h"
#include "interchange/export_formats.h"
#include "layouts/layout_model.h"
#include "platform/stream_files.h"
#include "store/keyed_store.h"
#include "store/sorted_cursor.h"
#include "store/store_events.h"
#include "ui/file_names.h"

namespace vellumar {

inline constexpr std::string_view ExportPathMessage =
    "This path could not be found.  First change the Destination, then try again.";
inline constexpr std::string_view ExportReplaceQuestion =
    "The file already exists. To replace it, press \x11\xC4\xC4\xD9. To cancel, press Esc.";
inline constexpr std::string_view ExportFailedMessage =
    "Exporting to this Destination was unsuccessful.  Press Esc to cancel.";
inline constexpr std::string_view ExportDBaseLimitMessage =
    "A dBASE II file holds at most 65,535 records; the rest were not exported.";
inline constexpr std::string_view ExportOpenFileMessage =
    "The Destination is the open database file.  First change the Destination, then try again.";

// The columns of an export: one per item of the layout, in layout order,
// that is the first row of a placement of type 1 to 4.
std::vector<ExportColumn> BuildExportColumns(FieldCatalogue& fields, const LayoutKey& layout);

// The set being exported, in browse order.
class ExportRecords {
  public:
    virtual ~ExportRecords() = default;
    // The first record to export; false for an empty set.
    virtual bool First(std::string& recordKey) = 0;
    virtual bool Next(std::string& recordKey) = 0;
    // Opens newCh on the level of the record First or Next gave when the
    // source stands on it; false when it does not (the run then looks the
    // record up in (5)).
    virtual bool OpenCurrent(int newCh) {
        (void)newCh;
        return false;
    }
    // When the record First or Next gave is an entry (a level) of a level
    // that holds the records after it too, in order: that level's channel,
    // on which the run may read on ahead (its current entry then being the
    // last one read, as Next would have left it). 0 otherwise.
    virtual int LevelChannel() { return 0; }
};

// The marks of a level open on `channel` ((5) or the found set (7)), in key
// order, from the first or from `from` (the next one when it is gone).
class LevelRecords : public ExportRecords {
  public:
    LevelRecords(KeyedStore& store, int channel, std::string from = {})
        : store_(store), channel_(channel), from_(std::move(from)) {}
    bool First(std::string& recordKey) override;
    bool Next(std::string& recordKey) override;
    // On (5) the entry stepped to is the record's level; marks of a found
    // set are no levels.
    bool OpenCurrent(int newCh) override;
    int LevelChannel() override;

  private:
    KeyedStore& store_;
    int channel_;
    std::string from_;
};

// The sort order of (8) through a slot of the cursor, from the first record
// or, when resuming, from the record the open slot is on.
class SortedRecords : public ExportRecords {
  public:
    SortedRecords(MetaTree& tree, int dbChannel, int slot, std::string resumeKey = {})
        : tree_(tree), db_(dbChannel), slot_(slot), resume_(std::move(resumeKey)) {}
    bool First(std::string& recordKey) override;
    bool Next(std::string& recordKey) override;

  private:
    MetaTree& tree_;
    int db_;
    int slot_;
    std::string resume_;
};

struct ExportEvents {
    // Asked once the destination exists: true replaces it.
    std::function<bool()> confirmReplace;
    // The file is open and the records are about to be written.
    std::function<void()> started;
    // Before each record: the counter from 1 and the record's key.
    std::function<void(std::uint32_t counter, const std::string& recordKey)> record;
    // Looked at between records: true stops the run.
    std::function<bool()> cancelRequested;
};

struct ExportRequest {
    int type = OwnFormat;
    std::string destination;  // as typed
    LayoutKey outputLayout;
    std::uint32_t setCount = 0;  // records in the set, for the headers
    // The open database's identity (StreamFiles::identity), refused as a destination.
    std::string openDatabase;
    // The date for the dBASE II header; today when not given.
    std::optional<Date> today;
};

struct ExportOutcome {
    bool started = false;    // the destination was created
    bool cancelled = false;  // Esc, a refused or failed destination, a failed write
    bool complete = false;   // every record was written and the trailer after them
    std::uint32_t written = 0;
    std::string message;  // for the message line; empty when none
};

class ExportRun {
  public:
    ExportRun(KeyedStore& store, StoreEvents& events, FileSystem& fs, StreamFiles& streams,
              FileNameState& names, int dbChannel = DatabaseChannel);

    ExportOutcome Run(const ExportRequest& request, ExportRecords& records, ExportEvents& events);

  private:
    KeyedStore& store_;
    StoreEvents& events_;
    FileSystem& fs_;
    StreamFiles& streams_;
    FileNameState& names_;
    int db_;
};

}  // namespace vellumar
