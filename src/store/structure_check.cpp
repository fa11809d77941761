// Structure checker of the keyed store file: walks the chains of every height
// from the root down, decoding each block's entries on its own terms, then
// the free list, then looks for blocks that belong nowhere.
#include "store/structure_check.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "store/structure_decode.h"

namespace vellumar {

namespace {

using check_decode::Block;
using check_decode::Entry;
using check_decode::EntryKind;

constexpr int kNoOwner = -1;
constexpr int kFree = -2;

// A key as a list of components (a component may be empty in index blocks).
using Components = std::vector<std::string>;

// Key of a block's first own entry, as its separator must spell it. For a
// level opener the separator carries one more component, (0x00) or empty.
// For a closer it ends in 63 bytes 0xFF, or in the older (0xFF 0xFF), which
// is sound only while no key of the level being closed sorts after it.
struct FirstKey {
    Components path;
    bool opener = false;
    bool closer = false;
    std::optional<std::string> lastInLevel;  // closer: last key of the level it ends
};

const std::string kCloserSeparator(63, '\xFF');
const std::string kOldCloserSeparator("\xFF\xFF");

struct Separator {
    Components key;
    std::uint32_t child = 0;
    std::uint32_t block = 0;
    int pos = 0;
};

struct Chain {
    std::vector<std::uint32_t> blocks;
    std::vector<FirstKey> firstKeys;
    std::vector<Separator> separators;  // index heights only
};

bool IsCloserSeparator(const std::string& c) {
    return c == kCloserSeparator || c == kOldCloserSeparator;
}

bool ComponentLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// Whether the separator spells its child's first key; for an older closer
// form whose level holds a key after it, `misplaced` is set as well.
bool SeparatorMatches(const Components& sep, const FirstKey& first, bool& misplaced) {
    misplaced = false;
    if (first.closer) {
        if (sep.empty() || sep.size() != first.path.size() + 1 ||
            !std::equal(first.path.begin(), first.path.end(), sep.begin()))
            return false;
        if (sep.back() == kCloserSeparator) return true;
        if (sep.back() != kOldCloserSeparator) return false;
        misplaced = first.lastInLevel && ComponentLess(kOldCloserSeparator, *first.lastInLevel);
        return !misplaced;
    }
    if (!first.opener) return sep == first.path;
    if (sep.size() != first.path.size() + 1) return false;
    if (!std::equal(first.path.begin(), first.path.end(), sep.begin())) return false;
    return sep.back().empty() || sep.back() == std::string(1, '\0');
}

// Two neighbouring children may share a separator only when the second
// begins with a closer, or (in a chain of index blocks) with a separator that
// is itself a closer separator of the height below: both spell the same key.
bool MayRepeatSeparator(const FirstKey& first, int h) {
    if (first.closer) return true;
    return h > 0 && !first.opener && !first.path.empty() && IsCloserSeparator(first.path.back());
}

FirstKey FirstKeyOf(const Components& stack, const Entry& e,
                    const std::optional<std::string>& lastInLevel) {
    FirstKey k;
    k.path = stack;
    if (e.kind == EntryKind::Closer) {
        k.closer = true;
        k.lastInLevel = lastInLevel;
    } else {
        k.path.push_back(e.component);
        k.opener = e.kind == EntryKind::Opener;
    }
    return k;
}

std::string Num(std::uint32_t n) {
    return std::to_string(n);
}
std::string At(int pos) {
    return " at position " + std::to_string(pos);
}

class Checker {
  public:
    explicit Checker(BlockFile& file) : file_(file) {}

    CheckResult run() {
        checkAll();
        return result_;
    }

  private:
    // Records the fault; always false so that callers can return it at once.
    bool fail(std::uint32_t block, std::string message) {
        if (result_.ok) result_ = CheckResult{false, std::move(message), block};
        return false;
    }

