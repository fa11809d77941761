// Word wrap of multi-line text fields.
#include "browse/word_wrap.h"

#include <algorithm>
#include <map>

#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

namespace {

// Number of characters of `text` up to and including the last blank within
// its first `limit` characters; 0 when there is none.
std::size_t UpToLastBlank(const std::string& text, std::size_t limit) {
    // The clamp lets callers pass a limit beyond the end of the text.
    limit = std::min(limit, text.size());
    // The blank counts as part of the first piece: "ab cd ef" with limit 5 gives 3, so "ab " stays
    // and "cd ef" moves on.
    for (std::size_t i = limit; i > 0; --i) {
        if (text[i - 1] == ' ') return i;
    }
    return 0;
}

// How much of `text` may go where `room` characters are free: the first
// `room` characters, backed up to the last blank within them unless the
// character at `room` is a hard return.
std::size_t FittingPart(const std::string& text, std::size_t room) {
    if (room == 0) return 0;
    // A return exactly at `room` fits, and backing up to a blank would tear it from its last word.
    // Without one, text that exactly fills the room is still cut after its last blank: "ab cd"
    // with room 5 gives 3.
    if (room <= text.size() && text[room - 1] == HardReturnMark) return room;
    return UpToLastBlank(text, room);
}

}  // namespace

std::string SplitOverflow(std::string& line, int width) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
    const std::size_t n = line.size();
    const std::size_t hr = line.find(HardReturnMark);
    // h is the length of the text before the hard return, or of the whole line when there is none.
    const std::size_t h = hr == std::string::npos ? n : hr;
    if (hr == std::string::npos && n < w) return {};
    std::size_t cut;
    // The return itself needs a column, so the text before it may take at most w - 1. With w = 5,
    // "abcd" plus a return stays whole, while "ab cd" without one is cut to "ab " and "cd" is
    // returned.
    if (h + 1 > w) {
        cut = UpToLastBlank(line, w);
        if (cut == 0) cut = w;
    } else {
        // This branch has a hard return for certain, because a line without one that is shorter
        // than w has already returned.
        cut = hr + 1;
    }
    // Nothing lies behind the cut, so the line stays as it was. A single word of exactly w
    // characters ends here.
    if (cut >= n) return {};
    std::string carry = line.substr(cut);
    line.resize(cut);
    return carry;
}

void PushInto(std::string& carry, std::string& line, int width) {
    const int w = std::max(width, 1);
    // A closed paragraph cannot take words from the line after it, so the two strings change
    // places whole.
    if (!carry.empty() && carry.back() == HardReturnMark) {
        std::swap(carry, line);
        return;
    }
    const int r = w - static_cast<int>(carry.size());
    if (r < 0) {
        // A carry wider than the field (one long word): the line takes what
        // fits of it and the rest flows on in front of the old line.
        std::string rest = SplitOverflow(carry, w);
        rest += line;
        line = std::move(carry);
        carry = std::move(rest);
        return;
    }
    // The whole old line fits beside the carry, and the empty carry tells the caller that nothing
    // flows on.
    if (static_cast<int>(line.size()) <= r) {
        line.insert(0, carry);
        carry.clear();
        return;
    }
    // With w = 10, carry "one " and line "two three", r is 6 and take is 4: the line becomes "one
    // two " and the carry "three". When no leading word fits, take is 0 and the whole old line is
    // carried on.
    const std::size_t take = FittingPart(line, static_cast<std::size_t>(r));
    // Built in a separate string because both the old carry and the old line are still needed
    // until the new carry is cut.
    std::string newLine = carry + line.substr(0, take);
    carry = line.substr(take);
    line = std::move(newLine);
}

int PullUp(std::string& line, std::string& next, int width) {
    const int w = std::max(width, 1);
    if (next.empty() || static_cast<int>(line.size()) >= w) return 0;
    if (line.find(HardReturnMark) != std::string::npos) return 0;
    const std::size_t room = static_cast<std::size_t>(w) - line.size();
    // A `next` that exactly fills the room goes through FittingPart, so it moves whole only when
    // it ends with a blank or a hard return.
    const std::size_t take = next.size() < room ? next.size() : FittingPart(next, room);
    if (take == 0) return 0;
    line += next.substr(0, take);
    next.erase(0, take);
    return static_cast<int>(take);
}

