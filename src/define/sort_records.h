// Sort Records (RECORD): the screen on which the user chooses the sort order
// (up to 50 sort fields, each ascending or descending) and starts the sort
// that builds the sort tree (8) from the records being browsed.
//
// Promises. The records count as sorted only after a sort that completed and
// ordered at least one record; otherwise the tree (8) is left empty, so a
// file reopened after any ending never takes a partial tree for a sort
// order. Choosing a new order first removes the old one, empties (8) and
// drops the summary cache (9). Only Text, Number, Date, Calculation and the
// copied Text, Number and Date fields can be sort fields; every other type is
// refused as a summary field is.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "define/define_fields.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "store/keyed_store.h"
#include "store/store_events.h"
#include "ui/key_reader.h"
#include "ui/menus.h"

namespace vellumar {

inline constexpr int SortRecordsHelp = 11;
inline constexpr std::string_view SortRecordsTitle = "Sort Records";
inline constexpr std::string_view SortCancelledMessage =
    "Sorting cancelled.  The records are now not sorted.";
// The most sort fields an order holds.
inline constexpr int MaxSortFields = 50;

// Field types that can be sort fields.
inline constexpr TypeGroup SortFieldTypes{1, 2, 3, 4, 11, 12, 13};

// Esc polled for a long job (a sort, a search) at most every few
// milliseconds: the first call always looks, so a key typed ahead is seen at
// once, while a job of many small steps does not ask the terminal each time.
class CancelPoll {
  public:
    explicit CancelPoll(Menus& menus) : menus_(menus) {}
    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (polled_ && now - last_ < Gap) return false;
        polled_ = true;
        last_ = now;
        return menus_.CheckCancel();
    }

  private:
    static constexpr std::chrono::milliseconds Gap{5};
    Menus& menus_;
    bool polled_ = false;
    std::chrono::steady_clock::time_point last_;
};

struct SortRecordsContext {
    KeyedStore& store;
    Screen& screen;
    Menus& menus;
    KeyReader& keys;
    StoreEvents& events;
};

// Runs the Sort Records screen for the record set open on viewChannel (all
// records or the found set). On return sortedFlag tells whether the records
// are now sorted, and message is empty or the cancel message.
void SortRecords(SortRecordsContext& context, int viewChannel, bool& sortedFlag,
                 std::string& message);

// The sort-field dialog on a list showing the field directory in sort mode:
// removes every field's sort place, then asks for sort field 1, 2, ... until
// Esc or until every sortable field (at most 50) has its place. Afterwards
// (8) is empty, (9) gone and sortedFlag false.
void ModifySortOrder(SortRecordsContext& context, FieldList& list, bool& sortedFlag);

// Empties the sort tree (8) and drops the summary cache (9): the records are
// not sorted until the next sort.
void DropSortOrder(KeyedStore& store, int dbChannel);

// True when the sort tree (8) holds a node with at least one entry.
bool SortTreeHasRecords(KeyedStore& store, int dbChannel);

}  // namespace vellumar
