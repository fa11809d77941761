// Field catalogue: names, type texts, definitions and their keys.
#include "fields/field_catalogue.h"

#include <algorithm>

#include "store/channel_guard.h"

namespace vellumar {

namespace {

// Field keys are one-component identifiers of at most 9 bytes (component
// length byte included), so that the key string stays within 10 bytes.
constexpr int MaxFieldIdentifier = static_cast<int>(MaxFieldKeySize) - 1;

std::string DirectoryKey() {
    return Key().add(FieldCatKey::Catalogue).add(FieldCatKey::Directory).bytes();
}

// A plain range test, so the result does not depend on the locale and a char with a negative value
// is simply not a capital.
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

}  // namespace

// Whatever is neither of text nor of date kind gets 15, a type number outside the known range
// included.
int DefaultWidth(int fieldType) {
    if (TextKindTypes.contains(fieldType)) return 50;
    if (DateKindTypes.contains(fieldType)) return 10;
    return 15;
}

// The range test comes first, so an unknown type gives an empty text instead of falling through to
// "Number". The views refer to string literals and stay valid.
std::string_view TypeColumnText(int fieldType) {
    if (fieldType < FirstFieldType || fieldType > LastFieldType) return {};
    if (TextKindTypes.contains(fieldType)) return "Text";
    if (DateKindTypes.contains(fieldType)) return "Date";
    if (fieldType == CalculationField || fieldType == SummaryField) return "=";
    return "Number";
}

std::string_view FamilyText(int fieldType) {
    if (LinkedTypes.contains(fieldType)) return "Linked from";
    if (CopiedTypes.contains(fieldType)) return "Copied from";
    return {};
}

// Gives the form in which names are compared: capitals and digits, with each run of other
// characters turned into one blank and none at either end. " Unit-price  (net)" becomes "UNIT
// PRICE NET". Letters outside a to z count as blanks, and a name made up of punctuation alone
// becomes empty, so two such names compare equal.
std::string NormalizeFieldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        char mapped = ' ';
        if (c >= 'a' && c <= 'z') {
            mapped = static_cast<char>(c - 'a' + 'A');
        } else if (IsUpper(c) || (c >= '0' && c <= '9')) {
            mapped = c;
        }
        // A blank that would start the text or follow another blank is dropped.
        if (mapped == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += mapped;
    }
    // Removing one blank is enough, because the loop never lets two stand together.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A key carries two nested length bytes: the first counts everything after itself, the second the
// identifier alone. An identifier of one byte gives 3 bytes in all, starting 2, 1. The size test
// comes first, so both bytes can be read and an empty identifier is refused.
bool IsFieldKey(std::string_view fieldKey) {
    if (fieldKey.size() < 3 || fieldKey.size() > MaxFieldKeySize) return false;
    const auto outer = static_cast<unsigned char>(fieldKey[0]);
    const auto inner = static_cast<unsigned char>(fieldKey[1]);
    return outer == fieldKey.size() - 1 && inner == fieldKey.size() - 2;
}

// The component already starts with its own length byte, and this puts the outer one before it.
// The size is not tested here; callers keep to MaxFieldIdentifier or pass a component taken from a
// checked key.
FieldKey FieldKeyFromComponent(std::string_view component) {
    FieldKey key;
    key += static_cast<char>(component.size());
    key.append(component);
    return key;
}

// Drops the outer length byte, which leaves the component as the directory stores it. The key must
// not be empty, since substr(1) throws on an empty view.
std::string FieldKeyPath(std::string_view fieldKey) {
    return std::string(fieldKey.substr(1));
}

std::string SummarySpec::Encode() const {
    std::string out;
    out += static_cast<char>(kind);
    out += field;
    return out;
}

// The size test protects the reading of the kind byte and the cut after it; IsFieldKey then judges
// the rest. A result says that the bytes are well formed, not that the field still exists.
std::optional<SummarySpec> SummarySpec::Decode(std::string_view bytes) {
    if (bytes.size() < 2) return std::nullopt;
    const auto kind = static_cast<unsigned char>(bytes[0]);
    if (kind < 1 || kind > 3 || !IsFieldKey(bytes.substr(1))) return std::nullopt;
    return SummarySpec{static_cast<SummaryKind>(kind), std::string(bytes.substr(1))};
}

// Three bytes, the position with its low byte first: descending at position 300 is stored as 1,
// 44, 1, since 300 = 1 * 256 + 44.
std::string SortSpec::Encode() const {
    std::string out;
    out += static_cast<char>(descending ? 1 : 0);
    out += static_cast<char>(position & 0xFF);
    out += static_cast<char>(position >> 8);
    return out;
}

std::optional<SortSpec> SortSpec::Decode(std::string_view bytes) {
    if (bytes.size() != 3) return std::nullopt;
    SortSpec sortSpec;
    sortSpec.descending = bytes[0] != 0;
    // Without the unsigned casts a low byte of 200 would be extended as a negative number and set
    // all the high bits of the position.
    sortSpec.position = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[1]) |
                                               static_cast<unsigned char>(bytes[2]) << 8);
    return sortSpec;
}

