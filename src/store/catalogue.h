// The database catalogue (DBAM): the fixed key space that makes a keyed store
// a database, its creation, the version check at open, the version stamp, and
// the identifiers handed out by counters.
//
// Promises. CreateDatabase writes exactly the initial key space and nothing
// more; OpenDatabase refuses a file whose creator version is not one this
// program reads (StoreError 7) but leaves it open so that the caller can still
// accept it; NextSerial hands out one-component identifiers that compare in
// the order they were handed out, across every growth of their length.
#pragma once

#include <cstdint>
#include <string>

#include "store/keyed_store.h"
#include "store/store_events.h"

namespace vellumar {

// One-byte components of the database's top level.
enum TopLevelKey : std::uint8_t {
    TopCounter = 0,       // record-number counter: the last record key handed out
    TopIndexes = 1,       // (1)(field key)/ per field: (term)(record key) marks
    TopSettings = 2,      // file settings (SettingsKey below)
    TopFields = 3,        // field catalogue
    TopLayouts = 4,       // layouts
    TopRecords = 5,       // (5)(record key)/ per record: (field key) = value
    TopFindPatterns = 6,  // find pattern pages under (6)(5)
    TopFoundSet = 7,      // (7)(record key) marks
    TopSortTree = 8,      // sort tree of the current sort order, while sorted
    TopSummaries = 9,     // cached summary values
    TopPropagation = 15,  // change-propagation tables
    TopInvalid = 20,      // (20)(record key)(field key) marks
    TopScratchA = 253,    // scratch levels of single commands
    TopScratchB = 254,
};

// Keys inside the settings level (2).
enum SettingsKey : std::uint8_t {
    SettingCurrentLayout = 1,   // key of the current layout
    SettingOutputLayout = 2,    // key of the layout chosen for output
    SettingStaleRecord = 3,     // key of a record whose calculations and index may be stale
    SettingRecordCount = 4,     // record count
    SettingCreatorVersion = 5,  // version text of the program that created the file
    SettingOrigin = 6,          // "0" created by this program, "1" converted at open
    SettingUndoA = 7,           // level: record copy for Undo in Modify mode
    SettingUndoB = 8,           // level: record copy for Undo in Modify mode
    SettingFirstVersion = 9,    // version text the file had when this version first opened it
    SettingVersionsSeen = 10,   // (10)(version text) marks: versions that opened the file
};

// Keys shared by the catalogue's own levels.
inline constexpr std::uint8_t LevelCounterKey = 0;  // (0) of a level: its identifier counter
inline constexpr std::uint8_t ItemsKey = 5;         // (3)(5), (4)(5), (6)(5): the items level

// The running program's version text (five characters, trailing blank kept).
inline constexpr const char* ProgramVersion = "2.00 ";
// StoreError value of a file whose creator version is not accepted.
inline constexpr std::uint8_t StoreOldVersion = 7;
// Capacity of an identifier with its length byte (record, field, layout keys).
inline constexpr int MaxIdentifierLength = 10;

// Creates (replacing) the database file and opens `channel` on its top level
// with the initial key space: (1), (3)(5), (5), (6)(5) empty; (2) holding the
// current and output layout (0x01), the creator and first-open version texts
// and origin "0"; (4) holding its counter (0x01) and the empty layout
// (4)(5)(0x01)(5)/. False with StoreError 1, 2 or 3 when the file could not
// be created (the channel is then free).
bool CreateDatabase(KeyedStore& store, int channel, const std::string& fileName);

// Opens the database file on `channel` and checks the creator version (2)(5):
// accepted when its first character is "0", "1", "2" or "X". False with
// StoreError 1, 4, 5 or 6 when the store could not be opened (channel free),
// or with StoreError 7 when the version is refused or missing (the file then
// stays open on the channel; the caller closes it or accepts it).
bool OpenDatabase(KeyedStore& store, int channel, const std::string& fileName);

// Steps the counter (0) of the channel's level and returns the new identifier
// as one component (length byte included). An absent counter counts as
// (0x00), so the first identifier is (0x01); a stored counter that is not one
// component is first made one. An identifier longer than `max` bytes is an
// internal error (StoreEvents::internalError), as is a counter at the end of
// the code.
std::string NextSerial(KeyedStore& store, StoreEvents& events, int channel,
                       int max = MaxIdentifierLength);

// The identifier that follows `component` (one component, length byte
// included) in the order-preserving code: the bytes count up as one big-endian
// number, and when the first byte reaches the growth mark of its length the
// component grows by one byte. Empty when there is no successor: the count
// would carry out of the first byte (which would break the order and reuse
// identifiers), or `component` is not one well-formed component.
std::string SerialAfter(const std::string& component);

// Records that this program version has opened the file: (2)(9) := the
// creator version (2)(5) (at most 10 bytes, "?" when missing) unless (2)(9)
// exists, then the mark (2)(10)(ProgramVersion). (2) must exist ("Error in
// file" otherwise, through the store).
void StampVersion(KeyedStore& store, int channel);

// Whether a change of the full key may stay in memory on a database that
// could only be opened for reading: the settings (2) (the version stamp, the
// record count, Undo copies), the counter (0), find patterns (6), the found
// set (7), the sort tree (8), cached summaries (9), the change-propagation
// tables (15, rebuilt from the fields whenever records are shown), the
// scratch levels and a field's place in the sort order (3)(5)(field)(4).
// Records, field definitions, layouts, indexes and the rest must reach the disk.
bool MayStayInMemory(std::string_view fullKey);

// True when the file carries the origin setting (2)(6), i.e. it was made or
// converted by this program.
bool HasOriginSetting(KeyedStore& store, int channel);
// Accepts a file of another make: stores (2)(6) := "1".
void MarkConvertedFile(KeyedStore& store, int channel);

}  // namespace vellumar
