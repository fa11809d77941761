// Finding records by pattern pages, on the field indexes alone.
//
// A page is a level shaped like a record: (field key) = pattern text, or a
// level of lines for a long text. Each pattern is cut into terms with the
// term reader that builds the indexes (index_terms.h); a term selects entries
// of the field's index (1)(field), and an entry stands for the record keys
// marked under it. The terms of one field and the fields of one page must all
// match (intersection); any one page may match (union). The record keys a
// term selects are gathered from the index in key order, and the sets are
// narrowed and widened in memory by stepping sorted key lists; only the
// final set is written, in key order, so the file is left as if each step had
// been built in a scratch level (254) inside the set and deleted again. The
// records themselves are never read, so the cost follows the number of index
// entries and keys that match.
//
// Term operators: none (a Text word matches every word it begins; any other
// value matches itself), "=" the whole word or value, "<" every value up to
// and including it, ">" every value from it on, "a..b" the values from a to
// b inclusive ("a.." from a on), "<>" every value but the term.
//
// Promises. The result level holds exactly the matching record keys when the
// search is done; after a cancel it holds part of them (those written before
// the stop, in key order) and no scratch level.
// A field without its type or without its index level is reported as
// "Error in file" (StoreEvents::errorInFile); when the user goes on, that
// field selects nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/index_terms.h"
#include "store/keyed_store.h"
#include "store/store_events.h"

namespace vellumar {

// The scratch set inside a set being built.
inline constexpr std::uint8_t SearchScratchKey = 254;

// Polled after every key added to the result: true when the user asked to stop.
class SearchCancel {
  public:
    virtual ~SearchCancel() = default;
    virtual bool cancelled() = 0;
};

// The pattern of a page's current entry, whose value a step gave as `value`:
// that value, or the lines of a long text's pattern joined.
std::string PagePattern(KeyedStore& store, int page, const std::string& value);
// Deletes every entry of the level open on `set`.
void EmptySet(KeyedStore& store, int set);

enum SearchResult : int { SearchPatternEmpty = 0, SearchDone = 1, SearchCancelled = 2 };

// Matches every page of the level open on pagesChannel (pages in key order)
// against the field indexes of the database on dbChannel, into the level open
// on resultChannel, which is emptied first. SearchPatternEmpty when no page
// field yields a term, SearchCancelled when the poll said stop, else
// SearchDone. The channels' current entries may move.
int SearchPatterns(KeyedStore& store, StoreEvents& events, int pagesChannel, int dbChannel,
                   int resultChannel, SearchCancel& cancel);
// The same; `written` := the record keys written into the result, in the
// order written (key order; after a cancel, those written before the stop),
// so that a caller can count or copy the set without reading it back.
int SearchPatternsWithKeys(KeyedStore& store, StoreEvents& events, int pagesChannel,
                           int dbChannel, int resultChannel, SearchCancel& cancel,
                           std::vector<std::string>& written);

// How a term's walk over its index treats the entry after the one it
// looked up: an entry with content `entry` under operator `op` (with the
// term's content `term`, a range's upper bound `upper`, and `prefixWords`
// when a word term matches the words it begins) is skipped, taken, or ends
// the walk, since the entries come in order.
enum class TermEntry { Skip, Take, Stop };
TermEntry QualifyTermEntry(TermOperator op, std::string_view entry, std::string_view term,
                           std::string_view upper, bool prefixWords);

// The number of record-key entries of the level open on the channel.
int CountEntries(KeyedStore& store, int channel);

}  // namespace vellumar
