// Test support for the store: byte helpers, the blocks of a store file as the
// store sees them, the structure check of those blocks, and the key space
// read from the blocks without the engine. The in-memory file system and the
// recording StoreEvents come with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_files.h"
#include "store/keyed_store.h"
#include "support/store_doubles.h"

namespace vellumar::testing {

using Block = MemoryFileSystem::Block;

// Bytes helpers.
std::string Bytes(std::initializer_list<int> bytes);
std::string AreaOf(const Block& b, int from, int to);  // entry-area positions from..to
int WordAt(const Block& b, int offset);

// All blocks of the channel's file as the store sees them (through the cache).
std::vector<Block> ReadAll(KeyedStore& store, int ch);

// Checks every structural rule of the store with CheckStore over the blocks
// as the store sees them (nothing is written back); returns "" when sound,
// else the first fault found as FormatCheckResult gives it.
std::string CheckStructure(KeyedStore& store, int ch);

// The key space in document order: (full key, value), a level as its key
// followed by the level marker with an empty value. The signature is left out.
std::vector<std::pair<std::string, std::string>> Flatten(KeyedStore& store, int ch);

}  // namespace vellumar::testing
