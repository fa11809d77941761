// The Output Records and Print Records screens.
#include "output/output_screens.h"

#include <cctype>
#include <vector>

#include "output/print_settings.h"
#include "output/printer_table.h"
#include "output/printing.h"
#include "platform/keys.h"
#include "screen/text_utils.h"
#include "store/catalogue.h"
#include "store/channel_guard.h"
#include "store/key.h"

namespace vellumar {

namespace {

constexpr int OutputTopic = 12;
constexpr int PrintTopic = 26;
constexpr int ChangeTopic = 27;
constexpr int ModelTopic = 28;
// Print Records writes its title over "Output Records" at this column, so both texts must have the
// same length, 14 characters.
constexpr int TitleColumn = 33;
constexpr int ValueColumn = 41;
constexpr int HintColumn = 52;
constexpr int FirstSettingRow = 14;
constexpr std::uint8_t Work = Screen::WorkAttr;

// The order is fixed: label n stands on row 13 + n, and its number selects the case in
// PrintRecords::Change.
const char* const SettingLabels[] = {"Destination:",       "Printer model:",       "Paper length:",
                                     "Line spacing:",      "Character spacing:",   "Pause between pages:",
                                     "Number of labels:",  "Label width:"};
constexpr int SettingCount = 8;

// Trailing spaces wipe out what a longer value left on the screen; text longer than the width is
// cut.
std::string Padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// Changes the letters a to z and returns every other character as it is.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A fixed list of texts for a selection list; items are the positions
// ("1" to "N"), "0" before the first and "N+1" after the last.
class FixedListProvider : public ItemProvider {
  public:
    explicit FixedListProvider(std::vector<std::string> texts) : texts_(std::move(texts)) {}

    // The item carries the position in and out. Stepping past either end returns false and leaves
    // the text untouched; from "0", Next gives "1" with the first text.
    bool Provide(ListOp op, std::string& item, std::string& text) override {
        const int n = static_cast<int>(texts_.size());
        const int at = Position(item);
        switch (op) {
            case ListOp::BeforeFirst:
                item = "0";
                return true;
            case ListOp::AfterLast:
                item = std::to_string(n + 1);
                return true;
            case ListOp::Previous:
                if (at - 1 >= 1 && at - 1 <= n) {
                    item = std::to_string(at - 1);
                    // The new position is at - 1 and the vector counts from 0, hence at - 2: going
                    // back from "3" gives "2" and texts_[1].
                    text = texts_[static_cast<std::size_t>(at - 2)];
                    return true;
                }
                item = "0";
                return false;
            case ListOp::Next:
                if (at + 1 >= 1 && at + 1 <= n) {
                    item = std::to_string(at + 1);
                    text = texts_[static_cast<std::size_t>(at)];
                    return true;
                }
                return false;
            case ListOp::Exists:
                if (at >= 1 && at <= n) {
                    text = texts_[static_cast<std::size_t>(at - 1)];
                    return true;
                }
                return false;
            case ListOp::Jump: {
                if (text.empty() || n == 0) return false;
                const char letter = Upper(text[0]);
                for (int step = 1; step <= n; ++step) {
                    // The search starts after the present item and wraps round. With 8 texts,
                    // position 8 and step 1 give (8 - 1 + 1) % 8 + 1 = 1; from position 3, step 8
                    // comes back to 3 itself, so a sole match is still found.
                    const int candidate = (std::max(at, 0) - 1 + step) % n + 1;
                    const std::string& t = texts_[static_cast<std::size_t>(candidate - 1)];
                    if (!t.empty() && Upper(t[0]) == letter) {
                        item = std::to_string(candidate);
                        text = t;
                        return true;
                    }
                }
                return false;
            }
        }
        return false;
    }

    // Empty text or a character that is not a digit gives 0, the position before the first item.
    static int Position(const std::string& item) {
        int n = 0;
        for (char c : item) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
        }
        return n;
    }

