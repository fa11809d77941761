/*
 * Moves a cursor through a sort tree whose nodes lead down to leaves of record keys, using three
 * channels per slot. A step first tries the record channel; when the leaf is used up it tries the
 * next entry of the node, then climbs by the parent entries until a neighbouring entry turns up
 * and descends from there to a leaf. The slot's nodeId and term name the entry the group channel
 * stands on, and climbing, restoring and removal depend on them. SortedFirst or SortedCopy has to
 * open a slot before the other moves do anything. A failure inside a move closes the slot through
 * fail.
 */
#include "store/sorted_cursor.h"

#include "store/catalogue.h"

namespace vellumar {

namespace {

constexpr int ErrorBadSlot = 0x2601;
constexpr int ErrorKeyTooLong = 0x2602;

// Each is a complete key of one component, a length byte of 1 and then the data byte, so it can be
// compared directly with the keys the store hands back.
const std::string ParentKey("\x01\xFF", 2);
const std::string NodeGroupComponent("\x01\xFE", 2);

// The length byte must account for the whole string and the component may not be empty: 02 41 42
// passes, while 01 41 42 fails because two bytes follow a length of 1.
bool IsOneComponent(const std::string& v) {
    return v.size() >= 2 && static_cast<std::uint8_t>(v[0]) == v.size() - 1;
}

// Splits a parent path into the parent's id and the term leading to the child.
bool SplitPath(const std::string& path, std::string& id, std::string& term) {
    if (path.empty()) return false;
    // n is the size of the id with its length byte. For the path 01 05 02 41 01, n is 2, the id is
    // 01 05 and the term 02 41 01. An empty id, or a path with nothing after the id, is refused.
    // The outputs may already be set when the term check fails, so they count only on true.
    const std::size_t n = static_cast<std::uint8_t>(path[0]) + 1u;
    if (n < 2 || n >= path.size()) return false;
    id = path.substr(0, n);
    term = path.substr(n);
    return IsOneComponent(term);
}

}  // namespace

MetaTree::MetaTree(KeyedStore& store, StoreEvents& events) : store_(store), events_(events) {}

MetaTree::~MetaTree() {
    // Channels belong to the store, so those of slots still open are given back here; the store
    // must therefore outlive this object.
    for (auto& s : slots_) closeSlot(s);
}

MetaTree::Slot& MetaTree::slotAt(int slot) {
    if (slot < 0 || slot >= CursorSlots) events_.internalError(ErrorBadSlot);
    return slots_[static_cast<std::size_t>(slot)];
}

int MetaTree::allocate() {
    int ch = 0;
    store_.ChannelAlloc(ch);
    return ch;
}

void MetaTree::release(int& ch) {
    if (ch == 0) return;
    // A channel can be allocated without being open yet, as when SortedFirst gives up early, and
    // closing a closed channel is an internal error. Setting ch to 0 makes a second release
    // harmless.
    if (store_.ChannelOpen(ch)) store_.StoreClose(ch);
    store_.ChannelFree(ch);
    ch = 0;
}

void MetaTree::closeSlot(Slot& s) {
    release(s.recordChannel);
    release(s.groupChannel);
    release(s.nodeChannel);
    s = Slot{};
}

bool MetaTree::fail(Slot& s) {
    closeSlot(s);
    return false;
}

bool MetaTree::deliver(const std::string& key, int keyMax, std::string& recordKey) {
    // internalError throws, so a key that is too long never reaches recordKey, though the cursor
    // has already moved by then.
    if (static_cast<int>(key.size()) > keyMax) events_.internalError(ErrorKeyTooLong);
    recordKey = key;
    return true;
}

// Opens the group channel on node `id` of (8); a channel just opened stands
// before the level's first entry.
bool MetaTree::openNode(Slot& s, const std::string& id) {
    std::string value;
    // The form of the id is checked first because the store answers a malformed key with an
    // internal error, not with a miss. The value limit of 0 makes this a pure positioning step:
    // CurrentKind and StoreOpenHere then work on the entry found.
    if (!IsOneComponent(id) || !store_.StoreGet(s.nodeChannel, id, 0, value) ||
        store_.CurrentKind(s.nodeChannel) != EntryKind::Level) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    if (store_.ChannelOpen(s.groupChannel)) store_.StoreClose(s.groupChannel);
    store_.StoreOpenHere(s.nodeChannel, s.groupChannel);
    s.nodeId = id;
    return true;
}

// Opens the group channel on the root, before its first entry; false when
// (8) holds no node.
bool MetaTree::gotoRoot(Slot& s) {
    std::string id;
    store_.StoreSeekFirst(s.nodeChannel);
    // The first key is taken for the root, which holds only while the smallest node id stays in
    // the tree; SortedRemoveCurrent keeps the root for this reason.
    if (!store_.StoreNextKey(s.nodeChannel, MaxKeyLength, id)) return false;
    return openNode(s, id);
}

// Opens the record channel on the group channel's current entry (a leaf) and
// takes its first or last record key.
bool MetaTree::openLeaf(Slot& s, bool last, std::string& recordKey) {
    if (store_.CurrentKind(s.groupChannel) != EntryKind::Level) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    if (store_.ChannelOpen(s.recordChannel)) store_.StoreClose(s.recordChannel);
    store_.StoreOpenHere(s.groupChannel, s.recordChannel);
    bool found;
    if (last) {
        store_.StoreSeekLast(s.recordChannel);
        found = store_.StorePrevKey(s.recordChannel, MaxKeyLength, recordKey);
    } else {
        found = store_.StoreNextKey(s.recordChannel, MaxKeyLength, recordKey);
    }
    if (!found) events_.errorInFileAt(SourceLocation::current());
    return found;
}

// From the group channel's current entry (s.term, whose value is given) down
// to the first (forward) or last record beneath it; levels counts the nodes
// entered on the way.
bool MetaTree::descend(Slot& s, bool forward, std::string value, std::string& recordKey,
                       int& levels) {
    levels = 0;
    std::string key;
    // An entry that is a level is a leaf, and the loop ends there; otherwise its value is the id
    // of the child to enter. Each round overwrites value with that of the entry just read, which
    // feeds the next round. With three sort fields, starting on a root entry, two nodes are
    // entered and levels ends as 2.
    while (store_.CurrentKind(s.groupChannel) != EntryKind::Level) {
        if (!openNode(s, value)) return false;
        ++levels;
        bool found;
        if (forward) {
            found = store_.StoreNext(s.groupChannel, MaxKeyLength, key, MaxValueLength, value);
        } else {
            std::string parent;
            // Finding the parent entry puts the channel on the largest key of the node, so one
            // step back gives the last term. StoreSeekLast would not do here: it looks up the
            // component 0xFF itself and reports an error when it exists.
            found = store_.StoreGet(s.groupChannel, ParentKey, 0, parent) &&
                    store_.StorePrev(s.groupChannel, MaxKeyLength, key, MaxValueLength, value);
        }
        if (!found || key == ParentKey) {
            events_.errorInFileAt(SourceLocation::current());  // a child node without entries
            return false;
        }
        s.term = key;
    }
    return openLeaf(s, !forward, recordKey);
}

// Reads the current node's parent entry.
bool MetaTree::parentPath(Slot& s, std::string& path) {
    // This moves the group channel onto the parent entry while s.term keeps its old value, so a
    // climb or a restore has to follow.
    if (!store_.StoreGet(s.groupChannel, ParentKey, MaxValueLength, path)) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    return true;
}

// Goes up through a parent path: the group channel on the parent node, its
// current entry the term that leads to the node left.
bool MetaTree::climb(Slot& s, const std::string& path) {
    std::string id, term, value;
    if (!SplitPath(path, id, term)) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    if (!openNode(s, id)) return false;
    if (!store_.StoreGet(s.groupChannel, term, 0, value)) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    s.term = term;
    return true;
}

// Puts the group channel back on the node and entry it had before a climb.
bool MetaTree::restore(Slot& s, const std::string& nodeId, const std::string& term) {
    // The node is reopened only if a climb left it; otherwise finding the term again is enough. A
    // climb does not touch the record channel, so that still stands on its record.
    if (s.nodeId != nodeId && !openNode(s, nodeId)) return false;
    std::string value;
    if (!store_.StoreGet(s.groupChannel, term, 0, value)) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    s.term = term;
    return true;
}

bool MetaTree::SortedFirst(int dbChannel, int slot, int keyMax, std::string& recordKey) {
    Slot& s = slotAt(slot);
    closeSlot(s);
    std::string value;
    const Key tree = Key().add(TopSortTree);
    if (!store_.StoreGet(dbChannel, tree, 0, value) ||
        store_.CurrentKind(dbChannel) != EntryKind::Level) {
        return false;
    }
    s.nodeChannel = allocate();
    s.groupChannel = allocate();
    s.recordChannel = allocate();
    store_.StoreOpenHere(dbChannel, s.nodeChannel);
    std::string key, rk;
    if (!gotoRoot(s) ||
        !store_.StoreNext(s.groupChannel, MaxKeyLength, key, MaxValueLength, value)) {
        return fail(s);
    }
    s.term = key;
    int levels = 0;
    if (!descend(s, true, value, rk, levels)) return fail(s);
    // levels leaves out the root: one sort field gives 0 levels and depth 1, three give 2 levels
    // and depth 3.
    s.depth = levels + 1;
    s.open = true;
    return deliver(rk, keyMax, recordKey);
}

bool MetaTree::SortedLast(int slot, int keyMax, std::string& recordKey) {
    Slot& s = slotAt(slot);
    if (!s.open) return false;
    std::string key, value, rk;
    if (!gotoRoot(s)) return fail(s);
    // The root has no parent entry, so seeking past the end is allowed here, unlike in the nodes
    // below it.
    store_.StoreSeekLast(s.groupChannel);
    if (!store_.StorePrev(s.groupChannel, MaxKeyLength, key, MaxValueLength, value)) return fail(s);
    s.term = key;
    int levels = 0;
    if (!descend(s, false, value, rk, levels)) return fail(s);
    return deliver(rk, keyMax, recordKey);
}

bool MetaTree::SortedNext(int slot, int limit, int& breakLevel, int keyMax,
                          std::string& recordKey) {
    Slot& s = slotAt(slot);
    if (!s.open) return false;
    std::string key, value, rk;
    if (store_.StoreNextKey(s.recordChannel, MaxKeyLength, key)) {
        breakLevel = s.depth + 1;
        return deliver(key, keyMax, recordKey);
    }
    // When the limit covers all sort positions, the leaf is the whole group. Only the record
    // channel was tried so far, so nothing has to be put back.
    if (s.depth <= limit) return false;
    if (!store_.StoreNext(s.groupChannel, MaxKeyLength, key, MaxValueLength, value)) {
        return false;  // only the root ends without a parent entry: one sort field
    }
    if (key != ParentKey) {
        s.term = key;
        if (!openLeaf(s, false, rk)) return fail(s);
        breakLevel = s.depth;
        return deliver(rk, keyMax, recordKey);
    }
    const std::string startNode = s.nodeId;
    const std::string startTerm = s.term;
    std::string path = value;
    int l = s.depth - 1;
    // After the decrement and the climb, the group channel is on the node of sort position l + 1.
    // With depth 3, the first climb gives l = 1 and break level 2, the second l = 0 and break
    // level 1. A limit of 1 allows the first climb but not the second, so the first sort term
    // stays the same.
    while (l > limit) {
        --l;
        if (!climb(s, path)) return fail(s);
        if (!store_.StoreNext(s.groupChannel, MaxKeyLength, key, MaxValueLength, value)) {
            if (l != 0) {
                events_.errorInFileAt(SourceLocation::current());  // a non-root node without its parent entry
                return fail(s);
            }
            // The whole tree is behind us: stay on the last record.
            breakLevel = 1;
            if (!restore(s, startNode, startTerm)) return fail(s);
            return false;
        }
        // The parent entry sorts after the terms, so reaching it means the node is used up. Its
        // value was read by the same step and serves as the path of the next climb.
        if (key == ParentKey) {
            path = value;
            continue;
        }
        s.term = key;
        int levels = 0;
        if (!descend(s, true, value, rk, levels)) return fail(s);
        breakLevel = l + 1;
        return deliver(rk, keyMax, recordKey);
    }
    // The limit's group ends here: stay on the record.
    if (!restore(s, startNode, startTerm)) return fail(s);
    return false;
}

bool MetaTree::SortedPrev(int slot, int limit, int& breakLevel, int keyMax,
                          std::string& recordKey) {
    Slot& s = slotAt(slot);
    if (!s.open) return false;
    std::string key, value, rk;
    if (store_.StorePrevKey(s.recordChannel, MaxKeyLength, key)) {
        breakLevel = s.depth + 1;
        return deliver(key, keyMax, recordKey);
    }
    if (s.depth <= limit) return false;
    if (store_.StorePrev(s.groupChannel, MaxKeyLength, key, MaxValueLength, value)) {
        s.term = key;
        if (!openLeaf(s, true, rk)) return fail(s);
        breakLevel = s.depth;
        return deliver(rk, keyMax, recordKey);
    }
    const std::string startNode = s.nodeId;
    const std::string startTerm = s.term;
    int l = s.depth - 1;
    while (l > limit) {
        --l;
        std::string path;
        // Going backwards never meets the parent entry, which lies at the far end of the node, so
        // it has to be looked up before each climb.
        if (!parentPath(s, path) || !climb(s, path)) return fail(s);
        if (!store_.StorePrev(s.groupChannel, MaxKeyLength, key, MaxValueLength, value)) {
            if (l != 0) continue;
            // The whole tree is ahead of us: stay on the first record.
            breakLevel = 1;
            if (!restore(s, startNode, startTerm)) return fail(s);
            return false;
        }
        s.term = key;
        int levels = 0;
        if (!descend(s, false, value, rk, levels)) return fail(s);
        breakLevel = l + 1;
        return deliver(rk, keyMax, recordKey);
    }
    if (!restore(s, startNode, startTerm)) return fail(s);
    return false;
}

void MetaTree::SortedCopy(int from, int to) {
    Slot& f = slotAt(from);
    Slot& t = slotAt(to);
    // Must come before closeSlot, which would otherwise destroy the very slot to be copied. A
    // closed source leaves the target closed.
    if (from == to) return;
    closeSlot(t);
    if (!f.open) return;
    t.nodeChannel = allocate();
    t.groupChannel = allocate();
    t.recordChannel = allocate();
    store_.StoreDupChannel(f.nodeChannel, t.nodeChannel);
    store_.StoreDupChannel(f.groupChannel, t.groupChannel);
    store_.StoreDupChannel(f.recordChannel, t.recordChannel);
    t.depth = f.depth;
    t.nodeId = f.nodeId;
    t.term = f.term;
    t.open = true;
}

bool MetaTree::SortedGroupFirst(int from, int to, int k, std::string& groupValue,
                                std::string& recordKey) {
    SortedCopy(from, to);
    Slot& t = slotAt(to);
    if (!t.open || k < 1 || k > t.depth) return false;
    std::string key, value, rk;
    if (k == t.depth) {
        groupValue = t.nodeId + t.term;
        store_.StoreSeekFirst(t.recordChannel);
        if (!store_.StoreNextKey(t.recordChannel, MaxKeyLength, rk)) {
            events_.errorInFileAt(SourceLocation::current());
            return fail(t);
        }
        return deliver(rk, MaxKeyLength, recordKey);
    }
    // The node of sort position k + 1 holds the records that agree in the first k terms. With
    // depth 3, k = 2 needs no climb and k = 1 needs one.
    for (int climbs = t.depth - 1 - k; climbs > 0; --climbs) {
        std::string path;
        if (!parentPath(t, path) || !climb(t, path)) return fail(t);
    }
    groupValue = t.nodeId + NodeGroupComponent;
    store_.StoreSeekFirst(t.groupChannel);
    if (!store_.StoreNext(t.groupChannel, MaxKeyLength, key, MaxValueLength, value) ||
        key == ParentKey) {
        events_.errorInFileAt(SourceLocation::current());
        return fail(t);
    }
    t.term = key;
    int levels = 0;
    if (!descend(t, true, value, rk, levels)) return fail(t);
    return deliver(rk, MaxKeyLength, recordKey);
}

void MetaTree::SortedRemoveCurrent(int slot, const std::string& recordKey) {
    if (slot == ScratchSlot) events_.internalError(ErrorBadSlot);
    Slot& s = slotAt(slot);
    if (!s.open) return;
    SortedCopy(slot, ScratchSlot);
    Slot& t = slotAt(ScratchSlot);

    int breakLevel = 0;
    std::string other;
    // The move comes before the deletion, while the entries it steps from still exist; the scratch
    // copy keeps the old place for the removal.
    const bool moved = SortedNext(slot, 0, breakLevel, MaxKeyLength, other) ||
                       SortedPrev(slot, 0, breakLevel, MaxKeyLength, other);

    store_.StoreDelete(t.recordChannel, recordKey);
    std::string key, path, value;
    store_.StoreSeekFirst(t.recordChannel);
    if (!store_.StoreNextKey(t.recordChannel, MaxKeyLength, key)) {
        // The leaf is empty: its entry goes, then every node left with
        // nothing but its parent entry. The root has none and stays.
        release(t.recordChannel);
        store_.StoreDelete(t.groupChannel, t.term);
        for (;;) {
            store_.StoreSeekFirst(t.groupChannel);
            // Since the parent entry sorts last, finding it first means no term is left. The path
            // is read before the node is deleted, and the climb then stands on the entry that
            // named the node, which goes next. The root yields either a term or no key at all, and
            // both end the loop.
            if (!store_.StoreNextKey(t.groupChannel, MaxKeyLength, key) || key != ParentKey) break;
            if (!store_.StoreGet(t.groupChannel, ParentKey, MaxValueLength, path)) break;
            store_.StoreClose(t.groupChannel);
            store_.StoreDelete(t.nodeChannel, t.nodeId);
            if (!climb(t, path)) break;
            store_.StoreDelete(t.groupChannel, t.term);
        }
    }
    closeSlot(t);
    if (!moved) closeSlot(s);
}

void MetaTree::SortedClose(int slot) {
    closeSlot(slotAt(slot));
}

bool MetaTree::SortedOpen(int slot) const {
    // An index out of range simply gives false here, where slotAt would raise an internal error.
    return slot >= 0 && slot < CursorSlots && slots_[static_cast<std::size_t>(slot)].open;
}

int MetaTree::SortedDepth(int slot) const {
    return SortedOpen(slot) ? slots_[static_cast<std::size_t>(slot)].depth : 0;
}

}  // namespace vellumar