FieldCatalogue::FieldCatalogue(KeyedStore& store, StoreEvents& events, int database)
    : store_(store), events_(events), database_(database) {}

std::string FieldCatalogue::DefinitionPath(std::string_view fieldKey, std::uint8_t item) const {
    return Key(DirectoryKey()).append(FieldKeyPath(fieldKey)).add(item).bytes();
}

// Reads through a channel opened on the field's own level, so the keys are single items. Name and
// type are required, and a field lacking either is reported and refused; the other items may be
// absent and then keep their defaults.
bool FieldCatalogue::ReadCurrent(int fieldCh, const std::string& component, FieldDefinition& out) {
    // The caller may reuse one object for many fields, so it is reset first; otherwise a field
    // without a formula or sort entry would show the previous field's.
    out = FieldDefinition{};
    out.key = FieldKeyFromComponent(component);
    std::string value;
    const bool hasName =
        store_.StoreGet(fieldCh, Key().add(FieldDefKey::Name), MaxValueLength, out.name);
    // An empty type value counts as missing, because its first byte is read below.
    const bool hasType =
        store_.StoreGet(fieldCh, Key().add(FieldDefKey::Type), MaxValueLength, value) &&
        !value.empty();
    if (!hasName || !hasType) {
        events_.errorInFileAt(SourceLocation::current());
        return false;
    }
    out.type = static_cast<unsigned char>(value[0]);
    store_.StoreGet(fieldCh, Key().add(FieldDefKey::Formula), MaxValueLength, out.formula);
    store_.StoreGet(fieldCh, Key().add(FieldDefKey::Code), MaxValueLength, out.code);
    if (store_.StoreGet(fieldCh, Key().add(FieldDefKey::SortSpec), MaxValueLength, value)) {
        // A value of the wrong length decodes to nothing, so the field is then read as having no
        // sort entry.
        out.sort = SortSpec::Decode(value);
    }
    if (store_.StoreGet(fieldCh, Key().add(FieldDefKey::ValidationFlags), MaxValueLength, value) &&
        !value.empty()) {
        out.validation = static_cast<std::uint8_t>(value[0]);
    }
    return true;
}

void FieldCatalogue::ForFields(int channel,
                               const std::function<bool(const FieldDefinition&)>& visit) {
    ChannelGuard dir(store_);
    ChannelGuard field(store_);
    store_.StoreOpenLevel(channel, DirectoryKey(), dir);
    store_.StoreSeekFirst(dir);
    std::string component;
    FieldDefinition def;
    while (store_.StoreNextKey(dir, MaxKeyLength, component)) {
        // Entries that are not levels, or whose component is too long for a field key, are passed
        // over without a report.
        if (store_.CurrentKind(dir) != EntryKind::Level || component.size() > MaxFieldIdentifier) {
            continue;
        }
        store_.StoreOpenHere(dir, field);
        const bool ok = ReadCurrent(field, component, def);
        // The channel is closed before the visitor runs and opened again for the next field. A
        // field that could not be read is skipped and the walk goes on; a visitor returning false
        // ends it.
        field.close();
        if (ok && !visit(def)) return;
    }
}

