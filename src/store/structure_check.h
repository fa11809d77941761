// Structure checker of the keyed store file. It reads the file block by block
// through a BlockFile and judges the bytes on disk on their own, without the
// store engine, so engine tests and `velltool check` can use it as an
// independent witness. It never writes, never throws on bad data, and ends on
// any input: every loop is bounded by the file's size and every read is
// bounds-checked.
//
// What a sound file satisfies (the checker reports the first rule broken):
// - at least two blocks; block 1 is the root: Level >= 1, FirstOwn 1,
//   BlockCount (its Next word) equal to the file's size in blocks;
// - block 2 is the first leaf and begins with the signature entry, an empty
//   component whose value starts "HBAM" and has format version "1" after it;
// - every block header has Used <= 502 and 1 <= FirstOwn <= Used; the first
//   block of each height has FirstOwn 1 and Prev 0 (block 1 excepted, whose
//   Prev and Next words are FreeHead and BlockCount);
// - the blocks of each height form one chain, Prev and Next consistent both
//   ways, without loops, every block of it with the chain's Level;
// - entries are well formed (known tags, lengths inside Used, the canonical
//   tag for each kind of key), components within a level strictly increase
//   in key order, nesting is balanced and the top level is closed by a final
//   closer at the very end of the last block of the chain;
// - a block's context header (positions 1 to FirstOwn-1) holds exactly the
//   openers of the levels open where its own entries begin;
// - in index blocks every value is a 2-byte child pointer; the child pointers
//   of one height name the chain of the height below in order, each block
//   once, and each separator's key equals the key of its child's first own
//   entry (a level opener (c) adds the component (0x00) or an empty one; a
//   closer gives the path of open levels followed by 63 bytes 0xFF, or by
//   the older (0xFF 0xFF) while no key of the level it closes sorts after
//   that; a closer separator may repeat the key just before it, which is
//   then itself a lower block's closer separator); each index height holds
//   at least one separator, the leftmost a value entry with an empty
//   component; the leftmost separator of height 1 names block 2;
// - the free list (from FreeHead through the Prev words) has no loop, stays
//   inside the file and shares no block with a chain; every block is either
//   in a chain or free.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace vellumar {

// Outcome of a check: ok, or the first fault found with the block it lies in.
struct CheckResult {
    bool ok = true;
    std::string message;      // what is wrong; empty when ok
    std::uint32_t block = 0;  // the block of the fault; 0 when it concerns the whole file
};

// Checks the structure of the store file. Reads every block at most a few
// times; returns the first fault found, or ok.
CheckResult CheckStore(BlockFile& file);

// "ok", or "block N: message" (just the message when the fault has no block).
std::string FormatCheckResult(const CheckResult& result);

}  // namespace vellumar
