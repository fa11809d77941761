// The print settings of a layout (PRTOPTS): eight values kept in the
// layout's level (4)(5)(L) under (2), each a length-prefixed string, created
// with their defaults the first time they are needed. Printing reads them
// again at the start of every command; there is no other copy.
#pragma once

#include <cstdint>
#include <string>

#include "layouts/layout_model.h"
#include "store/keyed_store.h"

namespace vellumar {

// The entry of a layout's level holding its print settings, and the keys in it.
inline constexpr std::uint8_t PrintSettingsKey = 2;
enum PrintSettingKey : std::uint8_t {
    DestinationSetting = 1,
    PrinterModelSetting = 5,
    PaperLengthSetting = 6,
    CharSpacingSetting = 7,
    LineSpacingSetting = 8,
    PauseSetting = 9,
    LabelsSetting = 11,
    LabelWidthSetting = 12,
};

inline constexpr int DestinationWidth = 14;

// The settings as stored (texts), with their defaults.
struct PrintSettings {
    std::string destination = "LPT1:";
    int model = 1;                  // one character whose code is the model number
    std::string paperLength = "66";  // up to 3 digits
    int charSpacing = 2;            // 0 Wide, 1 Wide compressed, 2 Normal, 3 Compressed
    int lineSpacing = 0;            // 0 6 lpi, 1 8 lpi
    int pause = 0;                  // 0 no, 1 yes
    std::string labels = "1";       // one digit
    std::string labelWidth;         // up to 2 digits
};

// The settings of a layout's level open on `layoutChannel`: the level (2)
// and every missing setting are created with their defaults first.
class PrintSettingsStore {
  public:
    PrintSettingsStore(KeyedStore& store, int layoutChannel)
        : store_(store), layout_(layoutChannel) {}

    // Creates the level and the missing settings, then reads them all.
    PrintSettings Load();
    void Save(const PrintSettings& settings);
    // One setting's stored text.
    void Put(PrintSettingKey key, const std::string& value);
    std::string Get(PrintSettingKey key);

  private:
    KeyedStore& store_;
    int layout_;
};

// The paper length rule: a value that is no number, or 0, becomes 66; with
// form 1 a value above 127 becomes 127; with forms 2 to 7 one above 99
// becomes 99; with form 0 up to 999 stays. The result right-aligned in 3
// characters.
std::string ApplyPaperLengthRule(const std::string& typed, int pageLengthForm);
// The paper length as a number of lines (66 when it is no number).
int PaperLengthLines(const std::string& stored);

// What printing takes as the number of labels across: the digit when it is
// 1 to 9 and the label width is a number above 0, otherwise 1.
int LabelsAcross(const PrintSettings& settings);
// The label width as a number of columns (0 when empty or no number), at most 254.
int LabelWidthColumns(const PrintSettings& settings);

// The shown names of the coded settings, padded to 15 and 25 characters.
std::string LineSpacingName(int code);
std::string CharSpacingName(int code);
std::string PauseName(int code);

}  // namespace vellumar