  private:
    std::vector<std::string> texts_;
};

// ---------------------------------------------------------------------------
// Print Records

class PrintRecords {
  public:
    // The settings store works through the layout's channel, so that channel must stay open as
    // long as this object is in use.
    PrintRecords(OutputContext& context, int layoutChannel)
        : ctx_(context), b_(context.browse), layout_(layoutChannel),
          store_(context.browse.store, layoutChannel) {}

    bool Run();

  private:
    void DrawSettings();
    void Change(int setting);
    void ChangeDestination();
    void ChangeModel();
    void ChangePaperLength();
    void ChangeLineSpacing();
    void ChangeCharSpacing();
    void ChangePause();
    void ChangeDigits(PrintSettingKey key, int row, int width, const char* hint);
    void FitToModel();

    OutputContext& ctx_;
    Browse& b_;
    int layout_;
    PrintSettingsStore store_;
    // The settings as last loaded. The Change methods start from this copy but write to store_, so
    // a new value shows up when DrawSettings loads again.
    PrintSettings settings_;
    // Shown once in place of the usual hint on the next pass of Run, then cleared.
    std::string message_;
};

// Loads everything again on each call, because one change can alter other settings too: a new
// printer model may also move the paper length and the character spacing.
void PrintRecords::DrawSettings() {
    Screen& screen = b_.screen;
    settings_ = store_.Load();
    const PrinterRecord printer = LoadPrinter(settings_.model);
    const bool noCodes = settings_.model == NoCodesModel || settings_.model > 40;
    for (int i = 0; i < SettingCount; ++i)
        screen.PutText(Work, FirstSettingRow + i, 18, Padded(SettingLabels[i], 20));
    screen.PutText(Work, 14, ValueColumn, Padded(settings_.destination, DestinationWidth));
    screen.PutText(Work, 15, ValueColumn, Padded(printer.ModelName, MaxModelNameLength));
    std::string length = settings_.paperLength;
    // Aligns the length to the right in three columns: "66" becomes " 66".
    if (length.size() < 3) length.insert(0, 3 - length.size(), ' ');
    screen.PutText(Work, 16, ValueColumn, length + " lines  ");
    screen.PutText(Work, 17, ValueColumn,
                   noCodes ? Padded("<none>", 15) : LineSpacingName(settings_.lineSpacing));
    screen.PutText(Work, 18, ValueColumn,
                   noCodes ? Padded("<none>", 25) : CharSpacingName(settings_.charSpacing));
    screen.PutText(Work, 19, ValueColumn, PauseName(settings_.pause));
    screen.PutText(Work, 20, ValueColumn, Padded(settings_.labels, 1));
    screen.PutText(Work, 21, ValueColumn, Padded(settings_.labelWidth, 2));
}

// Returns true when a print command ran, which makes the Output Records screen close as well; Esc
// returns false and goes back to it.
bool PrintRecords::Run() {
    Screen& screen = b_.screen;
    Menus& menus = b_.menus;
    screen.PutText(Screen::FrameAttr, 0, TitleColumn, "Print Records ");
    settings_ = store_.Load();
    screen.ClearRows(13, 22, Work);
    screen.DrawRule(12);

    // The list handles just the labels and the choice among them; the values to their right are
    // drawn by DrawSettings.
    std::vector<std::string> labels(SettingLabels, SettingLabels + SettingCount);
    FixedListProvider provider(labels);
    ListWindow window{FirstSettingRow, FirstSettingRow + SettingCount - 1, 16, 38};
    ListPage page;
    ListMode mode = ListMode::First;
    bool printed = false;
    for (;;) {
        b_.keys.SetHelpTopic(PrintTopic);
        DrawSettings();
        menus.ShowMenu(12);
        // A message left by the last command or refused change takes the place of the standing
        // hint for one pass.
        menus.ShowMessage(message_.empty() ? std::string(ChangePrintSettingMessage) : message_);
        message_.clear();
        const int k = ctx_.list.RunList(mode, window, page, provider);
        mode = ListMode::Again;
        if (k == key::Enter || k == key::F10) {
            b_.keys.SetHelpTopic(ChangeTopic);
            // The page holds item texts by row. With top 14 and current 16 it is page[2], which
            // holds "3" when the page starts at "1", so the paper length is changed.
            Change(FixedListProvider::Position(page[static_cast<std::size_t>(window.current -
                                                                             window.top)]));
        } else if (k == key::F2) {
            // Entry 0 runs nothing. When PrintCommand returns false the screen stays open, and
            // whatever message_ then holds is shown on the next pass.
            const int entry = menus.RunMenu(12);
            if (entry != 0 && PrintCommand(ctx_, entry, layout_, message_)) {
                printed = true;
                break;
            }
        } else if (k == key::Esc) {
            // Puts the caller's title back, since the caller's screen goes on. After printing this
            // is not needed, because the caller closes too.
            screen.PutText(Screen::FrameAttr, 0, TitleColumn, "Output Records");
            break;
        } else {
            screen.Beep();
        }
    }
    b_.keys.SetHelpTopic(PrintTopic);
    menus.ShowMessage("");
    return printed;
}

// The numbers are the list positions, counted from 1 in the order of SettingLabels. Any other
// number, such as the 0 of an unreadable item, changes nothing.
void PrintRecords::Change(int setting) {
    b_.menus.ShowMessage("");
    switch (setting) {
        case 1:
            ChangeDestination();
            break;
        case 2:
            ChangeModel();
            break;
        case 3:
            ChangePaperLength();
            break;
        case 4:
            ChangeLineSpacing();
            break;
        case 5:
            ChangeCharSpacing();
            break;
        case 6:
            ChangePause();
            break;
        case 7:
            // The row and width must match those in DrawSettings: setting 7 is on row 13 + 7 = 20
            // and one character wide.
            ChangeDigits(LabelsSetting, 20, 1, "(1 - 9) ");
            break;
        case 8:
            ChangeDigits(LabelWidthSetting, 21, 2, "(1 - 99) ");
            break;
        default:
            break;
    }
}

// The prompt starts from the present destination, and the store is written only when the prompt is
// accepted. Trailing blanks go first, then the name is cut to DestinationWidth.
void PrintRecords::ChangeDestination() {
    Screen& screen = b_.screen;
    b_.menus.ShowMessage(DestinationMessage);
    const std::string hint = "(LPT1:, LPT2:, filename)";
    screen.PutText(Work, 14, 56, hint);
    std::string name = settings_.destination;
    if (FilePrompt(b_.menus, 14, ValueColumn, DestinationMessage, ".txt", true, name,
                   ctx_.selector)) {
        store_.Put(DestinationSetting, TrimRight(name).substr(0, DestinationWidth));
    }
    // Blanks exactly as many columns as the hint took.
    screen.PutText(Work, 14, 56, std::string(hint.size(), ' '));
    b_.menus.ShowMessage("");
}

// Brings the other settings into line with a newly chosen model. The model must already be in the
// store, because the settings are loaded from there again.
void PrintRecords::FitToModel() {
    settings_ = store_.Load();
    const PrinterRecord printer = LoadPrinter(settings_.model);
    store_.Put(PaperLengthSetting, ApplyPaperLengthRule(settings_.paperLength, printer.PageLengthForm));
    // A spacing the new printer cannot give is moved to the nearest it can.
    if (settings_.model != NoCodesModel && printer.WideOn.empty()) {
        // By the codes in ChangeCharSpacing, Wide (0) becomes Normal (2) and Wide compressed (1)
        // becomes Compressed (3). Both tests read the copy loaded above, so the first Put does not
        // affect the second.
        if (settings_.charSpacing == 0) store_.Put(CharSpacingSetting, std::string(1, '\x02'));
        if (settings_.charSpacing == 1) store_.Put(CharSpacingSetting, std::string(1, '\x03'));
    }
}

// Uses the rows of the settings for the printer list and clears them at the end; the next
// DrawSettings in Run writes labels and values again.
void PrintRecords::ChangeModel() {
    Screen& screen = b_.screen;
    b_.keys.SetHelpTopic(ModelTopic);
    screen.ClearRows(13, 22, Work);
    b_.menus.ShowPrompt(SelectPrinterPrompt);
    std::vector<std::string> names;
    // The names go in by list position, so the position chosen below leads back to the model
    // through PrinterListEntry.
    for (int p = 1; p <= PrinterListSize; ++p) names.push_back(LoadPrinter(PrinterListEntry(p)).ModelName);
    FixedListProvider provider(names);
    ListWindow window{FirstSettingRow, 21, 16, 79};
    ListPage page;
    ListMode mode = ListMode::First;
    for (;;) {
        const int k = ctx_.list.RunList(mode, window, page, provider);
        mode = ListMode::Continue;
        if (k == key::Enter || k == key::F10) {
            const int chosen = FixedListProvider::Position(
                page[static_cast<std::size_t>(window.current - window.top)]);
            // The model is stored as one byte holding its number, not as digits. This must come
            // before FitToModel, which reads the model from the store.
            store_.Put(PrinterModelSetting,
                       std::string(1, static_cast<char>(PrinterListEntry(chosen))));
            FitToModel();
            break;
        }
        // Esc leaves the stored model and the settings that depend on it unchanged.
        if (k == key::Esc) break;
        screen.Beep();
    }
    screen.ClearRows(13, 22, Work);
    b_.menus.ShowPrompt("");
}

// The range in the hint depends on the printer's page length form; for a form below 1 no hint is
// given. The text entered passes through ApplyPaperLengthRule for that form before it is stored.
void PrintRecords::ChangePaperLength() {
    Screen& screen = b_.screen;
    const int form = LoadPrinter(settings_.model).PageLengthForm;
    const char* hint = form == 1 ? "(1 - 127)" : form >= 2 ? "(1 - 99) " : "";
    screen.PutText(Work, 16, HintColumn, hint);
    // The columns join up: three digits from 41, this text from 44 to 51, and the hint from 52.
    screen.PutText(Work, 16, ValueColumn + 3, " lines  ");
    std::string text = settings_.paperLength;
    if (b_.menus.EditLine(3, text, 16, ValueColumn, Work, true))
        store_.Put(PaperLengthSetting, ApplyPaperLengthRule(TrimRight(text), form));
    // Nine blanks cover the longest hint, "(1 - 127)".
    screen.PutText(Work, 16, HintColumn, std::string(9, ' '));
}

// With NoCodesModel no menu opens; the refusal goes into message_ and appears on the next pass of
// Run.
void PrintRecords::ChangeLineSpacing() {
    if (settings_.model == NoCodesModel) {
        message_ = CannotChangeMessage;
        return;
    }
    const int entry = b_.menus.RunMenu(15);
    // The value is a single byte. It is built with a count because a plain "\x00" literal would
    // turn into an empty string. Any entry other than 1 or 2 leaves the setting alone.
    if (entry == 1) store_.Put(LineSpacingSetting, std::string(1, '\x00'));
    if (entry == 2) store_.Put(LineSpacingSetting, std::string(1, '\x01'));
}

void PrintRecords::ChangeCharSpacing() {
    if (settings_.model == NoCodesModel) {
        message_ = CannotChangeMessage;
        return;
    }
    // Menu 14, with four entries, is used when the printer has a WideOn code, and menu 13, with
    // two, when it has none.
    const bool wide = !LoadPrinter(settings_.model).WideOn.empty();
    // Indexed by menu entry less 1: entry 3 gives codes[2] = 0, Wide. The two entries of menu 13
    // use the first two codes, so one table serves both menus.
    static const int codes[] = {2, 3, 0, 1};  // Normal, Compressed, Wide, Wide compressed
    const int entry = b_.menus.RunMenu(wide ? 14 : 13);
    if (entry >= 1 && entry <= (wide ? 4 : 2))
        store_.Put(CharSpacingSetting, std::string(1, static_cast<char>(codes[entry - 1])));
}

void PrintRecords::ChangePause() {
    const int entry = b_.menus.RunMenu(16);
    // The bytes run the other way from line spacing: entry 1 stores 1 and entry 2 stores 0.
    if (entry == 1) store_.Put(PauseSetting, std::string(1, '\x01'));
    if (entry == 2) store_.Put(PauseSetting, std::string(1, '\x00'));
}

// Edits the stored text of a setting in place. Trailing blanks are dropped, so a field the user
// has blanked is stored as an empty string; leaving the edit without accepting stores nothing.
void PrintRecords::ChangeDigits(PrintSettingKey key, int row, int width, const char* hint) {
    Screen& screen = b_.screen;
    screen.PutText(Work, row, HintColumn, hint);
    std::string text = store_.Get(key);
    if (b_.menus.EditLine(width, text, row, ValueColumn, Work, true))
        store_.Put(key, TrimRight(text));
    screen.PutText(Work, row, HintColumn, std::string(9, ' '));
}

// ---------------------------------------------------------------------------
// Output Records

class OutputScreen {
  public:
    explicit OutputScreen(OutputContext& context)
        : ctx_(context), b_(context.browse), store_(context.browse.store), dir_(store_) {}

