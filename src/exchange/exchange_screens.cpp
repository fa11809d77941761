/*
 * Shows the settings screens for exporting and importing records and starts the runs from them.
 * Each screen first makes sure that a settings level exists under a layout, then loops: it reads
 * the type and file name from the store, draws them, lets the list pick a row and stores a change
 * at once. The commands read the same settings back from the store, so nothing is handed over in
 * screen variables. Export works with the output layout and the order being browsed, import with
 * the current layout. While a run goes on, its callbacks move the browse screen's current record
 * and counter.
 */
#include "exchange/exchange_screens.h"

#include <algorithm>

#include "interchange/export_run.h"
#include "interchange/import_run.h"
#include "platform/keys.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/key.h"
#include "store/sorted_cursor.h"

namespace vellumar {

namespace {

constexpr int ExportTopic = 29;
constexpr int OutputTopic = 12;
constexpr int ImportTopic = 25;
constexpr int ExportMenu = 17;
constexpr int TypeMenu = 18;
constexpr int ImportMenu = 4;
constexpr std::uint8_t ExportSettings = 2;   // (4)(5)(L)(2)
constexpr std::uint8_t ImportSettings = 3;   // (4)(5)(L)(3)
constexpr std::uint8_t ExportTypeKey = 4;    // (4)(5)(L)(2)(4)
constexpr std::uint8_t DestinationKey = 10;  // (4)(5)(L)(2)(10)
constexpr std::uint8_t SourceKey = 1;        // (4)(5)(L)(3)(1)
constexpr std::uint8_t ImportTypeKey = 4;    // (4)(5)(L)(3)(4)
// One limit for reading a stored name, for cutting a typed one before it is stored and for
// splitting its path; these have to agree, or a stored name would come back shortened.
constexpr std::size_t NameCapacity = 14;

// Gives exactly width characters: a short text gains blanks that wipe what a longer one left on
// the screen, and a long text is cut. "Export type:" has 12 characters, so a width of 20 adds 8
// blanks.
std::string Padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// The settings level (4)(5)(L)(n) of a layout, with both settings present.
std::string SettingsLevel(KeyedStore& store, const LayoutKey& layout, std::uint8_t level,
                          std::uint8_t typeKey, std::uint8_t nameKey) {
    const std::string key =
        Key().add(TopLayouts).add(ItemsKey).append(layout).add(level).bytes();
    // The level entry itself is put before the settings under it, and only when absent.
    if (!store.StoreExists(DatabaseChannel, key))
        store.StorePut(DatabaseChannel, Key(key).level(), {});
    std::string value;
    // Only a missing setting is written, so calling this again keeps the user's choices. A new
    // type is a zero byte, which ReadType gives as type 0, and a new name is empty.
    if (!store.StoreGet(DatabaseChannel, Key(key).add(typeKey), 1, value))
        store.StorePut(DatabaseChannel, Key(key).add(typeKey), std::string(1, '\0'));
    if (!store.StoreGet(DatabaseChannel, Key(key).add(nameKey), NameCapacity, value))
        store.StorePut(DatabaseChannel, Key(key).add(nameKey), {});
    return key;
}

// The byte is taken as unsigned, so 200 stays 200 instead of turning negative and passing the
// range test. An empty value or a number from ExchangeTypeCount upwards gives type 0, so the
// result can be used as a type without another check.
int ReadType(KeyedStore& store, const std::string& settings, std::uint8_t typeKey) {
    std::string value;
    store.StoreGet(DatabaseChannel, Key(settings).add(typeKey), 1, value);
    const int type = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    return type < ExchangeTypeCount ? type : 0;
}

std::string ReadName(KeyedStore& store, const std::string& settings, std::uint8_t nameKey) {
    std::string value;
    store.StoreGet(DatabaseChannel, Key(settings).add(nameKey), NameCapacity, value);
    return value;
}

// The two settings of a screen as list items.
class SettingsProvider : public ItemProvider {
  public:
    SettingsProvider(std::string first, std::string second)
        : labels_{std::move(first), std::move(second)} {}
    // The item is a single digit that serves as the position: "0" before the list, "1" and "2" the
    // settings, "3" after it. With one character each, comparing the strings compares the
    // positions, and the digit less '1' is the index into labels_.
    bool Provide(ListOp op, std::string& item, std::string& text) override {
        switch (op) {
            case ListOp::BeforeFirst: item = "0"; return true;
            case ListOp::AfterLast: item = "3"; return true;
            case ListOp::Previous:
                if (item <= "1") {
                    item = "0";
                    return false;
                }
                // From "3" this gives "2" and so labels_[1]; "1" and "0" were turned away above,
                // so the index cannot fall below zero.
                item = std::string(1, static_cast<char>(item[0] - 1));
                text = labels_[static_cast<std::size_t>(item[0] - '1')];
                return true;
            case ListOp::Next:
                // At "2" the item is left as it is, which keeps the index below within the two
                // labels; from "0" the step gives "1" and labels_[0].
                if (item >= "2") return false;
                item = std::string(1, static_cast<char>(item[0] + 1));
                text = labels_[static_cast<std::size_t>(item[0] - '1')];
                return true;
            case ListOp::Exists:
                if (item != "1" && item != "2") return false;
                text = labels_[static_cast<std::size_t>(item[0] - '1')];
                return true;
            case ListOp::Jump: {
                // Compares first characters exactly, capitals included, and the first label that
                // matches wins: on the export screen "D" finds "Destination file:" and sets item
                // "2". Only the item is set; text keeps what was typed.
                for (int i = 0; i < 2; ++i) {
                    if (!labels_[i].empty() && !text.empty() && labels_[i][0] == text[0]) {
                        item = std::string(1, static_cast<char>('1' + i));
                        return true;
                    }
                }
                return false;
            }
        }
        return false;
    }

