/*
 * Gathers figures on an open database in two ways and prints them. Records, fields and layouts are
 * counted by walking keys through the store, while block usage comes from reading raw blocks along
 * the free list and the leaf chain. Both chain walks share one table of visited blocks, and what
 * neither reaches is taken as index.
 */
#include "tools/database_stats.h"

#include <array>
#include <cstdio>
#include <vector>

#include "store/btree.h"
#include "store/catalogue.h"
#include "store/key.h"

namespace vellumar {

std::uint32_t CountEntries(KeyedStore& store, int channel, const std::string& key) {
    // The kind is asked only after the key is found; a plain value has no level to open and counts
    // as 0.
    if (!store.StoreExists(channel, key) || store.CurrentKind(channel) != EntryKind::Level) return 0;
    int ch = 0;
    store.OpenLevelNew(channel, key, ch);
    std::uint32_t n = 0;
    std::string k;
    store.StoreSeekFirst(ch);
    while (store.StoreNextKey(ch, MaxKeyLength, k)) ++n;
    store.CloseChannel(ch);
    return n;
}

namespace {

std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: 65535 gets one at i = 2,
        // giving 65,535.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string Percent(double part) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", part * 100.0);
    return text;
}

}  // namespace

double DatabaseStats::LeafFill() const {
    // An empty count would divide by zero; the double operand keeps the product and the division
    // out of integer arithmetic.
    return leafBlocks == 0 ? 0.0 : static_cast<double>(leafBytes) / (leafBlocks * double{fmt::Area});
}

double DatabaseStats::CapUsed() const {
    return maxBlocks == 0 ? 0.0 : static_cast<double>(blocks) / maxBlocks;
}

DatabaseStats CollectStats(KeyedStore& store, int channel) {
    DatabaseStats s;
    s.maxBlocks = fmt::MaxBlocks;
    s.records = CountEntries(store, channel, Key().add(TopRecords));
    s.fields = CountEntries(store, channel, Key().add(TopFields).add(ItemsKey));
    s.layouts = CountEntries(store, channel, Key().add(TopLayouts).add(ItemsKey));

    s.blocks = store.StoreBlockCount(channel);
    std::array<std::uint8_t, BlockSize> block{};
    // Without block 1 there is no height or free list head, so the block figures stay 0 beyond the
    // total.
    if (!store.StoreReadBlock(channel, 1, block.data())) return s;
    s.indexHeight = fmt::Word(block.data(), fmt::HLevel);
    // The free list runs through the Prev words from FreeHead; each block
    // is counted once, so a damaged list cannot loop.
    std::vector<bool> seen(s.blocks + 1, false);
    // The range test must precede seen[n], which has slots only up to s.blocks.
    for (std::uint32_t n = fmt::Word(block.data(), fmt::HPrev); n != 0 && n <= s.blocks && !seen[n];) {
        seen[n] = true;
        ++s.freeBlocks;
        std::array<std::uint8_t, BlockSize> free{};
        if (!store.StoreReadBlock(channel, n, free.data())) break;
        n = fmt::Word(free.data(), fmt::HPrev);
    }
    // The leaves are the chain from block 2.
    for (std::uint32_t n = 2; n != 0 && n <= s.blocks && !seen[n];) {
        seen[n] = true;
        std::array<std::uint8_t, BlockSize> leaf{};
        if (!store.StoreReadBlock(channel, n, leaf.data())) break;
        // Counted only after a successful read, so that blocks and bytes stay in step for
        // LeafFill.
        ++s.leafBlocks;
        s.leafBytes += fmt::Word(leaf.data(), fmt::HUsed);
        n = fmt::Word(leaf.data(), fmt::HNext);
    }
    // Cannot drop below zero, as seen lets no block count twice: 10 blocks with 2 free and 6
    // leaves give 2, the root among them.
    s.indexBlocks = s.blocks - s.freeBlocks - s.leafBlocks;
    return s;
}

std::string FormatStats(const DatabaseStats& s) {
    std::string out;
    auto line = [&out](const char* name, const std::string& value) {
        out += name;
        out += ": ";
        out += value;
        out += "\n";
    };
    line("records", Grouped(s.records));
    line("fields", Grouped(s.fields));
    line("layouts", Grouped(s.layouts));
    line("blocks", Grouped(s.blocks) + " (" + Grouped(s.UsedBlocks()) + " used, " +
                       Grouped(s.freeBlocks) + " free)");
    line("leaf blocks", Grouped(s.leafBlocks) + ", " + Percent(s.LeafFill()) + " filled");
    line("index blocks", Grouped(s.indexBlocks));
    line("index height", Grouped(s.indexHeight));
    // Unsigned subtraction would wrap past the cap, hence the 0; 65,000 of 65,535 blocks leaves
    // 535.
    const std::uint32_t left = s.blocks >= s.maxBlocks ? 0 : s.maxBlocks - s.blocks;
    line("block cap", Grouped(s.blocks) + " of " + Grouped(s.maxBlocks) + " blocks (" +
                          Percent(s.CapUsed()) + "), " + Grouped(left) + " left");
    return out;
}

}  // namespace vellumar
