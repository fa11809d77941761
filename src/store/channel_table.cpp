// The channel table, channel numbers (FPIDS) and channel repair: every open
// channel keeps pointing at the same entry while bytes move.
#include <algorithm>

#include "platform/recovery.h"
#include "store/btree.h"

namespace vellumar {

bool StoreEngine::ChannelOpen(int ch) const {
    return ch >= 0 && ch < ChannelSlots && channels_[ch].kind != 0;
}

EntryKind StoreEngine::CurrentKind(int ch) const {
    return ChannelOpen(ch) ? channels_[ch].cur : EntryKind::None;
}

FileStatus StoreEngine::FileStatusOf(int ch) const {
    if (!ChannelOpen(ch) || !channels_[ch].file) return FileStatus::Ok;
    return channels_[ch].file->status;
}

// Bytes were inserted at `from`: entries at or after it move up; a gap exactly
// at `from` stays, so it lies before the new entry.
void StoreEngine::ShiftChannels(std::uint32_t b, int from, int by) {
    EachOpen([&](Channel& c) {
        if (c.curBlock != b || c.file.get() != file_) return;
        if (c.curPos < from || (c.curPos == from && c.cur == EntryKind::None)) return;
        Keep(c);
        c.curPos += by;
        c.nextPos += by;
    });
}

// Bytes from `from` on moved to (to, toPos). With gapsStay, a gap exactly at
// `from` stays behind (at the old block's end: the same point of the document).
void StoreEngine::MoveChannels(std::uint32_t b, int from, std::uint32_t to, int toPos,
                               bool gapsStay) {
    EachOpen([&](Channel& c) {
        if (c.file.get() != file_ || c.curBlock != b || c.curPos < from) return;
        if (gapsStay && c.curPos == from && c.cur == EntryKind::None) return;
        Keep(c);
        c.curBlock = to;
        c.nextPos = c.nextPos - from + toPos;
        c.curPos = c.curPos - from + toPos;
    });
}

void StoreEngine::ShrinkChannels(std::uint32_t b, int a, int e) {
    int s = e - a;
    EachOpen([&](Channel& c) {
        if (c.file.get() != file_ || c.curBlock != b || c.curPos < a) return;
        Keep(c);
        if (c.curPos >= e) {
            c.curPos -= s;
            c.nextPos -= s;
        } else {
            c.curPos = c.nextPos = a;
            c.cur = EntryKind::None;
            c.keyKnown = false;
        }
    });
}

void StoreEngine::ChannelsToNext(std::uint32_t b) {
    bool any = false;
    EachOpen([&](Channel& c) { any = any || (c.file.get() == file_ && c.curBlock == b); });
    if (!any) return;
    std::uint32_t n = NextOf(b);
    if (!n) Damaged();
    int fo = Hdr(n, fmt::HFirstOwn);
    EachOpen([&](Channel& c) {
        if (c.file.get() != file_ || c.curBlock != b) return;
        Keep(c);
        c.curBlock = n;
        c.curPos = c.nextPos = fo;
        c.cur = EntryKind::None;
        c.keyKnown = false;
    });
}

void StoreEngine::GapsToPrevEnd(std::uint32_t b, std::uint32_t prev, int prevEnd) {
    int fo = Hdr(b, fmt::HFirstOwn);
    EachOpen([&](Channel& c) {
        if (c.file.get() != file_ || c.curBlock != b) return;
        if (c.cur != EntryKind::None || c.curPos != fo) return;
        Keep(c);
        c.curBlock = prev;
        c.curPos = c.nextPos = prevEnd;
    });
}

void StoreEngine::ChannelsReset() {
    for (int i = FirstDynamicChannel; i <= LastDynamicChannel; ++i) allocated_[i] = false;
    nextAlloc_ = FirstDynamicChannel;
    inUse = 0;
}

void StoreEngine::ChannelAlloc(int& ch) {
    constexpr int span = LastDynamicChannel - FirstDynamicChannel + 1;
    for (int i = 0; i < span; ++i) {
        int n = FirstDynamicChannel + (nextAlloc_ - FirstDynamicChannel + i) % span;
        if (allocated_[n]) continue;
        allocated_[n] = true;
        ch = n;
        nextAlloc_ = n == LastDynamicChannel ? FirstDynamicChannel : n + 1;
        peak = std::max(peak, ++inUse);
        return;
    }
    events_.tooManyFiles();
}

void StoreEngine::ChannelFree(int ch) {
    if (ch < FirstDynamicChannel || ch > LastDynamicChannel) InternalError(BadChannelFreed);
    if (allocated_[ch]) --inUse;
    allocated_[ch] = false;
    nextAlloc_ = ch;
}

}  // namespace vellumar