  private:
    std::string labels_[2];
};

// The output layout (2)(2); the current layout when it names none that exists.
LayoutKey OutputLayout(Browse& b) {
    std::string layout;
    b.store.StoreGet(DatabaseChannel, Key().add(TopSettings).add(SettingOutputLayout),
                     MaxIdentifierLength, layout);
    // The stored choice may name a layout deleted since, so it must be a well-formed key and still
    // be present. The form is tested first because the key is then appended to a path.
    if (!layout.empty() && IsValidKey(layout) &&
        b.store.StoreExists(DatabaseChannel,
                            Key().add(TopLayouts).add(ItemsKey).append(layout).bytes()))
        return layout;
    LayoutModel layouts(b.fields);
    return layouts.CurrentLayoutKey();
}

}  // namespace

// ---------------------------------------------------------------------------
// Export

bool ExchangeScreens::ExportRecordsScreen(Browse& b) {
    Screen& screen = b.screen;
    KeyedStore& store = b.store;
    b.keys.SetHelpTopic(ExportTopic);
    screen.PutText(Screen::FrameAttr, 0, 33, "Export Records");
    screen.ShowPageIndicator(false, false);
    screen.DrawRule(12);
    screen.ClearRows(13, 22, Screen::WorkAttr);
    const LayoutKey layout = OutputLayout(b);
    const std::string settings =
        SettingsLevel(store, layout, ExportSettings, ExportTypeKey, DestinationKey);

    const std::string typeLabel = Padded("Export type:", 20);
    const std::string fileLabel = Padded("Destination file:", 20);
    SettingsProvider provider(typeLabel, fileLabel);
    ListWindow window{14, 21, 16, 38};
    ListPage page;
    // First is used for the opening pass alone; later passes use Again with the same window and
    // page, which is why all three are declared outside the loop.
    ListMode mode = ListMode::First;
    for (;;) {
        // Both settings are read afresh in each pass, so the screen shows what is stored and a
        // name typed into a cancelled prompt is forgotten.
        const int type = ReadType(store, settings, ExportTypeKey);
        std::string destination = ReadName(store, settings, DestinationKey);
        screen.PutText(Screen::WorkAttr, 14, 16, typeLabel);
        screen.PutText(Screen::WorkAttr, 15, 16, fileLabel);
        screen.PutText(Screen::WorkAttr, 14, 41, ExchangeTypeName(type));
        screen.PutText(Screen::WorkAttr, 15, 41, Padded(destination, 40));
        screen.ClearRows(16, 22, Screen::WorkAttr);
        b.menus.ShowMenu(ExportMenu);
        // The message left by a cancelled export is shown once in place of the usual hint. The
        // view points into pending_, so clearing must come after this call.
        b.menus.ShowMessage(pending_.empty() ? ChangeSettingMessage : std::string_view(pending_));
        pending_.clear();
        b.keys.SetHelpTopic(ExportTopic);
        const int k = list_.RunList(mode, window, page, provider);
        mode = ListMode::Again;
        if (k == key::Enter || k == key::F10) {
            // The window's current value is a screen row: 14 is the type, and the other setting,
            // the file name, stands on row 15.
            if (window.current == 14) {
                b.menus.ShowMessage("");
                const int entry = b.menus.RunMenu(TypeMenu);
                // Menu entries count from 1 and types from 0, so entry 3 is stored as byte 2.
                // Without an entry above 0 the stored type stays.
                if (entry > 0)
                    store.StorePut(DatabaseChannel, Key(settings).add(ExportTypeKey),
                                   std::string(1, static_cast<char>(entry - 1)));
            } else {
                b.menus.ShowMessage(DestinationPromptMessage);
                if (FilePrompt(b.menus, 15, 41, DestinationPromptMessage, ExportExtension(type),
                               false, destination, &selector_)) {
                    store.StorePut(DatabaseChannel, Key(settings).add(DestinationKey),
                                   destination.substr(0, NameCapacity));
                } else {
                    b.menus.ShowMessage("");
                }
            }
        } else if (k == key::F2) {
            const int entry = b.menus.RunMenu(ExportMenu);
            // A cancelled run keeps the user on this screen, where the next pass shows its
            // message; any other outcome leaves the screen.
            if (entry > 0 && ExportCommand(b, entry)) return true;
        } else if (k == key::Esc) {
            // Both titles have 14 characters and start in column 33, so this one covers "Export
            // Records" without clearing the row.
            screen.PutText(Screen::FrameAttr, 0, 33, "Output Records");
            return false;
        } else {
            screen.Beep();
        }
    }
}

// Takes the layout and settings from the store again, so it does not depend on the Export Records
// screen having been shown.
bool ExchangeScreens::ExportCommand(Browse& b, int entry) {
    KeyedStore& store = b.store;
    const LayoutKey layout = OutputLayout(b);
    const std::string settings =
        SettingsLevel(store, layout, ExportSettings, ExportTypeKey, DestinationKey);
    ExportRequest request;
    request.type = ReadType(store, settings, ExportTypeKey);
    request.destination = ReadName(store, settings, DestinationKey);
    request.outputLayout = layout;
    request.openDatabase = openDatabase;
    const bool found = b.CurrentView == FoundSetChannel;
    // The count belongs to the set being browsed. A negative count is raised to 0 first, since -1
    // would become 4294967295 in the unsigned field.
    request.setCount = static_cast<std::uint32_t>(std::max(0, found ? b.FoundCount : b.RecordCount));
    store.StoreFlushAll();

    const bool resume = entry == 2;
    // Resuming starts from the current record, which the record callback below keeps moving, so
    // after a cancelled run entry 2 picks up at the record last reported. With entry 1, or with no
    // current record, the start is empty.
    const std::string from = resume && b.CurrentRecordKey != NoRecordKey ? b.CurrentRecordKey : "";
    LevelRecords keyOrder(store, b.CurrentView, from);
    SortedRecords sortOrder(b.sorted, DatabaseChannel, BrowseSlot, from);
    // Both orders are built and one is chosen by reference, so they must live until the run is
    // over. The cast gives the two branches a common type.
    ExportRecords& records = b.SortedFlag ? static_cast<ExportRecords&>(sortOrder) : keyOrder;

    ExportEvents events;
    events.confirmReplace = [&] {
        // Keys typed ahead are dropped first, so that none of them answers the question about
        // replacing a file.
        b.console.flushKeys();
        b.screen.Beep();
        b.screen.Beep();
        return b.menus.Confirm(ExportReplaceQuestion);
    };
    events.started = [&] {
        // "Now exporting record " fills columns 0 to 20, which puts the 0 in column 21, where the
        // record callback writes the counter. The whole text is 26 characters, the number of
        // blanks used to wipe it after the run.
        b.screen.PutText(Screen::FrameAttr, 0, 0, "Now exporting record 0    ");
        b.menus.ShowPrompt(ExportingPrompt);
    };
    events.record = [&](std::uint32_t counter, const std::string& key) {
        b.CurrentRecordKey = key;
        b.screen.PutText(Screen::FrameAttr, 0, 21, std::to_string(counter));
    };
    events.cancelRequested = [&] { return b.menus.CheckCancel(); };

    ExportRun run(store, b.events, fs_, streams_, names_);
    const ExportOutcome outcome = run.Run(request, records, events);
    // A run that never started has drawn no progress line, so the title row and prompt are left
    // alone.
    if (outcome.started) {
        b.screen.PutText(Screen::FrameAttr, 0, 0, std::string(26, ' '));
        b.keys.SetHelpTopic(OutputTopic);
        b.menus.ShowPrompt("");
    }
    // The message is kept twice: pending_ for this screen if it stays open, PendingMessage for the
    // browse screen if it closes. An empty one does not overwrite a message already waiting there.
    pending_ = outcome.message;
    if (!pending_.empty()) b.PendingMessage = pending_;
    // True means not cancelled, which is less than success: an outcome that carries a message
    // without the cancelled flag also gives true.
    return !outcome.cancelled;
}

// ---------------------------------------------------------------------------
// Import

bool ExchangeScreens::SourcePrompt(Browse& b, std::string_view message, int type,
                                   std::string& name) {
    // The hint has 17 characters and is wiped with 17 blanks below. Starting in column 55, it
    // stays clear of a name of 14 characters typed from column 40.
    b.screen.PutText(Screen::WorkAttr, 15, 55, "(Type a filename)");
    std::string shown(message);
    // An empty message asks for the ordinary prompt. The remembered name is then split first, so
    // that a path that no longer works is announced before the user types. A message from a failed
    // open is shown unchanged.
    if (shown.empty()) {
        std::string bare;
        const bool pathOk = SplitPath(names_, fs_, NameCapacity, name, bare);
        // Called whether or not the split succeeded, before the prompt is shown; the split is made
        // just for its verdict, and bare is not used further.
        RestoreDirectory(names_, fs_);
        shown = pathOk ? std::string(SourcePromptMessage) : std::string(ImportPathMessage);
    }
    b.menus.ShowMessage(shown);
    // The prompt edits a copy, so cancelling leaves the caller's name untouched.
    std::string typed = name;
    const bool accepted =
        FilePrompt(b.menus, 15, 40, shown, ImportExtension(type), false, typed, &selector_);
    if (accepted) name = typed;
    b.screen.PutText(Screen::WorkAttr, 15, 55, std::string(17, ' '));
    return accepted;
}

// Works on the current layout's settings, whatever output layout is chosen. The result stays false
// unless RunImport returns true, so leaving with Esc counts as no import.
bool ExchangeScreens::ImportFromFile(Browse& b) {
    Screen& screen = b.screen;
    KeyedStore& store = b.store;
    screen.ClearRows(0, 0, Screen::FrameAttr);
    screen.PutText(Screen::FrameAttr, 0, 32, "Import from File");
    b.keys.SetHelpTopic(ImportTopic);
    LayoutModel layouts(b.fields);
    const LayoutKey layout = layouts.CurrentLayoutKey();
    const std::string settings =
        SettingsLevel(store, layout, ImportSettings, ImportTypeKey, SourceKey);
    // Taken before the rule and the cleared rows are drawn, since otherwise the final restore
    // would bring back this screen instead of the one beneath it.
    const SavedRect saved = screen.SaveRect(12, 0, 22, 79);
    screen.DrawRule(12);
    screen.ClearRows(13, 22, Screen::WorkAttr);

    const std::string typeLabel = Padded("Import type:", 20);
    const std::string fileLabel = Padded("Source filename:", 20);
    SettingsProvider provider(typeLabel, fileLabel);
    ListWindow window{14, 16, 18, 39};
    ListPage page;
    ListMode mode = ListMode::First;
    bool result = false;
    for (bool done = false; !done;) {
        const int type = ReadType(store, settings, ImportTypeKey);
        std::string source = ReadName(store, settings, SourceKey);
        screen.PutText(Screen::WorkAttr, 14, 18, typeLabel);
        screen.PutText(Screen::WorkAttr, 15, 18, fileLabel);
        screen.PutText(Screen::WorkAttr, 14, 40, ExchangeTypeName(type));
        screen.PutText(Screen::WorkAttr, 15, 40, Padded(source, 40));
        b.menus.ShowMenu(ImportMenu);
        b.menus.ShowMessage(ChangeSettingMessage);
        b.keys.SetHelpTopic(ImportTopic);
        const int k = list_.RunList(mode, window, page, provider);
        mode = ListMode::Again;
        if (k == key::Enter || k == key::F10) {
            if (window.current == 14) {
                b.menus.ShowMessage("");
                const int entry = b.menus.RunMenu(TypeMenu);
                if (entry > 0)
                    store.StorePut(DatabaseChannel, Key(settings).add(ImportTypeKey),
                                   std::string(1, static_cast<char>(entry - 1)));
            } else if (SourcePrompt(b, "", type, source)) {
                store.StorePut(DatabaseChannel, Key(settings).add(SourceKey),
                               source.substr(0, NameCapacity));
            }
        } else if (k == key::F2) {
            // The screen closes after an import attempt whatever its result, whereas the export
            // screen stays open after a cancelled run.
            if (b.menus.RunMenu(ImportMenu) == 1) {
                result = RunImport(b, settings);
                done = true;
            }
        } else if (k == key::Esc) {
            done = true;
        } else {
            screen.Beep();
        }
    }
    screen.RestoreRect(saved);
    return result;
}

bool ExchangeScreens::RunImport(Browse& b, const std::string& settings) {
    KeyedStore& store = b.store;
    const int type = ReadType(store, settings, ImportTypeKey);
    std::string source = ReadName(store, settings, SourceKey);
    ImportRun run(store, b.events, fs_, streams_, names_, checker_);
    ImportOpen open;
    // Repeats until a source opens. Each failure's message becomes the next prompt, and the
    // accepted name is stored before it is tried, so it is remembered even if it fails too. Esc
    // returns false before the progress line is drawn.
    for (;;) {
        open = run.Open(type, source, openDatabase, storeMessage);
        if (open.source) break;
        if (!SourcePrompt(b, open.message, type, source)) return false;
        store.StorePut(DatabaseChannel, Key(settings).add(SourceKey),
                       source.substr(0, NameCapacity));
    }

    b.screen.PutText(Screen::FrameAttr, 0, 0, "Now importing record ");
    b.menus.ShowPrompt(ImportingPrompt);
    ImportEvents events;
    events.cancelRequested = [&] { return b.menus.CheckCancel(); };
    events.record = [&](std::uint32_t counter, const std::string& key) {
        b.CurrentRecordKey = key;
        b.screen.PutText(Screen::FrameAttr, 0, 21, std::to_string(counter));
    };
    // A valid record blanks the message line, so a notice about an invalid one stays until the
    // next record is checked.
    events.checked = [&](std::uint32_t counter, bool valid) {
        b.menus.ShowMessage(valid ? std::string()
                                  : "Record " + std::to_string(counter) + " is invalid.");
    };
    LayoutModel layouts(b.fields);
    const ImportOutcome outcome = run.Run(*open.source, layouts.CurrentLayoutKey(), b.RecordCount,
                                          events);
    // Lets go of the source as soon as the run is over, before the screen is tidied.
    open.source.reset();
    b.screen.PutText(Screen::FrameAttr, 0, 0, std::string(27, ' '));
    b.menus.ShowPrompt("");
    // Set on every outcome, cancelled runs included, because records may have been added before
    // the user stopped.
    b.StatusDirty = true;
    if (outcome.invalid > 0) b.PendingMessage = InvalidCountMessage(outcome.invalid);
    return !outcome.cancelled && outcome.invalid == 0;
}

}  // namespace vellumar
