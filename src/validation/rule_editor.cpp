/*
 * Lets the user view and edit a field's validation rules in a side panel, and pick a value for a
 * record from the field's list. ValidationMenu changes one rule at a time and keeps four things in
 * step: the flag byte, the rule data under the field definition, the catalogue lists of ruled
 * fields, and the records' invalid marks, cleared through the checker. EditList and EditRange
 * change the rule data and report through changed_, so an edit that leaves the flags alone still
 * counts. PickFromValidationList shows the same panel read-only, and ValidationCommand stores the
 * picked text in the record.
 */
#include "validation/rule_editor.h"

#include "platform/keys.h"
#include "store/channel_guard.h"
#include "store/index_terms.h"
#include "validation/date_check.h"

namespace vellumar {

namespace {

// AddListItem and the modify branch of EditList must pass the same capacity: the normalised code
// is the item's key, so a different cut would give one text two keys.
constexpr std::size_t ListCodeCapacity = 40;
constexpr int ItemLength = 30;
constexpr int LimitLength = 24;
constexpr std::size_t FieldNameShown = 24;

constexpr int PanelLeft = 43;
constexpr int PanelRight = 79;
constexpr int FrameColumn = 42;
constexpr int TextColumn = 46;
constexpr int MarkerColumn = 44;
constexpr int LimitColumn = 56;
constexpr int ListBottom = 21;
constexpr std::uint8_t WorkAttr = Screen::WorkAttr;
constexpr std::uint8_t FrameAttr = Screen::FrameAttr;
constexpr char DoubleBar = '\xBA';  // '║'
constexpr char RuleBar = '\xC4';    // '─'

constexpr const char* CreatePrompt =
    "Type a new item, then press \x11\xC4\xC4\xD9.  To stop creating items, press Esc.";
constexpr const char* ModifyPrompt =
    "Modify this item, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr const char* RemoveOnePrompt =
    "To confirm the removal of this item, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr const char* RemoveAllPrompt =
    "To remove the entire list, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr const char* RemoveAllAgainPrompt =
    "To confirm removal of the ENTIRE list, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr const char* SelectPrompt =
    "To select an item from the list, press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
constexpr const char* ReturnPrompt = "To return from validation, press Esc.";
constexpr const char* DateMessage = "Dates should look like 12/25/85 or 12/25/1985.";
constexpr const char* RangeOrderMessage =
    "The maximum value must be greater than the minimum value.";

// Rule words of row 4 with their columns, in flag order of the panel.
struct RuleWord {
    // The column is an absolute screen column. ShowValidationPanel subtracts TextColumn to place
    // the word in its string, while PickFromValidationList uses it as it stands to highlight the
    // word.
    std::uint8_t bit;
    int column;
    const char* word;
};
// Keep the columns rising and each word clear of the next. ShowValidationPanel pads its string up
// to each column with resize, which would cut off text already written if a column lay further
// left.
constexpr RuleWord RuleWords[] = {
    {ValidateList, 46, "List"},
    {ValidateRange, 52, "Range"},
    {ValidateUnique, 59, "Unique"},
    {ValidateMustEnter, 67, "Must Enter"},
};

// Text of spaces only, or empty text, has no last non-blank character, so the erase starts at 0
// and the result is empty.
std::string TrimRight(std::string text) {
    const std::size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

Key FieldDefinitionKey(const FieldKey& field) {
    return Key()
        .add(FieldCatKey::Catalogue)
        .add(FieldCatKey::Directory)
        .append(FieldKeyPath(field));
}

// False for a missing key, for a key that holds a plain value and for a level without entries, so
// callers that must tell a missing level from an empty one need their own test.
bool LevelHasEntries(KeyedStore& store, int db, const std::string& level) {
    std::string unused;
    if (!store.StoreGet(db, level, 0, unused) || store.CurrentKind(db) != EntryKind::Level) {
        return false;
    }
    ChannelGuard ch(store);
    store.StoreOpenHere(db, ch);
    std::string key;
    return store.StoreNextKey(ch, MaxKeyLength, key);
}

// The list items of a field's (9) level, open on a channel, for a selection
// list. An item is the entry's key; "" stands before the first item and
// "\xFF" (no component starts with that length byte) after the last.
class ListItemsProvider : public ItemProvider {
  public:
    // Only the channel number is kept. The caller owns the channel and must have it open on the
    // list level whenever a list operation runs.
    ListItemsProvider(KeyedStore& store, int channel,
                      std::function<std::string(std::string)> codeText)
        : store_(store), ch_(channel), codeText_(std::move(codeText)) {}

    // What a row shows: the typed text, or the code as text when it is empty.
    std::string Shown(const std::string& key, const std::string& typed) const {
        // The key's first byte is its length, so it is dropped before the code is turned into
        // text. The key must not be empty here.
        return typed.empty() ? codeText_(key.substr(1)) : typed;
    }

    bool Provide(ListOp op, std::string& item, std::string& text) override {
        std::string key, value;
        switch (op) {
            case ListOp::BeforeFirst:
                item.clear();
                return true;
            case ListOp::AfterLast:
                item = AfterLast;
                return true;
            // Reads the entry before the item: StoreGet places the channel on the item and
            // StorePrev steps back from it. When nothing precedes, the item becomes the ""
            // sentinel, so a following Next starts at the first entry.
            case ListOp::Previous:
                if (item.empty()) return false;
                if (item == AfterLast) {
                    store_.StoreSeekLast(ch_);
                } else {
                    store_.StoreGet(ch_, item, 0, value);
                }
                if (store_.StorePrev(ch_, MaxKeyLength, key, MaxValueLength, value)) {
                    item = key;
                    text = Shown(key, value);
                    return true;
                }
                item.clear();
                return false;
            // The mirror of Previous, except that at the end of the list the item is left as it
            // was instead of moving to the sentinel after the last entry.
            case ListOp::Next:
                if (item == AfterLast) return false;
                if (item.empty()) {
                    store_.StoreSeekFirst(ch_);
                } else {
                    store_.StoreGet(ch_, item, 0, value);
                }
                if (store_.StoreNext(ch_, MaxKeyLength, key, MaxValueLength, value)) {
                    item = key;
                    text = Shown(key, value);
                    return true;
                }
                return false;
            case ListOp::Exists:
                if (item.empty() || item == AfterLast) return false;
                if (!store_.StoreGet(ch_, item, MaxValueLength, value)) return false;
                text = Shown(item, value);
                return true;
            // Only the first character of the text counts, and a jump changes the item but does
            // not fill in its text.
            case ListOp::Jump:
                return Jump(item, text.empty() ? '\0' : Upper(text[0]));
        }
        return false;
    }

  private:
    static inline const std::string AfterLast = std::string(1, '\xFF');

    // Finds the next item whose shown text starts with the letter, ignoring ASCII case. Pass 0
    // runs from the item to the end, pass 1 from the first entry back to the item. With Ash, Asp
    // and Birch in that order and Asp current, "a" passes Birch, wraps and stops at Ash. When no
    // other item matches, the item is unchanged and the result is false.
    bool Jump(std::string& item, char letter) {
        std::string key, value;
        if (item.empty() || item == AfterLast) return false;
        store_.StoreGet(ch_, item, 0, value);
        for (int pass = 0; pass < 2; ++pass) {
            while (store_.StoreNext(ch_, MaxKeyLength, key, MaxValueLength, value)) {
                if (pass == 1 && key == item) return false;
                const std::string shown = Shown(key, value);
                if (!shown.empty() && Upper(shown[0]) == letter) {
                    item = key;
                    return true;
                }
            }
            store_.StoreSeekFirst(ch_);
        }
        return false;
    }

    KeyedStore& store_;
    int ch_;
    std::function<std::string(std::string)> codeText_;
};

}  // namespace

ValidationRules::ValidationRules(KeyedStore& store, StoreEvents& events, Screen& screen,
                                 KeyReader& keys, Menus& menus, ValidationChecker& checker,
                                 int database)
    : store_(store),
      events_(events),
      screen_(screen),
      keys_(keys),
      menus_(menus),
      checker_(checker),
      list_(screen, keys),
      db_(database) {}

std::string ValidationRules::Def(const FieldKey& field, std::uint8_t item) const {
    return FieldDefinitionKey(field).add(item).bytes();
}

// A field without a stored type is reported as a file error, yet the call returns 0 and callers
// carry on with that type. The cast to unsigned keeps type bytes above 127 from turning negative.
int ValidationRules::FieldTypeOf(const FieldKey& field) {
    std::string type;
    if (!store_.StoreGet(db_, Def(field, FieldDefKey::Type), 1, type) || type.empty()) {
        events_.errorInFileAt(SourceLocation::current());
        return 0;
    }
    return static_cast<std::uint8_t>(type[0]);
}

// No entry means no rules. StoreFlags keeps to this by deleting the entry instead of storing a
// zero byte.
std::uint8_t ValidationRules::Flags(const FieldKey& field) {
    std::string flags;
    if (!store_.StoreGet(db_, Def(field, FieldDefKey::ValidationFlags), 1, flags) ||
        flags.empty()) {
        return 0;
    }
    return static_cast<std::uint8_t>(flags[0]);
}

void ValidationRules::StoreFlags(const FieldKey& field, std::uint8_t flags) {
    const std::string key = Def(field, FieldDefKey::ValidationFlags);
    if (flags == 0) {
        store_.StoreDelete(db_, key);
    } else {
        store_.StorePut(db_, key, std::string(1, static_cast<char>(flags)));
    }
}

// The normalised code is the key and the typed text the value, so two spellings with the same code
// share one item and the later spelling replaces the earlier. Text that normalises to nothing is
// not stored and gives false.
bool ValidationRules::AddListItem(const FieldKey& field, const std::string& typed) {
    const std::string code = NormaliseValue(FieldTypeOf(field), typed, ListCodeCapacity);
    if (code.empty()) return false;
    store_.StorePut(db_, Key(Def(field, FieldDefKey::ValidationList)).add(code), typed);
    return true;
}

// Gives the items in key order with the length byte taken off each code. A missing list and an
// empty one both give an empty vector.
std::vector<ListItem> ValidationRules::ListItems(const FieldKey& field) {
    std::vector<ListItem> items;
    const std::string level = Def(field, FieldDefKey::ValidationList);
    std::string unused;
    if (!store_.StoreGet(db_, level, 0, unused) || store_.CurrentKind(db_) != EntryKind::Level) {
        return items;
    }
    ChannelGuard ch(store_);
    store_.StoreOpenHere(db_, ch);
    std::string key, typed;
    while (store_.StoreNext(ch, MaxKeyLength, key, MaxValueLength, typed)) {
        items.push_back(ListItem{key.substr(1), typed});
    }
    return items;
}

bool ValidationRules::ListEmpty(const FieldKey& field) {
    return !LevelHasEntries(store_, db_, Def(field, FieldDefKey::ValidationList));
}

// Each limit has two entries: its index term at 1 (smallest) or 2 (largest), and the typed text
// two higher. For the largest limit the term goes to entry 2 and the text to entry 4. Only the
// first term of the typed text is used. The result tells whether the term changed, so retyping a
// limit in another spelling updates the shown text but gives false.
bool ValidationRules::SetRangeLimit(const FieldKey& field, int which, const std::string& typed) {
    const Key limits(Def(field, FieldDefKey::RangeLimits));
    const std::string termKey = Key(limits).add(which).bytes();
    const std::string typedKey = Key(limits).add(which + 2).bytes();
    std::string before;
    const bool had = store_.StoreGet(db_, termKey, MaxValueLength, before);
    TermReader reader;
    reader.StartTerms(FieldTypeOf(field), typed);
    if (reader.NextTerm()) {
        store_.StorePut(db_, termKey, reader.term());
        store_.StorePut(db_, typedKey, typed);
        return !had || before != reader.term();
    }
    // Text without a term removes the limit. The emptiness test has to follow both deletions, so
    // that the level goes only when the other limit is absent too.
    store_.StoreDelete(db_, termKey);
    store_.StoreDelete(db_, typedKey);
    if (!LevelHasEntries(store_, db_, limits)) store_.StoreDelete(db_, limits);
    return had;
}

// Turns a stored term back into readable text for places where no typed text was kept. Types that
// are neither numbers nor dates show the term itself.
std::string ValidationRules::TermText(const FieldKey& field, const std::string& term) {
    const int type = FieldTypeOf(field);
    if (IndexNumberTypes.contains(type)) return TermToNumberText(term);
    if (DateTypes.contains(type)) return TermToDateText(term);
    return term;
}

void ValidationRules::SetCatalogueEntry(std::uint8_t list, const FieldKey& field, bool present) {
    const Key level = Key().add(FieldCatKey::Catalogue).add(list);
    const std::string entry = Key(level).append(FieldKeyPath(field)).bytes();
    if (present) {
        store_.StoreMark(db_, entry);
        return;
    }
    // After the field's entry is removed, the list level is deleted if that was its last field.
    // The StoreGet comes first because LevelHasEntries is also false for a level that does not
    // exist.
    store_.StoreDelete(db_, entry);
    std::string unused;
    if (store_.StoreGet(db_, level, 0, unused) && !LevelHasEntries(store_, db_, level)) {
        store_.StoreDelete(db_, level);
    }
}

// The range block fills rows 7 to 9, so with a Range rule the list starts at row 11 and has 11
// rows down to ListBottom. Without one it starts at row 8 and has 14.
int ValidationRules::ListTop(std::uint8_t flags) const {
    return (flags & ValidateRange) ? 11 : 8;
}

// Draws what ShowValidationPanel leaves alone: that method repaints from row 4 and from the column
// right of the bar, so the bar and the heading survive each refresh.
void ValidationRules::DrawValidationFrame() {
    screen_.ScrollUp(0, Screen::WindowFirstRow, PanelLeft, Screen::WindowLastRow, PanelRight,
                     WorkAttr);
    for (int row = Screen::WindowFirstRow; row <= Screen::WindowLastRow; ++row) {
        screen_.PutText(FrameAttr, row, FrameColumn, std::string(1, DoubleBar));
    }
    screen_.PutText(FrameAttr, 3, TextColumn, "Validation Type: ");
}

// Repaints the panel from the stored rules, not from a caller's copy, so flags must be stored
// before this is called. Returns the flags it read.
std::uint8_t ValidationRules::ShowValidationPanel(const FieldKey& field) {
    const std::uint8_t flags = Flags(field);
    screen_.ScrollUp(0, 4, PanelLeft, Screen::WindowLastRow, PanelRight, WorkAttr);

    std::string words;
    for (const RuleWord& w : RuleWords) {
        const std::string word(w.word);
        words.resize(static_cast<std::size_t>(w.column - TextColumn), ' ');
        words += (flags & w.bit) ? word : std::string(word.size(), ' ');
    }
    words = TrimRight(words);
    screen_.PutText(WorkAttr, 4, TextColumn, words.empty() ? "<none>" : words);
    screen_.PutText(FrameAttr, 6, MarkerColumn, std::string(35, RuleBar));

    if (flags & ValidateRange) {
        const Key limits(Def(field, FieldDefKey::RangeLimits));
        screen_.PutText(WorkAttr, 7, TextColumn, "Smallest:");
        screen_.PutText(WorkAttr, 8, TextColumn, "Largest :");
        for (int which = 1; which <= 2; ++which) {
            std::string typed, term;
            std::string shown = "<none>";
            if (store_.StoreGet(db_, Key(limits).add(which + 2), MaxValueLength, typed)) {
                shown = typed;
            } else if (store_.StoreGet(db_, Key(limits).add(which), MaxValueLength, term)) {
                shown = TermText(field, term);
            }
            screen_.PutText(WorkAttr, 6 + which, LimitColumn,
                            shown.substr(0, static_cast<std::size_t>(LimitLength)));
        }
        screen_.PutText(FrameAttr, 9, MarkerColumn, std::string(35, RuleBar));
    }

    if (flags & ValidateList) {
        int row = ListTop(flags);
        for (const ListItem& item : ListItems(field)) {
            // This is a still picture of the list's start: items that do not fit above ListBottom
            // are left out here, and are reached by scrolling once a list window runs.
            if (row > ListBottom) break;
            const std::string shown = item.typed.empty() ? TermText(field, item.code) : item.typed;
            screen_.PutText(WorkAttr, row, MarkerColumn, "_ ");
            screen_.PutText(WorkAttr, row, TextColumn,
                            shown.substr(0, static_cast<std::size_t>(PanelRight - TextColumn + 1)));
            ++row;
        }
    }
    return flags;
}

// Runs one choice of the menu and returns true when the flags differ from those at entry or when
// an editor set changed_. That member is reset here, so it speaks for this call alone.
bool ValidationRules::ValidationMenu(const FieldKey& field) {
    const std::uint8_t before = ShowValidationPanel(field);
    std::uint8_t flags = before;
    changed_ = false;
    switch (menus_.RunMenu(ValidationMenuNumber)) {
        case 1: {
            flags |= ValidateList;
            // The flag is stored before editing because the panel reads it from the store. It is
            // taken back if EditList returns false, and the marks that rule left on records are
            // cleared with it.
            StoreFlags(field, flags);
            ShowValidationPanel(field);  // List shows while the items are typed
            const bool keep = EditList(field);
            if (!keep) {
                flags &= static_cast<std::uint8_t>(~ValidateList);
                checker_.ClearFieldMarks(field, ValidateList);
                StoreFlags(field, flags);
            }
            // The field is entered in the catalogue of list rules only while the rule is on and
            // has items, so this waits until editing has settled both.
            SetCatalogueEntry(FieldCatKey::ListRuleList, field, keep && !ListEmpty(field));
            break;
        }
        case 2:
            flags |= ValidateRange;
            StoreFlags(field, flags);
            ShowValidationPanel(field);
            if (!EditRange(field)) {
                flags &= static_cast<std::uint8_t>(~ValidateRange);
                StoreFlags(field, flags);
                checker_.ClearFieldMarks(field, ValidateRange);
            }
            break;
        case 3:
            // A toggle. Switching the rule off clears its marks from the records; switching it on
            // tests no existing record here.
            flags ^= ValidateUnique;
            if (!(flags & ValidateUnique)) checker_.ClearFieldMarks(field, ValidateUnique);
            StoreFlags(field, flags);
            break;
        case 4:
            flags ^= ValidateMustEnter;
            if (flags & ValidateMustEnter) {
                SetCatalogueEntry(FieldCatKey::MustEnterList, field, true);
            } else {
                checker_.ClearFieldMarks(field, ValidateMustEnter);
                SetCatalogueEntry(FieldCatKey::MustEnterList, field, false);
            }
            StoreFlags(field, flags);
            break;
        // Switches every rule off and clears all mark bits of the field. The list items and range
        // limits themselves stay stored, so choosing List or Range again brings them back.
        case 5:
            flags = 0;
            StoreFlags(field, 0);
            SetCatalogueEntry(FieldCatKey::ListRuleList, field, false);
            SetCatalogueEntry(FieldCatKey::MustEnterList, field, false);
            checker_.ClearFieldMarks(field, 0xFF);
            break;
        default:
            break;
    }
    ShowValidationPanel(field);
    menus_.ShowMenu(ValidationMenuNumber);
    return flags != before || changed_;
}

bool ValidationRules::DateOk(const FieldKey& field, const std::string& text) {
    return !DateTypes.contains(FieldTypeOf(field)) || DateCheck(text, false);
}

// Repeats until the text is acceptable; a rejected date stays in the text so that it can be
// corrected. Esc and text that is blank after trimming both give false, and the text may have been
// altered even then. The date message is left on screen for the caller to clear.
bool ValidationRules::EditItem(const FieldKey& field, std::string& text, int row) {
    for (;;) {
        if (!menus_.EditLine(ItemLength, text, row, TextColumn, WorkAttr, false)) return false;
        text = TrimRight(text);
        if (text.empty()) return false;
        if (DateOk(field, text)) return true;
        menus_.ShowMessage(DateMessage);
        screen_.Beep();
    }
}

// Adds items until the user cancels or enters a blank line. The list level must already exist, as
// EditList ensures. The window and page belong to the caller, which goes on with them afterwards.
void ValidationRules::CreateItems(const FieldKey& field, ListWindow& window, ListPage& page) {
    ChannelGuard ch(store_);
    store_.StoreOpenLevel(db_, Def(field, FieldDefKey::ValidationList), ch);
    ListItemsProvider provider(store_, ch, [&](std::string code) { return TermText(field, code); });
    for (;;) {
        // Each round runs the list again in this mode before the edit, so the item just stored is
        // taken in and window.current gives the row for the next one.
        list_.RunList(ListMode::LastEmpty, window, page, provider);
        menus_.ShowPrompt(CreatePrompt);
        std::string text;
        const bool typed = EditItem(field, text, window.current);
        menus_.ShowMessage("");
        if (!typed) break;
        AddListItem(field, text);
        changed_ = true;
    }
    menus_.ShowPrompt("");
}

// Returns true only when the user leaves with Esc and at least one item remains. Changes are
// written to the store as they are made, so leaving does not undo them.
bool ValidationRules::EditList(const FieldKey& field) {
    const std::string listKey = Def(field, FieldDefKey::ValidationList);
    // An empty level is created so that there is something to open. If it is still empty at the
    // end it is deleted again, and no empty list stays behind.
    if (!store_.StoreExists(db_, listKey)) store_.StorePut(db_, Key(listKey).level(), {});
    const int top = ListTop(Flags(field));
    ListWindow window{top, ListBottom, MarkerColumn, PanelRight, top - 1, top};
    ListPage page;

    ChannelGuard ch(store_);
    store_.StoreOpenLevel(db_, listKey, ch);
    ListItemsProvider provider(store_, ch, [&](std::string code) { return TermText(field, code); });

    ListMode mode = ListMode::First;
    if (ListEmpty(field)) {
        CreateItems(field, window, page);
        mode = ListMode::Again;
    }
    menus_.ShowMenu(ListMenuNumber);
    bool keep = true;
    for (;;) {
        const int k = list_.RunList(mode, window, page, provider);
        mode = ListMode::Continue;
        if (k == key::Esc) break;
        if (k != key::F2) {
            screen_.Beep();
            continue;
        }
        const int choice = menus_.RunMenu(ListMenuNumber);
        // Modify and Remove need a filled row under the cursor. The test also guards the index
        // into page, which counts from the window's top: with top 11 and the cursor on row 13 the
        // item is page[2].
        const bool onItem = !ListEmpty(field) && window.current >= window.top &&
                            window.current <= window.lastFilled;
        const std::string item =
            onItem ? page[static_cast<std::size_t>(window.current - window.top)] : std::string();
        if (choice == 1) {
            CreateItems(field, window, page);
        } else if (choice == 2 && onItem) {
            std::string typed;
            store_.StoreGet(ch, item, MaxValueLength, typed);
            std::string text = provider.Shown(item, typed);
            menus_.ShowPrompt(ModifyPrompt);
            if (EditItem(field, text, window.current)) {
                const std::string code = NormaliseValue(FieldTypeOf(field), text, ListCodeCapacity);
                // A text without terms cannot be an item: the old one stays.
                if (!code.empty()) {
                    const std::string newKey = Key().add(code).bytes();
                    // The code is the key, so a changed code moves the item: the old entry goes
                    // and a new one is written. If the new code belongs to another item, that item
                    // is replaced and the list becomes one shorter. With an unchanged code only
                    // the typed text is replaced.
                    if (newKey != item) store_.StoreDelete(ch, item);
                    store_.StorePut(ch, newKey, text);
                    changed_ = true;
                }
            }
            menus_.ShowMessage("");
            menus_.ShowPrompt("");
        } else if (choice == 3 && onItem) {
            const int which = menus_.RunMenu(ListRemoveMenuNumber);
            if (which == 1 && menus_.Confirm(RemoveOnePrompt)) {
                store_.StoreDelete(ch, item);
                changed_ = true;
            } else if (which == 2 && menus_.Confirm(RemoveAllPrompt) &&
                       menus_.Confirm(RemoveAllAgainPrompt)) {
                // The channel is open on the level about to be replaced, so it is closed first and
                // then opened on the new empty level. The provider still holds the old channel
                // number, which is why the same guard is used again.
                ch.close();
                store_.StorePut(db_, Key(listKey).level(), {});
                store_.StoreOpenLevel(db_, listKey, ch);
                changed_ = true;
            }
            menus_.ShowPrompt("");
        } else if (choice == 4) {
            // Gives the rule up but keeps the items: only an empty list is deleted below, while
            // the false result makes the caller clear the flag.
            keep = false;
            break;
        }
        menus_.ShowMenu(ListMenuNumber);
        mode = ListMode::Again;
    }
    menus_.ShowPrompt("");
    ch.close();
    if (ListEmpty(field)) {
        store_.StoreDelete(db_, listKey);
        keep = false;
    }
    return keep;
}

// Returns true when the Range rule should stay on. Limits are stored as soon as they are entered,
// so the loop works on the stored state and repaints the panel from it each round.
bool ValidationRules::EditRange(const FieldKey& field) {
    const Key limits(Def(field, FieldDefKey::RangeLimits));
    for (;;) {
        ShowValidationPanel(field);
        const int choice = menus_.RunMenu(RangeMenuNumber);
        if (choice == 1 || choice == 2) {
            std::string text;
            // Starts the edit from the limit's typed text, or from an empty line when there is
            // none. The edit row, 6 + choice, is the row on which the panel shows that limit.
            store_.StoreGet(db_, Key(limits).add(choice + 2), MaxValueLength, text);
            for (;;) {
                if (!menus_.EditLine(LimitLength, text, 6 + choice, LimitColumn, WorkAttr, false))
                    break;
                text = TrimRight(text);
                if (!DateOk(field, text)) {
                    menus_.ShowMessage(DateMessage);
                    continue;
                }
                menus_.ShowMessage("");
                if (SetRangeLimit(field, choice, text)) changed_ = true;
                break;
            }
        } else if (choice == 3) {
            // Switches the rule off without deleting the limits, so they reappear when Range is
            // chosen again.
            return false;
        } else {
            std::string smallest, largest;
            const bool hasSmallest =
                store_.StoreGet(db_, Key(limits).add(1), MaxValueLength, smallest);
            const bool hasLargest =
                store_.StoreGet(db_, Key(limits).add(2), MaxValueLength, largest);
            // Leaving is refused while both limits exist and the largest sorts below the smallest;
            // equal limits pass. The stored terms are compared, not the typed texts. A single
            // limit has nothing to conflict with, and with none the false result switches the rule
            // off.
            if (hasSmallest && hasLargest && CompareComponents(largest, smallest) < 0) {
                menus_.ShowMessage(RangeOrderMessage);
                continue;
            }
            return hasSmallest || hasLargest;
        }
    }
}

// Shows the field's rules over the record screen and gives true with the chosen text. On false the
// text is unchanged. The saved area starts at column 40 so that it covers the bar at column 42 as
// well as the panel.
bool ValidationRules::PickFromValidationList(const std::string& recordKey, const FieldKey& field,
                                             std::string& text) {
    const SavedRect saved = screen_.SaveRect(Screen::WindowFirstRow, 40, Screen::WindowLastRow, 79);
    DrawValidationFrame();
    FieldCatalogue catalogue(store_, events_, db_);
    screen_.PutText(FrameAttr, 2, TextColumn,
                    "Field Name: " + catalogue.FieldName(field).substr(0, FieldNameShown));
    const std::uint8_t flags = ShowValidationPanel(field);
    const std::uint8_t marks = checker_.InvalidBits(recordKey, field);
    const std::uint8_t reverse = screen_.ColourAdapter() ? 48 : 112;
    for (const RuleWord& w : RuleWords) {
        // Marks use the same bits as the rule flags, so one table serves both: the words of the
        // rules that this record's value breaks are highlighted over the panel just drawn.
        if (marks & w.bit) {
            screen_.SetAttributes(reverse, 4, w.column,
                                  static_cast<int>(std::string(w.word).size()));
        }
    }

    bool chosen = false;
    const std::string listKey = Def(field, FieldDefKey::ValidationList);
    // The flag is needed as well as the level, because a list can outlive its rule. Otherwise
    // there is nothing to choose, and the panel stays up until Esc.
    if ((flags & ValidateList) && store_.StoreExists(db_, listKey)) {
        menus_.ShowPrompt(SelectPrompt);
        ChannelGuard ch(store_);
        store_.StoreOpenLevel(db_, listKey, ch);
        ListItemsProvider provider(store_, ch,
                                   [&](std::string code) { return TermText(field, code); });
        const int top = ListTop(flags);
        ListWindow window{top, ListBottom, MarkerColumn, PanelRight, top - 1, top};
        ListPage page;
        ListMode mode = ListMode::First;
        for (;;) {
            const int k = list_.RunList(mode, window, page, provider);
            mode = ListMode::Continue;
            if (k == key::Esc) break;
            if (k == key::Enter || k == key::F10) {
                const std::string item =
                    page[static_cast<std::size_t>(window.current - window.top)];
                std::string typed;
                store_.StoreGet(ch, item, MaxValueLength, typed);
                // The user gets what the row showed: the typed text, or the code as text when none
                // was stored.
                text = TrimRight(provider.Shown(item, typed));
                chosen = true;
                break;
            }
            screen_.Beep();
        }
    } else {
        menus_.ShowPrompt(ReturnPrompt);
        while (keys_.GetKey() != key::Esc) {
        }
    }
    // Both branches leave their loops with break so that control reaches this point and the
    // covered screen comes back, whether or not an item was chosen.
    screen_.RestoreRect(saved);
    menus_.ShowPrompt("");
    return chosen;
}

bool ValidationRules::ValidationCommand(const std::string& recordKey, const FieldKey& field,
                                        const std::function<void()>& saveForUndo) {
    std::string text;
    if (!PickFromValidationList(recordKey, field, text)) return false;
    // Runs after a choice is made but before the write, so the callback still finds the old value
    // and a cancelled pick never calls it. An empty callback is skipped.
    if (saveForUndo) saveForUndo();
    // The record key already carries its length byte, so it is joined with append; add is for
    // components that are still bare.
    store_.StorePut(db_, Key().add(TopRecords).append(recordKey).append(FieldKeyPath(field)), text);
    return true;
}

}  // namespace vellumar
