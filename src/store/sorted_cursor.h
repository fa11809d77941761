// The sorted-order cursor (METATREE): walks the sort tree (8) that
// BuildSortTree makes, record by record in sort order, and tells where the
// groups of equal sort terms change (the break level).
//
// The tree as read here: (8)(node id)/ per node, the smallest id the root. In
// a node of sort position 1..D-1 each (sort term) entry holds the id of the
// child node; in a node of position D each (sort term)/ entry is a leaf level
// of (record key) marks. Every node but the root holds (0xFF) = parent id
// component followed by the term component that leads to it.
//
// A slot holds three channels (on (8), on the current node, on the current
// leaf) and stays valid until SortedClose, as long as the tree changes only
// through SortedRemoveCurrent. Break level: the sort position (1..D) of the
// first sort field whose term differs between the record left and the record
// reached; D + 1 when both lie in the same leaf.
//
// Structure the tree promises (a child named by an entry, a record in every
// leaf, the parent entry of a non-root node) is reported as "Error in file"
// when missing; if the user goes on, the operation fails and the slot is
// closed. A record key longer than the caller's key maximum is an internal
// error.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/keyed_store.h"
#include "store/store_events.h"

namespace vellumar {

inline constexpr int CursorSlots = 3;
inline constexpr int BrowseSlot = 0;     // browsing; printing and export move it along
inline constexpr int LookAheadSlot = 1;  // printing's look-ahead
inline constexpr int ScratchSlot = 2;    // summaries and removals

// The parent entry's key in a non-root node.
inline constexpr std::uint8_t ParentEntryByte = 0xFF;
// Group values of whole nodes end in this component.
inline constexpr std::uint8_t NodeGroupByte = 0xFE;

class MetaTree {
  public:
    MetaTree(KeyedStore& store, StoreEvents& events);
    ~MetaTree();
    MetaTree(const MetaTree&) = delete;
    MetaTree& operator=(const MetaTree&) = delete;

    // Opens the slot on the tree (8) of the database channel (closing what the
    // slot held) and puts it on the first record in sort order. False, with
    // the slot closed, when there is no tree or no record in it.
    bool SortedFirst(int dbChannel, int slot, int keyMax, std::string& recordKey);
    // Puts an open slot on the last record in sort order; false when the slot
    // is not open or the tree holds no record.
    bool SortedLast(int slot, int keyMax, std::string& recordKey);

    // Steps to the next record in sort order, but never out of the current
    // group at the limit level (0: the whole tree). True with the record key
    // and the break level. False when there is none: the slot stays on its
    // record; with two or more sort fields at the very end the break level is
    // set to 1, otherwise it is left unchanged.
    bool SortedNext(int slot, int limit, int& breakLevel, int keyMax, std::string& recordKey);
    // The same backwards.
    bool SortedPrev(int slot, int limit, int& breakLevel, int keyMax, std::string& recordKey);

    // Makes `to` an independent copy of `from` (channels duplicated).
    void SortedCopy(int from, int to);
    // Puts `to` on the first record of the group of level k (1..D) that holds
    // `from`'s record. The group value identifies the group: the leaf's node id
    // and term for k = D, the group node's id and (0xFE) for k < D.
    bool SortedGroupFirst(int from, int to, int k, std::string& groupValue, std::string& recordKey);
    // Takes the slot's record (whose key is given) out of the tree, removing
    // the leaf entry and every node left empty, the root excepted. The slot
    // moves to the next record, else to the previous one; when the tree is left
    // without records the slot is closed. Uses the scratch slot.
    void SortedRemoveCurrent(int slot, const std::string& recordKey);
    // Closes the slot's channels (nothing happens when it is closed).
    void SortedClose(int slot);

    // True when the slot is open on a record.
    bool SortedOpen(int slot) const;
    // Number of sort positions of the tree the slot walks (D), 0 when closed.
    int SortedDepth(int slot) const;

  private:
    struct Slot {
        int nodeChannel = 0;
        int groupChannel = 0;
        int recordChannel = 0;
        int depth = 0;
        std::string nodeId;  // current node's id component
        std::string term;    // current node entry's term component
        bool open = false;
    };

    Slot& slotAt(int slot);
    void closeSlot(Slot& s);
    int allocate();
    void release(int& ch);
    bool fail(Slot& s);
    bool gotoRoot(Slot& s);
    bool openNode(Slot& s, const std::string& id);
    bool openLeaf(Slot& s, bool last, std::string& recordKey);
    bool descend(Slot& s, bool forward, std::string value, std::string& recordKey, int& levels);
    bool parentPath(Slot& s, std::string& path);
    bool climb(Slot& s, const std::string& path);
    bool restore(Slot& s, const std::string& nodeId, const std::string& term);
    bool deliver(const std::string& key, int keyMax, std::string& recordKey);

    KeyedStore& store_;
    StoreEvents& events_;
    std::array<Slot, CursorSlots> slots_{};
};

}  // namespace vellumar