    bool load(std::uint32_t n, Block& b) {
        if (file_.readBlock(n, b.bytes.data()) != FileStatus::Ok)
            return fail(n, "cannot read the block");
        return true;
    }

    bool checkHeader(std::uint32_t n, const Block& b) {
        if (b.used() > check_decode::kAreaSize)
            return fail(n, "Used " + Num(b.used()) + " exceeds 502");
        if (b.firstOwn() < 1) return fail(n, "FirstOwn 0");
        if (b.firstOwn() > b.used())
            return fail(n, "FirstOwn " + Num(b.firstOwn()) + " beyond Used " + Num(b.used()) +
                               " (no own entries)");
        return true;
    }

    bool checkAll() {
        count_ = file_.blockCount();
        if (count_ < 2)
            return fail(0, "the file has " + Num(count_) + (count_ == 1 ? " block" : " blocks") +
                               "; a store file has at least 2");
        Block root;
        if (!load(1, root)) return false;
        if (root.level() == 0) return fail(1, "Level 0 in the root");
        if (root.firstOwn() != 1)
            return fail(1, "FirstOwn " + Num(root.firstOwn()) + " in the root");
        if (!checkHeader(1, root)) return false;
        if (static_cast<std::uint32_t>(root.next()) != count_)
            return fail(1, "BlockCount " + Num(root.next()) + " differs from the file's " +
                               Num(count_) + " blocks");
        if (static_cast<std::uint32_t>(root.level()) >= count_)
            return fail(1, "Level " + Num(root.level()) + " needs more blocks than the file has");
        if (!checkSignature()) return false;

        owner_.assign(count_ + 1, kNoOwner);
        const int top = root.level();
        std::uint32_t first = 1, from = 0;
        Chain upper;
        for (int h = top; h >= 0; --h) {
            Chain chain;
            if (!walkChain(h, first, from, chain)) return false;
            if (h < top && !matchSeparators(upper, chain, h)) return false;
            if (h > 0) {
                if (chain.separators.empty())
                    return fail(
                        first, "the chain of height " + std::to_string(h) + " holds no separators");
                const Separator& leftmost = chain.separators.front();
                first = leftmost.child;
                from = leftmost.block;
                if (first == 0 || first > count_)
                    return fail(from, "separator" + At(leftmost.pos) + " names block " +
                                          Num(first) + " outside the file");
                if (h == 1 && first != 2)
                    return fail(from, "the leftmost separator of height 1 names block " +
                                          Num(first) + ", not block 2");
            }
            upper = std::move(chain);
        }
        if (!checkFreeList(root.prev())) return false;
        for (std::uint32_t n = 1; n <= count_; ++n)
            if (owner_[n] == kNoOwner)
                return fail(n, "block " + Num(n) + " is neither in a chain nor free");
        return true;
    }

    bool checkSignature() {
        Block b;
        if (!load(2, b) || !checkHeader(2, b)) return false;
        if (b.firstOwn() != 1 || b.at(1) != 0x00 || b.used() < 2)
            return fail(2, "no signature entry at position 1");
        const int len = b.at(2);
        if (2 + len > b.used()) return fail(2, "the signature entry runs past Used");
        std::string value;
        for (int i = 0; i < len; ++i) value.push_back(static_cast<char>(b.at(3 + i)));
        if (value.size() < 5 || value.compare(0, 4, "HBAM") != 0)
            return fail(2, "not a store file (no HBAM signature)");
        if (value[4] != '1')
            return fail(2, "format version " + value.substr(4, 1) + ", expected 1");
        return true;
    }

