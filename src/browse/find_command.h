// Find mode (PERFIND): pattern pages filled in through the current layout like
// records, Also find, Clear, Find all, Invalid records, F10 to search and Esc
// to leave; and Sort on the Browse menu, which runs the Sort Records screen.
//
// Promises. A search replaces the found set (7) only when it found records:
// an empty pattern, no match or a cancelled search leave the found set, its
// count and the view being browsed as they were. Leaving Find with Esc after
// nothing was typed, added or cleared brings back the record, view and sort
// order Find started from; otherwise all records are browsed from the first,
// unsorted. Every outcome is one message in PendingMessage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "browse/browse_loop.h"

namespace vellumar {

inline constexpr std::string_view FindPrompt =
    "(Please wait)  To cancel this search, press Esc.";
inline constexpr std::string_view EmptyPatternMessage =
    "This pattern is empty.  To browse all the records, select Find All.";
inline constexpr std::string_view NoMatchMessage = "No records match this pattern.";
inline constexpr std::string_view SearchCancelledMessage = "Search cancelled.";
inline constexpr std::string_view PageClearedMessage = "Page cleared.";
inline constexpr std::string_view InvalidBrowsedMessage =
    "Now browsing the invalid records.  To correct them, select Modify.";

class FindCommands : public ChainedCommands {
  public:
    // Commands this module does not handle go to `others` when given.
    explicit FindCommands(BrowseCommands* others = nullptr);

    // Browse menu entry 1.
    void FindCommand(Browse& b);
    // Find menu entries 2 to 5.
    void FindAllCommand(Browse& b);
    void ClearPageCommand(Browse& b);
    void AlsoFindCommand(Browse& b);
    void InvalidRecordsCommand(Browse& b);
    // F10 (and grey +) and Esc in Find mode.
    void FinishFind(Browse& b);
    void LeaveFind(Browse& b);
    // Browse menu entry 5.
    void SortCommand(Browse& b);

    // BrowseCommands.
    void StartFind(Browse& b) override { FindCommand(b); }
    void Sort(Browse& b) override { SortCommand(b); }
    void FindAll(Browse& b) override { FindAllCommand(b); }
    void ClearPattern(Browse& b) override { ClearPageCommand(b); }
    void AlsoFind(Browse& b) override { AlsoFindCommand(b); }
    void InvalidRecords(Browse& b) override { InvalidRecordsCommand(b); }
    void LeaveMode(Browse& b) override;
    void FinishPage(Browse& b) override;

  private:
    // Makes the level open on `from` the found set (7) on channel 18, with its count.
    void TakeFoundSet(Browse& b, int from);
    // The same from the keys themselves (in key order).
    void TakeFoundSet(Browse& b, const std::vector<std::string>& keys);
    // (7) made anew as an empty level, open on channel 18.
    void NewFoundSet(Browse& b);
    // Back to browsing the found set from its first record.
    void BrowseFoundSet(Browse& b);

};

}  // namespace vellumar
