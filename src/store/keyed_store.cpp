// KeyedStore: the public face of the store engine, and the operations built
// from the engine's (StoreExists, StoreMark, the ...New helpers, ...). Each
// operation first records its call site for the location code of reports.
#include "store/keyed_store.h"

#include "store/btree.h"

namespace vellumar {

using Site = SourceLocation;
using Caller = StoreEngine::Caller;

KeyedStore::KeyedStore(FileSystem& files, StoreEvents& events, int buffers)
    : engine_(std::make_unique<StoreEngine>(files, events, buffers)) {}
// Defined here because deleting through the unique_ptr needs the complete StoreEngine type.
KeyedStore::~KeyedStore() = default;

// The pattern of the forwarding operations: the Caller is built before the engine is entered, so
// the call site is known while the engine works, and Settle runs once the engine has returned. An
// exception from the engine skips Settle and leaves through the Caller's destructor alone.
void KeyedStore::StoreInit(Site where) {
    Caller site(*engine_, where);
    engine_->StoreInit();
    site.Settle();
}
bool KeyedStore::StoreCreate(int ch, const std::string& name, Site where) {
    Caller site(*engine_, where);
    // The result waits in a local because Settle has to run between the engine's return and our
    // own.
    auto result = engine_->StoreCreate(ch, name);
    site.Settle();
    return result;
}
bool KeyedStore::StoreOpen(int ch, const std::string& name, Site where) {
    Caller site(*engine_, where);
    auto result = engine_->StoreOpen(ch, name);
    site.Settle();
    return result;
}
void KeyedStore::StoreClose(int ch, Site where) {
    Caller site(*engine_, where);
    engine_->StoreClose(ch);
    site.Settle();
}

bool KeyedStore::StoreGet(int ch, const std::string& key, int max, std::string& value, Site where) {
    Caller site(*engine_, where);
    auto result = engine_->StoreGet(ch, key, max, value);
    site.Settle();
    return result;
}
void KeyedStore::StorePut(int ch, const std::string& key, const std::string& value, Site where) {
    Caller site(*engine_, where);
    engine_->StorePut(ch, key, value);
    site.Settle();
}
void KeyedStore::StoreDelete(int ch, const std::string& key, Site where) {
    Caller site(*engine_, where);
    engine_->StoreDelete(ch, key);
    site.Settle();
}
bool KeyedStore::StoreNext(int ch, int keyMax, std::string& key, int valueMax, std::string& value,
                           Site where) {
    Caller site(*engine_, where);
    auto result = engine_->StoreNext(ch, keyMax, key, valueMax, value);
    site.Settle();
    return result;
}
bool KeyedStore::StorePrev(int ch, int keyMax, std::string& key, int valueMax, std::string& value,
                           Site where) {
    Caller site(*engine_, where);
    auto result = engine_->StorePrev(ch, keyMax, key, valueMax, value);
    site.Settle();
    return result;
}
long KeyedStore::StoreWalk(int ch, bool nested, WalkVisitor visit, Site where) {
    Caller site(*engine_, where);
    auto result = engine_->StoreWalk(ch, nested, visit);
    site.Settle();
    return result;
}
void KeyedStore::StoreSeekFirst(int ch, Site where) {
    Caller site(*engine_, where);
    engine_->StoreSeekFirst(ch);
    site.Settle();
}
void KeyedStore::StoreSeekLast(int ch, Site where) {
    Caller site(*engine_, where);
    engine_->StoreSeekLast(ch);
    site.Settle();
}

// Asks for the value with a limit of 0 and discards it; only the found-or-not answer matters. Like
// the other shorthands below, it calls the engine directly and not StoreGet of this class, so a
// single Caller covers the operation.
bool KeyedStore::StoreExists(int ch, const std::string& key, Site where) {
    Caller site(*engine_, where);
    std::string value;
    auto result = engine_->StoreGet(ch, key, 0, value);
    site.Settle();
    return result;
}
// A mark is stored as a put with an empty value; there is no separate engine call for it.
void KeyedStore::StoreMark(int ch, const std::string& key, Site where) {
    Caller site(*engine_, where);
    engine_->StorePut(ch, key, std::string());
    site.Settle();
}
// Steps like StoreNext, but with a value limit of 0 and a scratch string, for callers that want
// the key alone.
bool KeyedStore::StoreNextKey(int ch, int keyMax, std::string& key, Site where) {
    Caller site(*engine_, where);
    std::string value;
    auto result = engine_->StoreNext(ch, keyMax, key, 0, value);
    site.Settle();
    return result;
}
bool KeyedStore::StorePrevKey(int ch, int keyMax, std::string& key, Site where) {
    Caller site(*engine_, where);
    std::string value;
    auto result = engine_->StorePrev(ch, keyMax, key, 0, value);
    site.Settle();
    return result;
}

void KeyedStore::StoreOpenHere(int ch, int newCh, Site where) {
    Caller site(*engine_, where);
    engine_->StoreOpenHere(ch, newCh);
    site.Settle();
}
void KeyedStore::StoreDupChannel(int ch, int newCh, Site where) {
    Caller site(*engine_, where);
    engine_->StoreDupChannel(ch, newCh);
    site.Settle();
}
void KeyedStore::StoreOpenLevel(int ch, const std::string& key, int newCh, Site where) {
    Caller site(*engine_, where);
    engine_->StoreOpenLevel(ch, key, newCh);
    site.Settle();
}
void KeyedStore::StoreCreateLevel(int ch, const std::string& key, int newCh, Site where) {
    Caller site(*engine_, where);
    // The key may end with the level marker already; a last component whose
    // last byte is zero (a record key such as (0x81 0x00)) does not.
    std::size_t at = 0;
    while (at < key.size() && key[at] != '\0') at += 1 + static_cast<unsigned char>(key[at]);
    std::string levelKey = key;
    // ">=" because a length byte that promises more than the key holds carries the position past
    // the end. An empty key also gets a marker here and so becomes a lone zero byte, which is not
    // a well-formed key.
    if (at >= key.size()) levelKey.push_back('\0');
    // The put must come first: StoreOpenHere takes no key and works from where channel ch stands
    // after it.
    engine_->StorePut(ch, levelKey, std::string());
    engine_->StoreOpenHere(ch, newCh);
    site.Settle();
}
bool KeyedStore::StoreNextOpen(int ch, int keyMax, std::string& key, int newCh, Site where) {
    Caller site(*engine_, where);
    auto result = engine_->StoreNextOpen(ch, keyMax, key, newCh);
    site.Settle();
    return result;
}

void KeyedStore::StoreFlushAll(Site where) {
    Caller site(*engine_, where);
    engine_->StoreFlushAll();
    site.Settle();
}
void KeyedStore::StoreIdleFlush(bool& keyWaiting, Site where) {
    Caller site(*engine_, where);
    engine_->StoreIdleFlush(keyWaiting);
    site.Settle();
}

// Replaces any earlier predicate. The engine keeps it, so whatever it captures by reference must
// outlive the store or the next call of this method.
void KeyedStore::SetCacheOnlyKeys(std::function<bool(std::string_view key)> cacheOnly) {
    engine_->cacheOnly = std::move(cacheOnly);
}
bool KeyedStore::StoreWritesLost() const {
    // Both are asked at the time of the call: the engine's flag, and the cache for blocks it still
    // has to write.
    return engine_->writesLost || engine_->cache().HasUnwritten();
}

bool KeyedStore::StoreRolledBack() const {
    return engine_->rolledBack;
}

// One code for the whole engine, not one per channel; StoreFileStatus is the per-channel
// counterpart. These plain queries build no Caller, so they leave the recorded call site alone.
std::uint8_t KeyedStore::StoreErrorCode() const {
    return engine_->storeError;
}
void KeyedStore::SetStoreErrorCode(std::uint8_t code) {
    engine_->storeError = code;
}
EntryKind KeyedStore::CurrentKind(int ch) const {
    return engine_->CurrentKind(ch);
}
bool KeyedStore::ChannelOpen(int ch) const {
    return engine_->ChannelOpen(ch);
}
FileStatus KeyedStore::StoreFileStatus(int ch) const {
    return engine_->FileStatusOf(ch);
}

void KeyedStore::ChannelsReset(Site where) {
    Caller site(*engine_, where);
    engine_->ChannelsReset();
    site.Settle();
}
void KeyedStore::ChannelAlloc(int& ch, Site where) {
    Caller site(*engine_, where);
    engine_->ChannelAlloc(ch);
}
void KeyedStore::ChannelFree(int ch, Site where) {
    Caller site(*engine_, where);
    engine_->ChannelFree(ch);
    site.Settle();
}

namespace {
// Gives an allocated number back unless the operation on it completed.
struct NumberGuard {
    StoreEngine& engine;
    int ch;
    // Stays false until the operation has returned, so an exception on the way gives the number
    // back.
    bool keep = false;
    ~NumberGuard() {
        if (!keep) engine.ChannelFree(ch);
    }
};
}  // namespace

void KeyedStore::OpenHereNew(int ch, int& newCh, Site where) {
    Caller site(*engine_, where);
    // Allocation comes before the guard, so a failed allocation has nothing to give back. ch is
    // passed by value, so the caller may use one variable for both arguments: the old number is
    // still in ch after newCh is overwritten.
    engine_->ChannelAlloc(newCh);
    NumberGuard g{*engine_, newCh};
    engine_->StoreOpenHere(ch, newCh);
    // Set before Settle, so only the engine's operation decides whether the number is kept. After
    // a failure newCh still holds the number although it has been given back, and the caller must
    // not use it.
    g.keep = true;
    site.Settle();
}
void KeyedStore::OpenLevelNew(int ch, const std::string& key, int& newCh, Site where) {
    Caller site(*engine_, where);
    engine_->ChannelAlloc(newCh);
    NumberGuard g{*engine_, newCh};
    engine_->StoreOpenLevel(ch, key, newCh);
    g.keep = true;
    site.Settle();
}
void KeyedStore::CreateLevelNew(int ch, const std::string& key, int& newCh, Site where) {
    Caller site(*engine_, where);
    engine_->ChannelAlloc(newCh);
    NumberGuard g{*engine_, newCh};
    // Goes through the public method to share its handling of the level marker. That nests a
    // second Caller with the same call site inside this one.
    StoreCreateLevel(ch, key, newCh, where);
    g.keep = true;
    site.Settle();
}
void KeyedStore::DupChannelNew(int ch, int& newCh, Site where) {
    Caller site(*engine_, where);
    engine_->ChannelAlloc(newCh);
    NumberGuard g{*engine_, newCh};
    engine_->StoreDupChannel(ch, newCh);
    g.keep = true;
    site.Settle();
}
void KeyedStore::CloseChannel(int ch, Site where) {
    Caller site(*engine_, where);
    // Closed first, while the number is still ours; once freed it may be handed out again. If
    // closing throws, the number stays allocated.
    engine_->StoreClose(ch);
    engine_->ChannelFree(ch);
    site.Settle();
}
int KeyedStore::ChannelsInUse() const {
    return engine_->inUse;
}
int KeyedStore::ChannelPeak() const {
    return engine_->peak;
}

// Counted over the whole engine, so a change made through one channel shows to users of the
// others.
std::uint64_t KeyedStore::StoreChangeCount() const {
    return engine_->changes;
}

// Gives raw access by block together with StoreReadBlock. Unlike the plain queries above, both
// record their call site.
std::uint32_t KeyedStore::StoreBlockCount(int ch, Site where) {
    Caller site(*engine_, where);
    auto result = engine_->BlockCountOf(ch);
    site.Settle();
    return result;
}
bool KeyedStore::StoreReadBlock(int ch, std::uint32_t n, std::uint8_t* out, Site where) {
    Caller site(*engine_, where);
    auto result = engine_->ReadBlockOf(ch, n, out);
    site.Settle();
    return result;
}

}  // namespace vellumar