// `current` is the output line still being filled. Each stored line is added to it as far as it
// fits; what does not fit starts the next `current`, so one pass over the input is enough.
std::vector<std::string> RewrapLines(const std::vector<std::string>& lines, int width) {
    const int w = std::max(width, 1);
    std::vector<std::string> out;
    std::string current;
    // Moves finished lines out of `current` until the remainder has no overflow. It works on a
    // copy, since SplitOverflow shortens its argument and `current` must stay whole when nothing
    // is cut.
    auto splitCurrent = [&] {
        for (;;) {
            std::string head = current;
            std::string rest = SplitOverflow(head, w);
            if (rest.empty()) return;
            out.push_back(std::move(head));
            current = std::move(rest);
        }
    };
    for (const std::string& read : lines) {
        splitCurrent();
        if (current.empty()) {
            current = read;
            continue;
        }
        if (read.empty()) continue;
        std::string line = read;
        const int room = w - static_cast<int>(current.size());
        if (current.back() != HardReturnMark && room >= 1) {
            const std::size_t r = static_cast<std::size_t>(room);
            // The whole line fits with room to spare, so `current` stays open and may take words
            // from the following line too.
            if (line.size() < r) {
                current += line;
                continue;
            }
            // With w = 10, `current` "one " and "two three" read, r is 6 and b is 4: "one two "
            // goes out and "three" becomes the new `current`. If a hard return fits behind the
            // last blank, the cut goes after the return instead.
            const std::size_t b = UpToLastBlank(line, r);
            const std::size_t hr = line.find(HardReturnMark);
            const std::size_t take =
                (hr != std::string::npos && hr + 1 <= r && b < hr + 1) ? hr + 1 : b;
            current += line.substr(0, take);
            line.erase(0, take);
        }
        out.push_back(std::move(current));
        current = std::move(line);
    }
    // The last `current` has not been split yet, as the split at the top of the loop runs only
    // when another line is read.
    splitCurrent();
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::optional<std::string> JoinLines(const std::vector<std::string>& lines, int width) {
    // No lines give an empty text rather than nothing, which RewrapFieldLines answers by deleting
    // the field's entry.
    if (lines.empty()) return std::string();
    std::string joined = lines.front();
    bool passedReturn = joined.find(HardReturnMark) != std::string::npos;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The return may end the joined text, but a line behind it belongs to another paragraph
        // and makes the join fail.
        if (passedReturn) return std::nullopt;
        if (joined.size() + lines[i].size() > static_cast<std::size_t>(width)) return std::nullopt;
        joined += lines[i];
        passedReturn = lines[i].find(HardReturnMark) != std::string::npos;
    }
    return joined;
}

std::string FieldLineKey(const FieldKey& field, int line) {
    return Key(FieldKeyPath(field)).addWord(static_cast<std::uint16_t>(line)).bytes();
}

void RewrapFieldLines(KeyedStore& store, int recordChannel, const FieldKey& field, int width,
                      bool multiLine) {
    if (!IsFieldKey(field)) return;
    const std::string path = FieldKeyPath(field);
    std::string value;
    if (!store.StoreGet(recordChannel, path, MaxValueLength, value)) return;
    // A level here means the field is already stored as lines; otherwise `value` holds its plain
    // text.
    const bool stored = store.CurrentKind(recordChannel) == EntryKind::Level;

    if (!multiLine) {
        if (!stored) return;
        std::vector<std::string> lines;
        {
            // The guard lives in its own block so that the level is closed before its entry is
            // deleted or replaced below. StoreOpenHere relies on the channel still standing on the
            // field from the StoreGet above.
            ChannelGuard level(store);
            store.StoreOpenHere(recordChannel, level);
            std::string key;
            store.StoreSeekFirst(level);
            while (store.StoreNext(level, MaxKeyLength, key, MaxValueLength, value))
                lines.push_back(value);
        }
        const auto joined = JoinLines(lines, width);
        // Lines that do not all fit stay stored as they are, so text is not lost to a narrow
        // placement.
        if (!joined) return;
        if (joined->empty())
            store.StoreDelete(recordChannel, path);
        else
            store.StorePut(recordChannel, path, *joined);
        return;
    }

    if (!stored) {
        if (value.empty()) {
            store.StoreDelete(recordChannel, path);
            return;
        }
        store.StorePut(recordChannel, Key(path).level().bytes(), {});
        store.StorePut(recordChannel, FieldLineKey(field, 1), value);
    }
    ChannelGuard level(store);
    store.StoreOpenLevel(recordChannel, path, level);
    // Old lines by number; the wrap reads them in key order.
    std::map<int, std::string> old;
    std::vector<std::string> lines;
    std::string key;
    store.StoreSeekFirst(level);
    while (store.StoreNext(level, MaxKeyLength, key, MaxValueLength, value)) {
        const SplitResult split = SplitKey(key);
        // Entries whose key is not a single 2-byte component are no text lines; they are neither
        // wrapped nor deleted.
        if (!split.ok || split.components.size() != 1 || split.components[0].size() != 2) continue;
        const auto& c = split.components[0];
        const int number =
            (static_cast<unsigned char>(c[0]) << 8) | static_cast<unsigned char>(c[1]);
        old[number] = value;
        lines.push_back(value);
    }
    const std::vector<std::string> wrapped = RewrapLines(lines, width);
    const int last =
        std::max(static_cast<int>(wrapped.size()), old.empty() ? 0 : old.rbegin()->first);
    for (int n = 1; n <= last; ++n) {
        const auto was = old.find(n);
        const std::string lineKey = Key().addWord(static_cast<std::uint16_t>(n)).bytes();
        if (n <= static_cast<int>(wrapped.size())) {
            const std::string& text = wrapped[static_cast<std::size_t>(n) - 1];
            if (was == old.end() || was->second != text) store.StorePut(level, lineKey, text);
        } else if (was != old.end()) {
            store.StoreDelete(level, lineKey);
        }
    }
}

}  // namespace vellumar
