/*
 * Reads a store's blocks through the store's own interface and works on the copies, so that tests
 * can look at bytes, check the structure and list the keys. ReadAll supplies the blocks that both
 * CheckStructure and Flatten use. Flatten follows the leaf chain from block 2 and rebuilds full
 * keys from a stack of open levels, which it carries from one leaf to the next.
 */
#include "store_support.h"

#include <algorithm>

#include "store/structure_check.h"
#include "store/structure_decode.h"

namespace vellumar::testing {

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Positions count from 1 and both ends are included: 1 to 3 gives bytes 10 to 12 of the block.
std::string AreaOf(const Block& b, int from, int to) {
    return std::string(reinterpret_cast<const char*>(b.data() + 9 + from), to - from + 1);
}

int WordAt(const Block& b, int offset) {
    return b[offset] | (b[offset + 1] << 8);
}

std::vector<Block> ReadAll(KeyedStore& store, int ch) {
    std::uint32_t n = store.StoreBlockCount(ch);
    // Element 0 is a filler, so that an index is the block number.
    std::vector<Block> blocks(n + 1);
    for (std::uint32_t i = 1; i <= n; ++i) store.StoreReadBlock(ch, i, blocks[i].data());
    return blocks;
}

std::string CheckStructure(KeyedStore& store, int ch) {
    // A copy, so that the check reads each block from the store once and in
    // order, whatever it reads again.
    const std::vector<Block> blocks = ReadAll(store, ch);
    MemoryBlockFile copy;
    for (std::uint32_t n = 1; n < blocks.size(); ++n) copy.writeBlock(n, blocks[n].data());
    const CheckResult result = CheckStore(copy);
    return result.ok ? std::string() : FormatCheckResult(result);
}

std::vector<std::pair<std::string, std::string>> Flatten(KeyedStore& store, int ch) {
    using check_decode::EntryKind;
    std::vector<Block> blk = ReadAll(store, ch);
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> stack;
    auto prefix = [&] {
        std::string k;
        for (const auto& c : stack) k += static_cast<char>(c.size()) + c;
        return k;
    };
    bool first = true;
    // The word at offset 4 names the next leaf; 0 or a number outside the file ends the walk.
    for (std::uint32_t b = 2; b && b < blk.size(); b = WordAt(blk[b], 4)) {
        check_decode::Block block;
        block.bytes = blk[b];
        const int used = std::min(block.used(), check_decode::kAreaSize);
        for (int p = block.firstOwn(); p <= used;) {
            check_decode::Entry e;
            std::string why;
            // An entry that cannot be decoded ends the listing with what was gathered so far.
            if (!check_decode::DecodeEntry(block, p, used, e, why)) return out;
            p = e.end;
            if (first) {
                first = false;
                continue;
            }
            const std::string key = prefix() + static_cast<char>(e.component.size()) + e.component;
            if (e.kind == EntryKind::Closer) {
                // The closer of the top level finds the stack empty, as no opener was pushed for
                // it.
                if (!stack.empty()) stack.pop_back();
            } else if (e.kind == EntryKind::Opener) {
                out.emplace_back(key + '\0', "");
                stack.push_back(e.component);
            } else if (e.kind == EntryKind::Mark) {
                out.emplace_back(key, "");
            } else {
                std::string value;
                for (int i = 0; i < e.valueLen; ++i)
                    value.push_back(static_cast<char>(block.at(e.valuePos + i)));
                out.emplace_back(key, value);
            }
        }
    }
    return out;
}

}  // namespace vellumar::testing