    // Walks the chain of height h that starts at block `first` (named by a
    // pointer in block `from`; 0 for the root), decoding its document.
    bool walkChain(int h, std::uint32_t first, std::uint32_t from, Chain& chain) {
        const std::string height = std::to_string(h);
        Components stack;  // components of the open levels
        std::vector<std::optional<std::string>> last{std::nullopt};  // last component per level
        int pathBytes = 0;
        bool closed = false;

        if (owner_[first] != kNoOwner)
            return fail(from, "block " + Num(first) + " heads the chain of height " + height +
                                  " but is already in a chain");
        std::uint32_t prevBlock = 0;
        for (std::uint32_t n = first; n != 0;) {
            owner_[n] = h;
            Block b;
            if (!load(n, b) || !checkHeader(n, b)) return false;
            if (b.level() != h)
                return fail(n, "Level " + Num(b.level()) + " in the chain of height " + height);
            // Block 1's Prev and Next words are FreeHead and BlockCount.
            const std::uint32_t next = n == 1 ? 0 : b.next();
            if (n != 1 && static_cast<std::uint32_t>(b.prev()) != prevBlock)
                return fail(n, "Prev " + Num(b.prev()) + ", expected " + Num(prevBlock));
            if (next > count_) return fail(n, "Next " + Num(next) + " outside the file");
            if (next != 0 && owner_[next] != kNoOwner)
                return fail(n, "Next " + Num(next) + " leads back into a chain (a loop)");
            if (n == first && b.firstOwn() != 1)
                return fail(n, "the first block of height " + height + " has a context header");

            // The context header holds exactly the openers of the levels open here.
            Components header;
            for (int pos = 1; pos < b.firstOwn();) {
                Entry e;
                std::string why;
                if (!check_decode::DecodeEntry(b, pos, b.firstOwn() - 1, e, why))
                    return fail(n, "context header: " + why);
                if (e.kind != EntryKind::Opener)
                    return fail(n, "context header: an entry other than an opener" + At(pos));
                header.push_back(e.component);
                pos = e.end;
            }
            if (header != stack) return fail(n, "context header differs from the open levels");

            for (int pos = b.firstOwn(); pos <= b.used();) {
                if (closed) return fail(n, "entries after the final closer" + At(pos));
                Entry e;
                std::string why;
                if (!check_decode::DecodeEntry(b, pos, b.used(), e, why)) return fail(n, why);
                if (!checkCanonical(n, pos, e, h)) return false;
                if (pos == b.firstOwn())
                    chain.firstKeys.push_back(FirstKeyOf(stack, e, last.back()));

                if (e.kind == EntryKind::Closer) {
                    if (stack.empty()) {
                        closed = true;
                        if (next != 0)
                            return fail(n, "final closer" + At(pos) +
                                               " but the chain goes on to block " + Num(next));
                    } else {
                        pathBytes -= 1 + static_cast<int>(stack.back().size());
                        stack.pop_back();
                        last.pop_back();
                    }
                    pos = e.end;
                    continue;
                }

                if (h > 0 && n == first && pos == 1 && e.tag != 0x00)
                    return fail(n,
                                "the leftmost separator is not a value entry with an empty "
                                "component");
                // In an index block a closer's separator may repeat the key
                // before it (a separator of the height below); whose child
                // begins with the closer is checked with the separators.
                if (last.back() && !ComponentLess(*last.back(), e.component) &&
                    !(h > 0 && *last.back() == e.component && IsCloserSeparator(e.component)))
                    return fail(n, "key out of order" + At(pos));
                last.back() = e.component;

                if (e.kind == EntryKind::Opener) {
                    stack.push_back(e.component);
                    last.emplace_back(std::nullopt);
                    pathBytes += 1 + static_cast<int>(e.component.size());
                    if (pathBytes > 255)
                        return fail(n, "the levels open" + At(pos) + " exceed 255 key bytes");
                } else if (h > 0) {
                    if (e.kind == EntryKind::Mark)
                        return fail(n, "a mark in an index block" + At(pos));
                    if (e.valueLen != 2)
                        return fail(n, "a value of " + std::to_string(e.valueLen) +
                                           " bytes in an index block" + At(pos));
                    Separator s;
                    s.key = stack;
                    s.key.push_back(e.component);
                    s.child = b.at(e.valuePos) | (b.at(e.valuePos + 1) << 8);
                    s.block = n;
                    s.pos = pos;
                    chain.separators.push_back(std::move(s));
                }
                pos = e.end;
            }
            chain.blocks.push_back(n);
            prevBlock = n;
            n = next;
        }
        if (!closed) return fail(prevBlock, "the top level is not closed at the end of the chain");
        return true;
    }

