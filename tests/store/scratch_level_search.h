// The pattern search with its sets built in scratch levels of the file, as
// it was first built: the reference the in-memory search is held to.
#pragma once

#include "store/pattern_search.h"

namespace vellumar::testing {

int ScratchLevelSearchPatterns(KeyedStore& store, StoreEvents& events, int pagesChannel,
                               int dbChannel, int resultChannel, SearchCancel& cancel);

}  // namespace vellumar::testing
