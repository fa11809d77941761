// Figures about one database file for `velltool stats`: what it holds and how
// its blocks are used, and how close it is to the 65,535-block cap of the
// format.
#pragma once

#include <cstdint>
#include <string>

#include "store/keyed_store.h"

namespace vellumar {

struct DatabaseStats {
    std::uint32_t records = 0;  // entries of (5)
    std::uint32_t fields = 0;   // definitions in (3)(5)
    std::uint32_t layouts = 0;  // layouts in (4)(5)
    std::uint32_t blocks = 0;   // blocks in the file
    std::uint32_t freeBlocks = 0;
    std::uint32_t leafBlocks = 0;
    std::uint32_t indexBlocks = 0;
    std::uint64_t leafBytes = 0;   // used bytes of the leaves' entry areas
    std::uint32_t indexHeight = 0; // levels of index blocks above the leaves
    std::uint32_t maxBlocks = 0;   // the cap

    std::uint32_t UsedBlocks() const { return blocks - freeBlocks; }
    // Used part of the leaves' entry areas, 0 to 1.
    double LeafFill() const;
    // Part of the cap taken by the file's blocks, 0 to 1.
    double CapUsed() const;
};

// Entries of the level under `key` of the channel's level; 0 when it is
// missing or no level.
std::uint32_t CountEntries(KeyedStore& store, int channel, const std::string& key);

// Counts the database open on `channel`. Store damage met on the way goes to
// the store's events (which abandon the count).
DatabaseStats CollectStats(KeyedStore& store, int channel = DatabaseChannel);

// One "name: value" line per figure.
std::string FormatStats(const DatabaseStats& stats);

}  // namespace vellumar