void FieldCatalogue::EachField(const FieldVisitor& visit) {
    ForFields(database_, [&](const FieldDefinition& def) {
        visit(def);
        return true;
    });
}

// Compares normalized names, so "Unit price" is taken when "UNIT-PRICE" exists. No field is left
// out of the comparison: a field's own present name counts as taken too.
bool FieldCatalogue::FieldNameTaken(std::string_view candidate) {
    const std::string wanted = NormalizeFieldName(candidate);
    bool taken = false;
    ForFields(database_, [&](const FieldDefinition& def) {
        taken = NormalizeFieldName(def.name) == wanted;
        return !taken;
    });
    return taken;
}

std::optional<FieldKey> FieldCatalogue::FindFieldByName(int channel, std::string_view typedName,
                                                        std::string_view owner) {
    const std::string wanted = NormalizeFieldName(typedName);
    std::optional<FieldKey> found;
    ForFields(channel, [&](const FieldDefinition& def) {
        // A field whose name fits but whose type may not be used does not end the search, so a
        // later field with the same normalized name can still be found.
        if (NormalizeFieldName(def.name) != wanted) return true;
        // Keys compare byte by byte, length first, so shorter keys come earlier. The comparison is
        // strict, which shuts out the owner itself. In another database the owner's key has no
        // place in the order, so every field there counts as earlier.
        const bool earlier = std::string_view(def.key) < owner || channel != database_;
        if (FormulaOperandTypes.contains(def.type) ||
            (EarlierOperandTypes.contains(def.type) && earlier)) {
            found = def.key;
            return false;
        }
        return true;
    });
    return found;
}

FieldKey FieldCatalogue::NextFieldKey() {
    ChannelGuard catalogue(store_);
    store_.StoreOpenLevel(database_, Key().add(FieldCatKey::Catalogue), catalogue);
    // The limit passed on keeps the new component short enough for its key to fit MaxFieldKeySize.
    return FieldKeyFromComponent(NextSerial(store_, events_, catalogue, MaxFieldIdentifier));
}

std::optional<FieldDefinition> FieldCatalogue::ReadField(std::string_view fieldKey) {
    if (!IsFieldKey(fieldKey)) return std::nullopt;
    ChannelGuard dir(store_);
    ChannelGuard field(store_);
    store_.StoreOpenLevel(database_, DirectoryKey(), dir);
    const std::string component = FieldKeyPath(fieldKey);
    std::string unused;
    // Asks for no bytes of the value: the call is there to place the channel on the entry, which
    // CurrentKind and then StoreOpenHere work on. No other read on this channel may come between
    // them.
    if (!store_.StoreGet(dir, component, 0, unused) ||
        store_.CurrentKind(dir) != EntryKind::Level) {
        return std::nullopt;
    }
    store_.StoreOpenHere(dir, field);
    FieldDefinition def;
    if (!ReadCurrent(field, component, def)) return std::nullopt;
    return def;
}

// Looks for the directory entry alone, so a field with a missing name or type still exists here
// although ReadField refuses it.
bool FieldCatalogue::FieldExists(std::string_view fieldKey) {
    if (!IsFieldKey(fieldKey)) return false;
    ChannelGuard dir(store_);
    store_.StoreOpenLevel(database_, DirectoryKey(), dir);
    return store_.StoreExists(dir, FieldKeyPath(fieldKey));
}

// A malformed key, an absent field and an unreadable one all give the same substitute text, so
// callers can show the result directly.
std::string FieldCatalogue::FieldName(std::string_view fieldKey) {
    std::optional<FieldDefinition> def = ReadField(fieldKey);
    return def ? def->name : std::string(DeletedFieldName);
}

