#include "store_support.h"

#include <cstring>
#include <sstream>

namespace vellumar::testing {

namespace {

class MemoryBlockFile : public BlockFile {
  public:
    MemoryBlockFile(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Disk> disk,
                    std::string name)
        : fs_(fs), disk_(std::move(disk)), name_(std::move(name)) {}
    FileStatus readBlock(std::uint32_t n, std::uint8_t* buf) override {
        ++fs_.reads[n];
        if (n < 1 || n > disk_->blocks.size() || fs_.badReads.count(n)) return FileStatus::NotFound;
        std::memcpy(buf, disk_->blocks[n - 1].data(), BlockSize);
        return FileStatus::Ok;
    }
    FileStatus writeBlock(std::uint32_t n, const std::uint8_t* buf) override {
        if (n < 1 || n > disk_->blocks.size() + 1) return FileStatus::NoSpace;
        if (n == disk_->blocks.size() + 1) {
            if (fs_.growthsLeft == 0) {
                ++fs_.growthRefusals;
                return FileStatus::NoSpace;
            }
            if (fs_.growthsLeft > 0) --fs_.growthsLeft;
            disk_->blocks.emplace_back();
        }
        std::memcpy(disk_->blocks[n - 1].data(), buf, BlockSize);
        return FileStatus::Ok;
    }
    std::uint32_t blockCount() override { return static_cast<std::uint32_t>(disk_->blocks.size()); }
    FileStatus commit() override {
        ++disk_->commits;
        return FileStatus::Ok;
    }
    const std::string& name() const override { return name_; }