    void Run();

  private:
    // Shows the layout (the first when the key names none); it becomes the output layout.
    void Show(LayoutKey key);
    void Restore();

    OutputContext& ctx_;
    Browse& b_;
    KeyedStore& store_;
    // The layout directory, opened by Run before the first Show. It must be declared after store_,
    // which its constructor uses.
    ChannelGuard dir_;
    // The key of the layout on display. Other calls move the position of dir_, so each step to a
    // neighbour first returns to this key.
    LayoutKey shown_;
    bool previous_ = false;
    bool next_ = false;
};

// Makes the layout the output layout, points the fixed channels at it and draws it from its top
// left corner. The key is taken by value because the first layout's key replaces it when it is
// empty or unknown.
void OutputScreen::Show(LayoutKey key) {
    std::string unused;
    if (key.empty() || !b_.HasEntry(dir_, key)) {
        store_.StoreSeekFirst(dir_);
        // When the directory has no layout at all, the file check is called and nothing is shown
        // or stored.
        if (!store_.StoreNextKey(dir_, MaxIdentifierLength, key)) {
            b_.CheckFile(false);
            return;
        }
    }
    shown_ = key;
    // The output layout has a setting of its own, so paging here does not change the current
    // layout used for browsing.
    store_.StorePut(DatabaseChannel, Key().add(TopSettings).add(SettingOutputLayout).bytes(), key);
    // Reads no data; the call puts dir_ on the key, from which StoreOpenHere then opens the
    // layout's level.
    store_.StoreGet(dir_, key, 0, unused);
    ChannelGuard layout(store_);
    store_.StoreOpenHere(dir_, layout);
    const std::string items = Key().add(LayoutCatKey::Items).bytes();
    const std::string partitions = Key().add(LayoutCatKey::Partitions).bytes();
    // The items go on channel 11 for the layout code and on 12 and 13 for drawing, where 13 gives
    // a second position on the same level.
    store_.StoreOpenLevel(layout, items, LayoutItemsChannel);
    store_.StoreOpenLevel(layout, items, BrowseItemsChannel);
    store_.StoreDupChannel(BrowseItemsChannel, BrowseItemsSecondChannel);
    // A layout without partitions gets an empty level first, so that there is one to open.
    if (!store_.StoreExists(layout, partitions))
        store_.StorePut(layout, Key(partitions).level().bytes(), {});
    store_.StoreOpenLevel(layout, partitions, BrowsePartitionsChannel);

    b_.screen.ClearRows(Screen::WindowFirstRow, Screen::WindowLastRow, Work);
    b_.WindowTopRow = 0;
    b_.WindowLeftColumn = 0;
    b_.window.DrawWindowLines(Screen::WindowFirstRow, Screen::WindowLastRow);

    store_.StoreGet(dir_, key, 0, unused);
    previous_ = store_.StorePrevKey(dir_, MaxKeyLength, unused);
    // The look backwards has moved dir_, so it must return to the key before looking forwards.
    // Otherwise, on the last of several layouts, the next key found would be that layout itself.
    store_.StoreGet(dir_, key, 0, unused);
    next_ = store_.StoreNextKey(dir_, MaxKeyLength, unused);
    b_.screen.ShowPageIndicator(previous_, next_);
}

// Show has left the fixed channels on the output layout; browsing and layout work need them on the
// current layout again.
void OutputScreen::Restore() {
    b_.OpenLayoutChannels();
    b_.layouts.OpenCurrentItems();
}

// Runs until Esc, or until a print or export command has run. The window position is saved first,
// because each Show sets it to 0.
void OutputScreen::Run() {
    Screen& screen = b_.screen;
    Menus& menus = b_.menus;
    const int topRow = b_.WindowTopRow;
    const int leftColumn = b_.WindowLeftColumn;
    screen.ShowTitleFrame("Output Records");
    b_.keys.SetHelpTopic(OutputTopic);
    LayoutKey current;
    // The screen opens on the current layout, not on the output layout of an earlier visit.
    store_.StoreGet(DatabaseChannel, Key().add(TopSettings).add(SettingCurrentLayout).bytes(),
                    MaxIdentifierLength, current);
    store_.StoreOpenLevel(DatabaseChannel, Key().add(TopLayouts).add(ItemsKey).bytes(), dir_);
    Show(current);

    std::string message;
    for (;;) {
        menus.ShowMenu(11);
        menus.ShowMessage(message.empty() ? std::string(ChangeLayoutMessage) : message);
        message.clear();
        screen.SetCursor(2, 0);
        const int k = b_.keys.GetKey();
        std::string key;
        std::string unused;
        if (k == key::PgUp) {
            // Show leaves dir_ beside the layout rather than on it, hence the return to shown_
            // before the step. With no earlier layout the display stays and a message follows.
            store_.StoreGet(dir_, shown_, 0, unused);
            if (store_.StorePrevKey(dir_, MaxIdentifierLength, key))
                Show(key);
            else
                message = FirstLayoutMessage;
        } else if (k == key::PgDn) {
            store_.StoreGet(dir_, shown_, 0, unused);
            if (store_.StoreNextKey(dir_, MaxIdentifierLength, key))
                Show(key);
            else
                message = LastLayoutMessage;
        } else if (k == key::CtrlPgUp) {
            // Seeking goes before the first key, so the step forwards gives the first layout; the
            // last one is reached the same way from the other end.
            store_.StoreSeekFirst(dir_);
            if (store_.StoreNextKey(dir_, MaxIdentifierLength, key)) Show(key);
        } else if (k == key::CtrlPgDn) {
            store_.StoreSeekLast(dir_);
            if (store_.StorePrevKey(dir_, MaxIdentifierLength, key)) Show(key);
        } else if (k == key::F2) {
            const int entry = menus.RunMenu(11);
            bool ran = false;
            if (entry == 1) {
                ChannelGuard layout(store_);
                std::string value;
                // Puts dir_ back on the shown layout so that StoreOpenHere opens that layout's
                // level, through which Print Records reads and writes its settings.
                store_.StoreGet(dir_, shown_, 0, value);
                store_.StoreOpenHere(dir_, layout);
                ran = PrintRecordsScreen(ctx_, layout);
            } else if (entry == 2 && ctx_.exportRecords) {
                ran = ctx_.exportRecords(b_);
            }
            if (ran) break;
            // The entry may have drawn over the screen and changed the help topic, so the frame,
            // topic, channels and layout are all set again. Entry 0 started nothing, and the
            // display still stands.
            if (entry != 0) {
                screen.ShowTitleFrame("Output Records");
                b_.keys.SetHelpTopic(OutputTopic);
                Show(shown_);
            }
        } else if (k == key::Esc) {
            break;
        } else {
            screen.Beep();
        }
    }
    // Browsing continues at the window position it had before this screen opened.
    b_.WindowTopRow = topRow;
    b_.WindowLeftColumn = leftColumn;
    Restore();
}

}  // namespace

void OutputRecords(OutputContext& context) {
    OutputScreen screen(context);
    screen.Run();
}

// The channel must be open on the layout's own level, as in OutputScreen::Run, and stay open until
// this returns.
bool PrintRecordsScreen(OutputContext& context, int layoutChannel) {
    PrintRecords screen(context, layoutChannel);
    return screen.Run();
}

}  // namespace vellumar
