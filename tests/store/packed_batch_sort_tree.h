// The sort-tree build with its entries packed and sorted by key, as it was
// first built: the reference the numbered-term build is held to.
#pragma once

#include "store/sort_tree.h"

namespace vellumar::testing {

int PackedBatchBuildSortTree(KeyedStore& store, StoreEvents& events, int dbChannel,
                             int setChannel, SortProgress& progress,
                             std::size_t batchBytes = SortBatchBytes);

}  // namespace vellumar::testing
