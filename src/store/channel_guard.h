// A channel number held for the length of one operation: allocated on
// construction, closed (when open) and given back on destruction, so that an
// abort in the middle of a catalogue, index or sort operation leaves no
// channel behind.
#pragma once

#include "store/keyed_store.h"

namespace vellumar {

class ChannelGuard {
  public:
    explicit ChannelGuard(KeyedStore& store) : store_(store) { store_.ChannelAlloc(ch_); }
    ~ChannelGuard() { release(); }
    ChannelGuard(const ChannelGuard&) = delete;
    ChannelGuard& operator=(const ChannelGuard&) = delete;

    int ch() const { return ch_; }
    operator int() const { return ch_; }
    // Closes the channel if it is open; the number stays held.
    void close() {
        if (ch_ != 0 && store_.ChannelOpen(ch_)) store_.StoreClose(ch_);
    }

  private:
    void release() {
        if (ch_ == 0) return;
        close();
        store_.ChannelFree(ch_);
        ch_ = 0;
    }
    KeyedStore& store_;
    int ch_ = 0;
};

}  // namespace vellumar
