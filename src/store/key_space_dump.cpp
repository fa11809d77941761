// Dump of the key space: the leaf chain from block 2, decoded entry by entry.
#include "store/key_space_dump.h"

#include <vector>

#include "store/structure_decode.h"

namespace vellumar {

namespace {

using check_decode::Block;
using check_decode::Entry;
using check_decode::EntryKind;

// Empty input counts as printable, so an empty value dumps as "" in quotes and not as a blank. The
// cast to unsigned matters where char is signed: bytes from 0x80 up would otherwise compare as
// negative.
bool Printable(std::string_view bytes, std::string_view excluded) {
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || excluded.find(c) != std::string_view::npos) return false;
    }
    return true;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += "0x";
        out += kDigits[u >> 4];
        out += kDigits[u & 15];
    }
    return out;
}

// Walks the leaf chain once, collecting text and outcome in result_. run() moves that result out,
// so a Dumper serves for one run.
class Dumper {
  public:
    explicit Dumper(BlockFile& file) : file_(file) {}

    DumpResult run() {
        walk();
        return std::move(result_);
    }

  private:
    // Returns false so that walk can report and leave in one statement; the text dumped so far
    // stays in the result.
    bool fail(std::uint32_t block, std::string message) {
        result_.ok = false;
        result_.message = std::move(message);
        result_.block = block;
        return false;
    }

    std::string keyOf(const std::string& component) const {
        std::string key = path_;
        key += DumpComponent(component);
        return key;
    }

    bool walk() {
        const std::uint32_t count = file_.blockCount();
        if (count < 2) return fail(0, "the file has fewer than 2 blocks");
        // Block numbers start at 1, hence the extra element. Marking each visited block bounds the
        // walk by the file's block count even when the chain is circular.
        std::vector<bool> seen(count + 1, false);
        std::vector<std::string> stack;  // dumped components of the open levels
        for (std::uint32_t n = 2; n != 0;) {
            if (n > count) return fail(n, "block outside the file");
            if (seen[n]) return fail(n, "the leaf chain loops back to this block");
            seen[n] = true;
            Block b;
            if (file_.readBlock(n, b.bytes.data()) != FileStatus::Ok)
                return fail(n, "cannot read the block");
            if (b.used() > check_decode::kAreaSize || b.firstOwn() < 1)
                return fail(n, "bad block header");
            // Positions in the entry area count from 1. A first own position beyond used() means
            // no entries here, and the walk goes on to the next block. Levels may span blocks, so
            // stack and path_ live outside this loop.
            for (int pos = b.firstOwn(); pos <= b.used();) {
                Entry e;
                std::string why;
                if (!check_decode::DecodeEntry(b, pos, b.used(), e, why)) return fail(n, why);
                // All these conditions together single out the signature, so an entry with an
                // empty component anywhere else is still dumped.
                const bool signature = n == 2 && pos == 1 && e.kind == EntryKind::Value &&
                                       e.component.empty() && stack.empty();
                pos = e.end;
                switch (e.kind) {
                    case EntryKind::Closer:
                        // Ends the whole dump, not just this block: whatever follows the final
                        // closer is not read.
                        if (stack.empty()) return true;  // the final closer
                        // The stack holds dumped text, not raw bytes, so that its size is what
                        // path_ grew by: closing "(0x02)" cuts 6 characters and turns "(1)(0x02)"
                        // back into "(1)".
                        path_.resize(path_.size() - stack.back().size());
                        stack.pop_back();
                        break;
                    case EntryKind::Opener:
                        result_.text += keyOf(e.component) + "/\n";
                        stack.push_back(DumpComponent(e.component));
                        path_ += stack.back();
                        break;
                    case EntryKind::Mark:
                        result_.text += keyOf(e.component) + "\n";
                        break;
                    case EntryKind::Value:
                        if (signature) break;
                        // valuePos counts from 1 like pos, so adding 9 puts position 1 at byte
                        // offset 10 of the block.
                        result_.text +=
                            keyOf(e.component) + " = " +
                            DumpValue(std::string_view(
                                reinterpret_cast<const char*>(b.bytes.data()) + 9 + e.valuePos,
                                e.valueLen)) +
                            "\n";
                        break;
                }
            }
            const std::uint32_t next = b.next();
            // A complete chain has already returned at its final closer, so running out of blocks
            // here means that the closer is absent.
            if (next == 0) return fail(n, "the top level is not closed at the end of the chain");
            n = next;
        }
        return true;
    }

    BlockFile& file_;
    DumpResult result_;
    std::string path_;  // dumped key of the innermost open level
};

}  // namespace

std::string DumpComponent(std::string_view bytes) {
    // Text beginning with "0x" is written as hex to keep the dump unambiguous: the four characters
    // 0x41 become (0x30 0x78 0x34 0x31), while the single byte 0x41 is (A).
    const bool text = Printable(bytes, "()\\") && bytes.substr(0, 2) != "0x";
    return "(" + (text ? std::string(bytes) : Hex(bytes)) + ")";
}

std::string DumpValue(std::string_view bytes) {
    if (Printable(bytes, "\"\\")) return "\"" + std::string(bytes) + "\"";
    return Hex(bytes);
}

DumpResult DumpStore(BlockFile& file) {
    return Dumper(file).run();
}

}  // namespace vellumar
