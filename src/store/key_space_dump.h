// Dump of a keyed store file's key space as text, for people and for tests.
// Like the checker it reads the file block by block through a BlockFile,
// without the store engine, and it ends on any input.
//
// Format: one line per entry, in key order (the order of the leaf chain),
// each line ending with "\n":
// - a key is its components written one after another, each in parentheses;
// - a component's bytes appear as text when every byte is printable ASCII
//   (0x20 to 0x7E) other than "(", ")" and "\", and the text does not begin
//   with "0x"; otherwise as hex bytes "0x" + two upper-case digits each,
//   separated by blanks: (Name) (0x01) (0x00 0x41);
// - a level is its key followed by "/", e.g. (1)(0x02)/, and its entries
//   follow on the next lines, each with its full key: (1)(0x02)(Smith) = ...;
// - a key with a value is KEY = VALUE, the value in double quotes when every
//   byte is printable ASCII other than "\"" and "\", else as hex bytes:
//   (3)(0x01) = "Name", (2) = 0x01 0x00;
// - a key without a value (a mark) is just KEY.
// The signature entry that opens the first leaf is not part of the key space
// and is left out, so a new store file dumps to nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace vellumar {

struct DumpResult {
    bool ok = true;
    std::string text;         // the lines dumped (up to the fault when not ok)
    std::string message;      // what stopped the dump; empty when ok
    std::uint32_t block = 0;  // the block where it stopped
};

// Dumps every entry of the store file's key space in the format above. Stops
// at the first block or entry that cannot be read and reports it.
DumpResult DumpStore(BlockFile& file);

// One component in parentheses, and one value, as they appear in the dump.
std::string DumpComponent(std::string_view bytes);
std::string DumpValue(std::string_view bytes);

}  // namespace vellumar
