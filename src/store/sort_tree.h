// Sort trees: the records of a set ordered by the database's sort fields,
// built under (8) for the sorted-order cursor (sorted_cursor.h).
//
// Shape: node levels (8)(node id)/, ids counted from (0x01) (the root) in the
// identifier code of NextSerial. For each sort field but the last a node maps
// (sort term) = child id; every child holds (0xFF) = parent id component
// followed by the term component that leads to it. For the last sort field a
// node holds (sort term)(record key) marks, so records whose terms are all
// equal lie in record-key order.
//
// Promises. Every record of the set lands in the tree, and every sort term
// sorts before (0xFF), whatever its value: a term that would begin with 0xFF
// (a descending date of century 0, an ascending one of century 255) is moved
// into the 0xFE range, after every ordinary term, keeping its own order.
#pragma once

#include <string>
#include <vector>

#include "store/keyed_store.h"
#include "store/store_events.h"
#include "store/index_terms.h"

namespace vellumar {

// The progress line of a long build and the Esc poll between records.
class SortProgress {
  public:
    virtual ~SortProgress() = default;
    // Writes the characters of `text` at row 0 from `column` (attributes kept).
    virtual void show(int column, const std::string& text) = 0;
    // True when the user asked to stop (Esc).
    virtual bool cancelled() = 0;
};

// A sort field as its sort place gives it.
struct SortField {
    std::string key;  // empty: no field at this position
    int type = 0;
    bool descending = false;
};

// The sort fields by position 1..K from the sort places (3)(5)(F)(4) with
// positions 1 to 50 (index 0 unused, an empty key where no field has that
// position); empty when there is none. A sort field without its type is
// "Error in file" and passed over.
std::vector<SortField> CollectSortFields(KeyedStore& store, StoreEvents& events, int dbChannel);
// The largest field key among the sort fields.
std::string LastSortFieldKey(const std::vector<SortField>& fields);

// Longest sort term before it becomes a component.
inline constexpr std::size_t SortTermLength = 60;

// The sort term of one value as one key component: its terms, each followed
// by 0x01, while shorter than 60 bytes, cut to 60; an empty result is 0x01;
// every byte complemented when descending; a leading 0xFF becomes
// 0xFE 0xFF 0xFF 0xFF (cut to 60 again). SortTermOf reads the terms from a
// reader already started on the value.
std::string SortTermOf(TermReader& reader, bool descending);
std::string SortTerm(int fieldType, std::string_view value, bool descending);
std::string SortTerm(int fieldType, TermPieces& pieces, bool descending);

// Memory BuildSortTree fills with the entries of the records it has read
// before it writes them (about 30 bytes a record when the terms are short).
inline constexpr std::size_t SortBatchBytes = std::size_t{16} << 20;

// Result of BuildSortTree.
enum SortBuildResult : int { SortNoFields = 0, SortBuilt = 1, SortCancelled = 2 };

// Builds the sort tree of the records whose keys are the entries of the level
// open on setChannel (e.g. (5) or the found set (7)), in key order, from the
// sort places (3)(5)(F)(4) with positions 1 to 50. No sort field:
// SortNoFields and nothing changes. Otherwise (8) is made anew, "Now sorting
// record " and the running count are shown on row 0, and Esc between records
// stops the build with SortCancelled, the tree built so far kept. Done: the
// progress text is blanked, SortBuilt. A sort field without its type is
// "Error in file" (passed over when the user goes on).
//
// Node ids are handed out in record order as the records are read; their
// entries are gathered in memory (up to about `batchBytes`) and written in
// key order. The tree is the same as when each record goes in as it is read,
// only built faster. After Esc the records read so far are all in the tree.
int BuildSortTree(KeyedStore& store, StoreEvents& events, int dbChannel, int setChannel,
                  SortProgress& progress, std::size_t batchBytes = SortBatchBytes);

}  // namespace vellumar