int FieldCatalogue::FieldType(std::string_view fieldKey) {
    std::optional<FieldDefinition> def = ReadField(fieldKey);
    return def ? def->type : 0;
}

// Trailing blanks are removed before the length is tested, so they do not count towards the limit;
// leading ones are kept. Whether another field has the name is not tested here, as that is
// FieldNameTaken's work.
FieldKey FieldCatalogue::CreateField(std::string_view name, int type) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || name.size() > MaxFieldNameLength || type < FirstFieldType ||
        type > LastFieldType) {
        events_.internalError(0x3101);
    }
    const FieldKey key = NextFieldKey();
    // Name and type are both written because ReadCurrent refuses a field that lacks either.
    store_.StorePut(database_, DefinitionPath(key, FieldDefKey::Name), std::string(name));
    store_.StorePut(database_, DefinitionPath(key, FieldDefKey::Type),
                    std::string(1, static_cast<char>(type)));
    store_.StorePut(database_, Key().add(FieldCatKey::Indexes).append(FieldKeyPath(key)).level(),
                    {});
    return key;
}

void FieldCatalogue::SetFormula(std::string_view fieldKey, std::string_view text,
                                std::string_view code) {
    // Both sizes are tested before either item is written, so that text and code are judged
    // together.
    if (text.size() > kFormulaTextCapacity || code.size() > kFormulaCodeCapacity) {
        events_.internalError(0x3102);
    }
    if (text.empty()) {
        // An empty text removes the formula entry, while the code entry is written in either case,
        // even when empty.
        store_.StoreDelete(database_, DefinitionPath(fieldKey, FieldDefKey::Formula));
    } else {
        store_.StorePut(database_, DefinitionPath(fieldKey, FieldDefKey::Formula),
                        std::string(text));
    }
    store_.StorePut(database_, DefinitionPath(fieldKey, FieldDefKey::Code), std::string(code));
}

void FieldCatalogue::SetSummarySpec(std::string_view fieldKey, const SummarySpec& summary) {
    // Shares the item that SetFormula uses for text, so the formula read back for a summary field
    // holds encoded bytes and has to go through SummarySpec::Decode.
    store_.StorePut(database_, DefinitionPath(fieldKey, FieldDefKey::Formula), summary.Encode());
}

std::string FieldCatalogue::SummaryDescription(const SummarySpec& summary) {
    std::string text;
    switch (summary.kind) {
        case SummaryKind::Total:
            text = "Total of ";
            break;
        case SummaryKind::Average:
            text = "Average of ";
            break;
        case SummaryKind::Count:
            text = "Count of ";
            break;
    }
    // If the summarized field is gone, FieldName supplies its substitute, so the description still
    // reads as a whole.
    return text + FieldName(summary.field);
}

std::optional<std::string> CatalogueFormulaNames::FindFieldByName(std::string_view name,
                                                                  std::string_view owner) const {
    // The lookup runs on this object's own channel, so names can be resolved in a database other
    // than the catalogue's, where the rule about earlier fields does not apply.
    return catalogue_.FindFieldByName(channel_, name, owner);
}

std::optional<std::string> ChannelRecord::FieldValue(std::string_view fieldKey,
                                                     std::size_t capacity) const {
    if (!IsFieldKey(fieldKey)) return std::nullopt;
    std::string value;
    // The smaller value is chosen before narrowing to int, so a very large capacity cannot turn
    // negative.
    const int max = static_cast<int>(std::min<std::size_t>(capacity, MaxValueLength));
    if (!store_.StoreGet(channel_, FieldKeyPath(fieldKey), max, value)) return std::nullopt;
    // An entry that is a level gives an empty text rather than no value, so callers can tell it
    // from a field that is absent. The kind is that of the entry just read, so this has to follow
    // the read directly.
    if (store_.CurrentKind(channel_) == EntryKind::Level) return std::string();
    return value;
}

}  // namespace vellumar
