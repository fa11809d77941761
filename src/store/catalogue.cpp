/*
 * Sets up and checks the fixed key space of a database file, and hands out its identifiers. A
 * level's counter is itself the last identifier given out, stored with its length byte, so
 * stepping it through SerialAfter yields the next one in a single read and write. CreateDatabase
 * takes the first layout's identifier from that same counter, then points both layout settings at
 * it. OpenDatabase judges a file by its creator version alone, while StampVersion and the origin
 * setting add to the settings level of a file that is already open.
 */
#include "store/catalogue.h"

#include <array>
#include <cstdint>
#include <utility>

#include "store/channel_guard.h"

namespace vellumar {

namespace {

// Growth marks and the marks before them, by content length 1 to 7.
constexpr std::array<std::uint8_t, 7> GrowthMark = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
constexpr std::array<std::uint8_t, 7> PreviousMark = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

constexpr int VersionTextMax = 10;

// Internal error codes of the catalogue.
constexpr int ErrorSerialTooLong = 0x2401;
constexpr int ErrorSerialExhausted = 0x2402;

// The length byte must match the bytes that follow it, which leaves 1 to 63 bytes of content.
bool IsOneComponent(const std::string& v) {
    return v.size() >= 2 && v.size() <= 64 && static_cast<std::uint8_t>(v[0]) == v.size() - 1;
}

// The counter value as one component: absent or empty counts as (0x00); any
// other text that is not one component is made one (cut to a component's size).
std::string CounterComponent(bool found, const std::string& value) {
    // The explicit size 2 keeps the zero byte, which would otherwise end the literal.
    if (!found || value.empty()) return std::string("\x01\x00", 2);
    if (IsOneComponent(value)) return value;
    return MakeComponent(std::string_view(value).substr(0, MaxComponentLength));
}

// Steps the counter of the channel's level; empty when the code has no successor.
std::string StepCounter(KeyedStore& store, int channel) {
    std::string value;
    const Key counter = Key().add(LevelCounterKey);
    const bool found = store.StoreGet(channel, counter, MaxValueLength, value);
    std::string next = SerialAfter(CounterComponent(found, value));
    // Without a successor nothing is written, so the stored counter keeps its last value.
    if (!next.empty()) store.StorePut(channel, counter, next);
    return next;
}

bool AcceptedVersion(const std::string& text) {
    if (text.empty()) return false;
    const char c = text[0];
    return c == '0' || c == '1' || c == '2' || c == 'X';
}

}  // namespace

std::string SerialAfter(const std::string& component) {
    if (!IsOneComponent(component)) return {};
    std::string s = component.substr(1);
    int i = static_cast<int>(s.size()) - 1;
    for (; i >= 0; --i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        // A 0xFF byte turns to 0 and carries to the left: (0x80 0xFF) becomes (0x81 0x00).
        if (b != 0xFF) {
            s[i] = static_cast<char>(b + 1);
            break;
        }
        s[i] = '\0';
    }
    if (i < 0) return {};  // a carry out of the first byte would wrap round
    const std::size_t n = s.size();
    const auto first = static_cast<std::uint8_t>(s[0]);
    // The grown form keeps the mark as first byte and puts the mark minus the previous one after
    // it. Content 0x7F steps to 0x80, the mark for length 1, and becomes 0x80 0x80; 0xBF 0xFF
    // steps to 0xC0 0x00 and becomes 0xC0 0x40 0x00. Both sort after everything before them. From
    // 8 bytes on there is no mark, and the length stays fixed.
    if (n <= GrowthMark.size() && first == GrowthMark[n - 1]) {
        std::string grown(1, s[0]);
        grown += static_cast<char>(first - PreviousMark[n - 1]);
        grown.append(s, 1, std::string::npos);
        s = std::move(grown);
    }
    return MakeComponent(s);
}

// The counter is already stored when the length is checked. The limit counts the length byte, so
// 10 allows 9 bytes of content.
std::string NextSerial(KeyedStore& store, StoreEvents& events, int channel, int max) {
    std::string next = StepCounter(store, channel);
    if (next.empty()) events.internalError(ErrorSerialExhausted);
    if (static_cast<int>(next.size()) > max) events.internalError(ErrorSerialTooLong);
    return next;
}

bool CreateDatabase(KeyedStore& store, int channel, const std::string& fileName) {
    if (!store.StoreCreate(channel, fileName)) return false;
    ChannelGuard l(store);

    // Layouts: the counter and the first, empty layout.
    store.StorePut(channel, Key().add(TopLayouts).level(), {});
    store.StoreOpenLevel(channel, Key().add(TopLayouts), l);
    // The layouts level has no counter yet, so this both creates it and yields content 0x01.
    const std::string first = StepCounter(store, l);
    store.StorePut(l, Key().add(ItemsKey).append(first).add(ItemsKey).level(), {});
    // Only the level is closed; the guard keeps its channel number for the settings level.
    l.close();

    // Settings.
    store.StorePut(channel, Key().add(TopSettings).level(), {});
    store.StoreOpenLevel(channel, Key().add(TopSettings), l);
    store.StorePut(l, Key().add(SettingCurrentLayout), first);
    store.StorePut(l, Key().add(SettingOutputLayout), first);
    store.StorePut(l, Key().add(SettingOrigin), "0");
    store.StorePut(l, Key().add(SettingFirstVersion), ProgramVersion);
    store.StorePut(l, Key().add(SettingCreatorVersion), ProgramVersion);
    l.close();

    store.StorePut(channel, Key().add(TopIndexes).level(), {});
    store.StorePut(channel, Key().add(TopRecords).level(), {});
    store.StorePut(channel, Key().add(TopFields).level(), {});
    store.StorePut(channel, Key().add(TopFields).add(ItemsKey).level(), {});
    store.StorePut(channel, Key().add(TopFindPatterns).level(), {});
    store.StorePut(channel, Key().add(TopFindPatterns).add(ItemsKey).level(), {});
    return true;
}

bool OpenDatabase(KeyedStore& store, int channel, const std::string& fileName) {
    if (!store.StoreOpen(channel, fileName)) return false;
    std::string version;
    if (!store.StoreGet(channel, Key().add(TopSettings).add(SettingCreatorVersion), VersionTextMax,
                        version)) {
        // No accepted version starts with "?", so a missing version is refused like a wrong one.
        version.assign(1, '?');
    }
    if (AcceptedVersion(version)) return true;
    store.SetStoreErrorCode(StoreOldVersion);
    return false;
}

void StampVersion(KeyedStore& store, int channel) {
    ChannelGuard l(store);
    store.StoreOpenLevel(channel, Key().add(TopSettings), l);
    if (!store.ChannelOpen(l)) return;  // "Error in file" was reported and passed over
    // An existing first version is left alone, so later openings by newer programs don't overwrite
    // it.
    if (!store.StoreExists(l, Key().add(SettingFirstVersion))) {
        std::string version;
        if (!store.StoreGet(l, Key().add(SettingCreatorVersion), VersionTextMax, version)) {
            version.assign(1, '?');
        }
        store.StorePut(l, Key().add(SettingFirstVersion), version);
    }
    store.StoreMark(l, Key().add(SettingVersionsSeen).add(ProgramVersion));
}

// Only presence counts: "0" and "1" both give true.
bool HasOriginSetting(KeyedStore& store, int channel) {
    return store.StoreExists(channel, Key().add(TopSettings).add(SettingOrigin));
}

// The creator version stays as it was, so OpenDatabase gives the same answer for this file
// afterwards.
void MarkConvertedFile(KeyedStore& store, int channel) {
    store.StorePut(channel, Key().add(TopSettings).add(SettingOrigin), "1");
}

bool MayStayInMemory(std::string_view key) {
    // Components of the key: a length byte and its bytes each.
    auto component = [&key](std::size_t& at, std::string_view& out) {
        // A zero length byte ends the key just as its last byte does.
        if (at >= key.size() || key[at] == '\0') return false;
        const std::size_t len = static_cast<unsigned char>(key[at]);
        // A component that claims more bytes than remain is rejected, so a cut-off key gives
        // false.
        if (at + 1 + len > key.size()) return false;
        out = key.substr(at + 1, len);
        at += 1 + len;
        return true;
    };
    std::size_t at = 0;
    std::string_view top;
    if (!component(at, top) || top.size() != 1) return false;
    switch (static_cast<unsigned char>(top[0])) {
        case TopCounter:
        case TopSettings:
        case TopFindPatterns:
        case TopFoundSet:
        case TopSortTree:
        case TopSummaries:
        case TopPropagation:
        case TopScratchA:
        case TopScratchB:
            return true;
        // Key (3)(5)(7)(4) passes, but (3)(5)(7)(2) does not, nor does the field's own level
        // (3)(5)(7).
        case TopFields: {
            std::string_view items, field, what;
            return component(at, items) && items == std::string_view("\x05", 1) &&
                   component(at, field) && component(at, what) &&
                   what == std::string_view("\x04", 1);
        }
        default:
            return false;
    }
}

}  // namespace vellumar