    // Each kind of key has exactly one encoding; an empty component belongs
    // only to the signature and to index separators.
    bool checkCanonical(std::uint32_t n, int pos, const Entry& e, int h) {
        if (e.kind == EntryKind::Mark && e.component.empty())
            return fail(n, "a mark with an empty component" + At(pos));
        if (e.kind != EntryKind::Value) return true;
        const bool signature = h == 0 && n == 2 && pos == 1;
        if (e.component.empty() && h == 0 && !signature)
            return fail(n, "an empty component" + At(pos));
        if (e.valueLen == 0) return fail(n, "a value entry with an empty value" + At(pos));
        if (!e.shortForm && e.component.size() == 1 &&
            static_cast<unsigned char>(e.component[0]) < 64)
            return fail(n, "a one-byte component below 64 not in the short form" + At(pos));
        return true;
    }

    // The separators of height h+1 must name the chain of height h in order,
    // each with the key of its child's first own entry.
    bool matchSeparators(const Chain& upper, const Chain& lower, int h) {
        for (std::size_t i = 0; i < upper.separators.size(); ++i) {
            const Separator& s = upper.separators[i];
            const std::string sep = "separator" + At(s.pos) + " names block " + Num(s.child);
            if (s.child == 0 || s.child > count_) return fail(s.block, sep + " outside the file");
            if (owner_[s.child] != h)
                return fail(s.block,
                            sep + ", which is not in the chain of height " + std::to_string(h));
            if (i >= lower.blocks.size() || lower.blocks[i] != s.child)
                return fail(s.block, sep + " out of chain order");
            if (i > 0 && s.key == upper.separators[i - 1].key &&
                !MayRepeatSeparator(lower.firstKeys[i], h))
                return fail(s.block, sep + " with the key of the separator before it");
            bool misplaced;
            if (!SeparatorMatches(s.key, lower.firstKeys[i], misplaced))
                return fail(s.block, sep + (misplaced ? " but a key of the level it closes "
                                                        "sorts after it"
                                                      : " but differs from its first key"));
        }
        if (upper.separators.size() < lower.blocks.size()) {
            const std::uint32_t orphan = lower.blocks[upper.separators.size()];
            return fail(orphan, "block " + Num(orphan) + " has no separator");
        }
        return true;
    }

    bool checkFreeList(std::uint32_t head) {
        std::uint32_t from = 1;
        for (std::uint32_t f = head; f != 0;) {
            if (f > count_)
                return fail(from, "the free list names block " + Num(f) + " outside the file");
            if (owner_[f] == kFree) return fail(f, "the free list loops back to block " + Num(f));
            if (owner_[f] != kNoOwner)
                return fail(f, "free block " + Num(f) + " is also in the chain of height " +
                                   std::to_string(owner_[f]));
            owner_[f] = kFree;
            Block b;
            if (!load(f, b)) return false;
            from = f;
            f = b.prev();
        }
        return true;
    }

    BlockFile& file_;
    CheckResult result_;
    std::uint32_t count_ = 0;
    std::vector<int> owner_;  // per block: the height of its chain, kFree or kNoOwner
};

}  // namespace

CheckResult CheckStore(BlockFile& file) {
    return Checker(file).run();
}

std::string FormatCheckResult(const CheckResult& result) {
    if (result.ok) return "ok";
    if (result.block == 0) return result.message;
    return "block " + std::to_string(result.block) + ": " + result.message;
}

}  // namespace vellumar
