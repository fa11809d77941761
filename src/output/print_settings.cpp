/*
 * Converts a layout's print settings to stored strings and back, and interprets the typed numbers
 * among them. Loading first creates the entries the layout lacks and then reads all eight back
 * from the store, while saving writes the eight values without creating the level. The paper
 * length and label helpers share one number parser, whose -1 for unusable text lets each of them
 * choose its own fallback.
 */
#include "output/print_settings.h"

#include <cctype>

#include "store/key.h"

namespace vellumar {

namespace {

std::string SettingKey(PrintSettingKey key) {
    return Key().add(PrintSettingsKey).add(static_cast<std::uint8_t>(key)).bytes();
}

std::string Code(int value) {
    return std::string(1, static_cast<char>(value));
}

// The byte is read as unsigned, so codes from 128 up do not turn negative. A stored code 0 is a
// string of one character, not an empty one, so it gives 0 and not the fallback.
int CodeOf(const std::string& text, int fallback) {
    return text.empty() ? fallback : static_cast<unsigned char>(text[0]);
}

// The leading blanks and the digits of a text as a number; -1 for no number.
long Number(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    long n = 0;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Digits beyond this bound are counted but not added, so long input cannot overflow:
        // "1234567" stays at 123456, still above the callers' limits.
        if (n < 100000) n = n * 10 + (text[i] - '0');
        ++i;
        ++digits;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    // Text such as "12a" or "-5" ends here, because only blanks may surround the digits.
    if (digits == 0 || i != text.size()) return -1;
    return n;
}

std::string Padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

}  // namespace

PrintSettings PrintSettingsStore::Load() {
    const std::string level = Key().add(PrintSettingsKey).bytes();
    if (!store_.StoreExists(layout_, level)) store_.StorePut(layout_, Key(level).level().bytes(), {});
    const PrintSettings d;
    const std::pair<PrintSettingKey, std::string> defaults[] = {
        {DestinationSetting, d.destination}, {PrinterModelSetting, Code(d.model)},
        {PaperLengthSetting, d.paperLength}, {CharSpacingSetting, Code(d.charSpacing)},
        {LineSpacingSetting, Code(d.lineSpacing)}, {PauseSetting, Code(d.pause)},
        {LabelsSetting, d.labels},           {LabelWidthSetting, d.labelWidth}};
    // Only missing keys are written, so values already chosen survive a load.
    for (const auto& [key, value] : defaults)
        if (!store_.StoreExists(layout_, SettingKey(key))) store_.StorePut(layout_, SettingKey(key), value);

    PrintSettings s;
    s.destination = Get(DestinationSetting);
    s.model = CodeOf(Get(PrinterModelSetting), 1);
    s.paperLength = Get(PaperLengthSetting);
    // The masks force a stray code into range, for example 4 to 0. The model is left unmasked,
    // since LoadPrinter replaces a number outside its table.
    s.charSpacing = CodeOf(Get(CharSpacingSetting), 2) & 3;
    s.lineSpacing = CodeOf(Get(LineSpacingSetting), 0) & 1;
    s.pause = CodeOf(Get(PauseSetting), 0) & 1;
    s.labels = Get(LabelsSetting);
    s.labelWidth = Get(LabelWidthSetting);
    return s;
}

void PrintSettingsStore::Save(const PrintSettings& s) {
    Put(DestinationSetting, s.destination);
    Put(PrinterModelSetting, Code(s.model));
    Put(PaperLengthSetting, s.paperLength);
    Put(CharSpacingSetting, Code(s.charSpacing));
    Put(LineSpacingSetting, Code(s.lineSpacing));
    Put(PauseSetting, Code(s.pause));
    Put(LabelsSetting, s.labels);
    Put(LabelWidthSetting, s.labelWidth);
}

void PrintSettingsStore::Put(PrintSettingKey key, const std::string& value) {
    store_.StorePut(layout_, SettingKey(key), value);
}

std::string PrintSettingsStore::Get(PrintSettingKey key) {
    std::string value;
    store_.StoreGet(layout_, SettingKey(key), MaxValueLength, value);
    return value;
}

std::string ApplyPaperLengthRule(const std::string& typed, int form) {
    long n = Number(typed);
    if (n <= 0) n = 66;
    if (form == 1 && n > 127) n = 127;
    if (form >= 2 && form <= 7 && n > 99) n = 99;
    // This cap must precede the padding: with at most three digits, 3 - text.size() cannot wrap
    // round. With form 5, "200" becomes 99 and is returned as " 99".
    if (n > 999) n = 999;
    std::string text = std::to_string(n);
    return std::string(3 - text.size(), ' ') + text;
}

int PaperLengthLines(const std::string& stored) {
    const long n = Number(stored);
    return n <= 0 ? 66 : static_cast<int>(n > 999 ? 999 : n);
}

int LabelWidthColumns(const PrintSettings& s) {
    const long n = Number(s.labelWidth);
    if (n <= 0) return 0;
    return static_cast<int>(n > 254 ? 254 : n);
}

int LabelsAcross(const PrintSettings& s) {
    const long n = Number(s.labels);
    // Labels "3" with an empty width still gives 1, since columns cannot be laid out without a
    // width.
    if (n < 1 || n > 9 || LabelWidthColumns(s) == 0) return 1;
    return static_cast<int>(n);
}

std::string LineSpacingName(int code) {
    return Padded(code == 1 ? "Dense (8 lpi)" : "Normal (6 lpi)", 15);
}

std::string CharSpacingName(int code) {
    static const char* const names[] = {"Wide (5 cpi)", "Wide compressed (8.5 cpi)",
                                        "Normal (10 cpi)", "Compressed (17 cpi)"};
    return Padded(names[code & 3], 25);
}

std::string PauseName(int code) {
    return Padded(code == 1 ? "Yes" : "No", 15);
}

}  // namespace vellumar