  private:
    MemoryFileSystem& fs_;
    std::shared_ptr<MemoryFileSystem::Disk> disk_;
    std::string name_;
};

}  // namespace

std::unique_ptr<BlockFile> MemoryFileSystem::openBlockFile(const std::string& name,
                                                           FileStatus& status) {
    if (onOpen) onOpen();
    if (name.empty()) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    auto it = files.find(name);
    if (it == files.end()) {
        status = FileStatus::NotFound;
        return nullptr;
    }
    status = FileStatus::Ok;
    return std::make_unique<MemoryBlockFile>(*this, it->second, name);
}

std::unique_ptr<BlockFile> MemoryFileSystem::createBlockFile(const std::string& name,
                                                             FileStatus& status) {
    if (name.empty() || name.find('?') != std::string::npos) {
        status = FileStatus::InvalidName;
        return nullptr;
    }
    auto disk = std::make_shared<Disk>();
    files[name] = disk;
    status = FileStatus::Ok;
    return std::make_unique<MemoryBlockFile>(*this, disk, name);
}

bool MemoryFileSystem::fileExists(const std::string& name, FileStatus& status) {
    status = FileStatus::Ok;
    auto it = files.find(name);
    return it != files.end() && !it->second->blocks.empty();
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

std::string AreaOf(const Block& b, int from, int to) {
    return std::string(reinterpret_cast<const char*>(b.data() + 9 + from), to - from + 1);
}

int WordAt(const Block& b, int offset) {
    return b[offset] | (b[offset + 1] << 8);
}

std::vector<Block> ReadAll(KeyedStore& store, int ch) {
    std::uint32_t n = store.StoreBlockCount(ch);
    std::vector<Block> blocks(n + 1);
    for (std::uint32_t i = 1; i <= n; ++i) store.StoreReadBlock(ch, i, blocks[i].data());
    return blocks;
}

namespace {

struct Decoded {
    int kind = 0;  // 1 key, 2 opener, 3 closer
    int after = 0;
    std::string comp;
    bool hasValue = false;
    std::string value;
    bool canonical = true;
};

bool DecodeAt(const Block& b, int p, int used, Decoded& e) {
    if (p < 1 || p > used) return false;
    int tag = b[9 + p], type = tag >> 6, low = tag & 63;
    auto bytes = [&](int at, int len) {
        return std::string(reinterpret_cast<const char*>(b.data() + 9 + at), len);
    };
    e = Decoded{};
    if (type == 0 || type == 1) {
        e.kind = 1;
        int lenAt = type == 0 ? p + 1 + low : p + 1;
        if (lenAt > used) return false;
        e.comp = type == 0 ? bytes(p + 1, low) : std::string(1, static_cast<char>(low));
        int vlen = b[9 + lenAt];
        e.after = lenAt + 1 + vlen;
        if (e.after - 1 > used) return false;
        e.hasValue = true;
        e.value = bytes(lenAt + 1, vlen);
        bool shortable = e.comp.size() == 1 && static_cast<unsigned char>(e.comp[0]) <= 63;
        e.canonical = vlen > 0 && (type == 1 || !shortable);
    } else if (type == 2) {
        if (low == 0) return false;
        e.kind = 1;
        e.comp = bytes(p + 1, low);
        e.after = p + 1 + low;
    } else if (low == 0) {
        e.kind = 3;
        e.after = p + 1;
    } else {
        e.kind = 2;
        e.comp = bytes(p + 1, low);
        e.after = p + 1 + low;
    }
    return e.after - 1 <= used;
}

using Comps = std::vector<std::string>;

struct HeightWalk {
    std::vector<std::uint32_t> chain;
    std::map<std::uint32_t, Comps> firstKey;                  // block -> key of first own entry
    std::vector<std::pair<Comps, std::uint32_t>> separators;  // index heights: key, child
};

std::string Where(std::uint32_t b, const std::string& what) {
    return "block " + std::to_string(b) + ": " + what;
}

}  // namespace

std::string CheckStructure(KeyedStore& store, int ch) {
    std::vector<Block> blk = ReadAll(store, ch);
    std::uint32_t n = static_cast<std::uint32_t>(blk.size() - 1);
    if (n < 2) return "fewer than two blocks";
    if (WordAt(blk[1], 4) != static_cast<int>(n)) return "BlockCount differs from the file size";
    int top = WordAt(blk[1], 0);
    if (top < 1) return "block 1 is not an index block";
    std::vector<int> seen(n + 1, 0);
    std::vector<HeightWalk> walks(top + 1);
    std::uint32_t first = 1;
    for (int h = top; h >= 0; --h) {
        HeightWalk& w = walks[h];
        Comps stack;
        bool closedTop = false;
        std::vector<std::string> lastComp{std::string()};
        std::vector<bool> hasLast{false};
        std::uint32_t prev = 0;
        for (std::uint32_t b = first; b; b = (b == 1 ? 0 : WordAt(blk[b], 4))) {
            if (b > n) return Where(prev, "Next leads past the end");
            if (seen[b]) return Where(b, "block met twice");
            seen[b] = 1;
            w.chain.push_back(b);
            const Block& d = blk[b];
            if (WordAt(d, 0) != h) return Where(b, "wrong Level");
            if (b != 1 && WordAt(d, 2) != static_cast<int>(prev)) return Where(b, "Prev is wrong");
            int fo = WordAt(d, 6), used = WordAt(d, 8);
            if (used > 502 || fo < 1 || fo > used) return Where(b, "bad FirstOwn/Used");
            if (closedTop) return Where(b, "entries after the final closer");
            // Context header: exactly the open levels.
            Comps header;
            for (int p = 1; p < fo;) {
                Decoded e;
                if (!DecodeAt(d, p, used, e) || e.kind != 2) return Where(b, "bad context header");
                header.push_back(e.comp);
                p = e.after;
                if (p > fo) return Where(b, "context header overruns FirstOwn");
            }
            if (header != stack) return Where(b, "context header differs from the open levels");
            if (prev == 0 && fo != 1) return Where(b, "first block of a height has a header");
            bool firstEntry = true;
            for (int p = fo; p <= used;) {
                Decoded e;
                if (!DecodeAt(d, p, used, e)) return Where(b, "malformed entry");
                if (closedTop) return Where(b, "entries after the final closer");
                if (firstEntry) {
                    Comps key = stack;
                    if (e.kind == 3)
                        key.push_back("\xFF\xFF");
                    else {
                        key.push_back(e.comp);
                        if (e.kind == 2) key.push_back(std::string());
                    }
                    w.firstKey[b] = key;
                    firstEntry = false;
                }
                if (e.kind == 3) {
                    if (stack.empty())
                        closedTop = true;
                    else {
                        stack.pop_back();
                        lastComp.pop_back();
                        hasLast.pop_back();
                    }
                } else {
                    if (e.kind == 1 && !e.canonical) return Where(b, "entry not in canonical form");
                    bool emptyOk = h > 0 || (stack.empty() && !hasLast.back());
                    if (e.comp.empty() && !emptyOk) return Where(b, "empty component");
                    if (hasLast.back()) {
                        int c = lastComp.back().compare(e.comp);
                        if (h == 0 ? c >= 0 : c > 0) return Where(b, "components out of order");
                    }
                    lastComp.back() = e.comp;
                    hasLast.back() = true;
                    if (e.kind == 2) {
                        stack.push_back(e.comp);
                        lastComp.emplace_back();
                        hasLast.push_back(false);
                    } else if (h > 0) {
                        if (!e.hasValue || e.value.size() != 2)
                            return Where(b, "index entry without a child pointer");
                        Comps key = stack;
                        key.push_back(e.comp);
                        std::uint32_t child = static_cast<unsigned char>(e.value[0]) |
                                              (static_cast<unsigned char>(e.value[1]) << 8);
                        w.separators.emplace_back(key, child);
                    }
                }
                p = e.after;
            }
            prev = b;
        }
        if (!closedTop) return "height " + std::to_string(h) + " is not closed";
        if (h == 0) {
            const Block& d = blk[2];
            Decoded e;
            if (first != 2 || !DecodeAt(d, 1, WordAt(d, 8), e) || e.kind != 1 || !e.comp.empty() ||
                e.value.substr(0, 4) != "HBAM")
                return "block 2 does not begin with the signature";
        } else {
            if (w.separators.empty()) return "index height without separators";
            first = w.separators.front().second;
            if (w.separators.front().first != Comps{std::string()})
                return "leftmost separator is not empty";
            if (h == 1 && first != 2) return "leftmost separator of height 1 is not block 2";
        }
    }
    for (int h = top; h >= 1; --h) {
        const auto& seps = walks[h].separators;
        const auto& below = walks[h - 1];
        if (seps.size() != below.chain.size())
            return "height " + std::to_string(h) + ": separators do not match the chain below";
        for (std::size_t i = 0; i < seps.size(); ++i) {
            if (seps[i].second != below.chain[i])
                return "height " + std::to_string(h) + ": child " + std::to_string(i) +
                       " out of order";
            Comps want = below.firstKey.at(below.chain[i]);
            Comps old = want;
            if (!old.empty() && old.back().empty() && old.size() > 1)
                old.back() = std::string(1, '\0');
            if (seps[i].first != want && seps[i].first != old)
                return Where(seps[i].second, "separator key differs from the first entry");
        }
    }
    std::uint32_t f = WordAt(blk[1], 2);
    while (f) {
        if (f > n) return "free list leads past the end";
        if (seen[f]) return Where(f, "free block also in use or met twice");
        seen[f] = 2;
        f = WordAt(blk[f], 2);
    }
    for (std::uint32_t b = 1; b <= n; ++b)
        if (!seen[b]) return Where(b, "block neither in a chain nor free");
    return {};
}

std::vector<std::pair<std::string, std::string>> Flatten(KeyedStore& store, int ch) {
    std::vector<Block> blk = ReadAll(store, ch);
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> stack;
    auto prefix = [&] {
        std::string k;
        for (const auto& c : stack) k += static_cast<char>(c.size()) + c;
        return k;
    };
    bool first = true;
    for (std::uint32_t b = 2; b && b < blk.size(); b = WordAt(blk[b], 4)) {
        int used = WordAt(blk[b], 8);
        for (int p = WordAt(blk[b], 6); p <= used;) {
            Decoded e;
            if (!DecodeAt(blk[b], p, used, e)) return out;
            p = e.after;
            if (first) {
                first = false;
                continue;
            }
            if (e.kind == 3) {
                if (!stack.empty()) stack.pop_back();
            } else if (e.kind == 2) {
                out.emplace_back(prefix() + static_cast<char>(e.comp.size()) + e.comp + '\0', "");
                stack.push_back(e.comp);
            } else {
                out.emplace_back(prefix() + static_cast<char>(e.comp.size()) + e.comp, e.value);
            }
        }
    }
    return out;
}

}  // namespace vellumar::testing
