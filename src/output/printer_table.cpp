/*
 * Holds the control codes of the known printer models and builds from them the byte string that
 * sets a printer up for a print. Each model is kept as one packed string, which LoadPrinter
 * unpacks into a record of named fields; InitialisationString then joins the fields that match the
 * chosen spacing and page length. Packing and unpacking share one fixed field order, so a change
 * to one needs the same change in the other. A separate list gives the order in which models are
 * offered, so model numbers can stay fixed while the list order changes.
 */
#include "output/printer_table.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace vellumar {

namespace {

// One code string written as its bytes.
std::string C(std::initializer_list<int> bytes) {
    // Bytes are appended one at a time because some codes contain a zero, such as 1B 2D 00, which
    // would end a plain C string early.
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A model's sixteen code fields packed as the table keeps them: fifteen
// length-prefixed strings with the page-length form as one bare byte between
// the page-length code and the normal pitch.
struct Entry {
    std::string_view name;
    std::string packed;
};

// The length goes into a single byte, so a code may have at most 255 characters. The code 1B 45 is
// packed as 02 1B 45, and an empty code as a lone 00. The caller must pass nine codes before the
// form and six after it, or LoadPrinter reads every later field from the wrong place.
std::string Pack(std::initializer_list<std::string> before, int form,
                 std::initializer_list<std::string> after) {
    std::string s;
    for (const std::string& code : before) {
        s.push_back(static_cast<char>(code.size()));
        s += code;
    }
    s.push_back(static_cast<char>(form));
    for (const std::string& code : after) {
        s.push_back(static_cast<char>(code.size()));
        s += code;
    }
    return s;
}

// An empty code still takes up its place in the packed string, and adds nothing when the
// initialisation string is joined.
const std::string E;  // no such command

// The families of models that share their codes.
std::string IbmFamily(const std::string& normal, const std::string& alternate,
                      const std::string& compressed) {
    // The order is bold on and off, the same pair for compressed pitch, underline on and off, 6
    // and 8 lines per inch, then the page length code. Here the two bold pairs differ. Form 1 adds
    // the length as one raw byte, so 66 lines are sent as 1B 43 42.
    return Pack({C({0x1B, 0x45}), C({0x1B, 0x46}), C({0x1B, 0x47}), C({0x1B, 0x48}),
                 C({0x1B, 0x2D, 0x01}), C({0x1B, 0x2D, 0x00}), C({0x1B, 0x32}), C({0x1B, 0x30}),
                 C({0x1B, 0x43})},
                1, {normal, alternate, compressed, C({0x1B, 0x57, 0x01}), C({0x1B, 0x57, 0x00}), E});
}

std::string DiabloFamily(const std::string& boldOn, const std::string& boldOff,
                         const std::string& ulOn, const std::string& ulOff) {
    // One bold pair serves both normal and compressed pitch. Alternate and compressed pitch also
    // share a code, and with both wide codes empty the wide settings change only the pitch that is
    // sent.
    return Pack({boldOn, boldOff, boldOn, boldOff, ulOn, ulOff, C({0x1B, 0x1E, 0x09}),
                 C({0x1B, 0x1E, 0x07}), C({0x1B, 0x0C})},
                1,
                {C({0x1B, 0x1F, 0x0D}), C({0x1B, 0x1F, 0x0B}), C({0x1B, 0x1F, 0x0B}), E, E, E});
}

std::string DaisyFamily(const std::string& boldOn, const std::string& boldOff,
                        const std::string& ulOn, const std::string& ulOff) {
    // The parameters are ASCII digits, not raw values: 30 38 is the text "08". Form 2 continues in
    // the same way, so 66 lines give 1B 46 36 36.
    return Pack({boldOn, boldOff, boldOn, boldOff, ulOn, ulOff, C({0x1B, 0x4C, 0x30, 0x38}),
                 C({0x1B, 0x4C, 0x30, 0x36}), C({0x1B, 0x46})},
                2,
                {C({0x1B, 0x45, 0x31, 0x32}), C({0x1B, 0x45, 0x31, 0x30}),
                 C({0x1B, 0x45, 0x31, 0x30}), E, E, E});
}

std::string ItohFamily(const std::string& normal) {
    // With an empty page length code and form 0, no page length is sent for these models.
    return Pack({C({0x1B, 0x21}), C({0x1B, 0x22}), C({0x1B, 0x21}), C({0x1B, 0x22}),
                 C({0x1B, 0x58}), C({0x1B, 0x59}), C({0x1B, 0x41}), C({0x1B, 0x42}), E},
                0, {normal, C({0x1B, 0x45}), C({0x1B, 0x51}), C({0x0E}), C({0x0F}), E});
}

std::string NoCodes() {
    // Packs to sixteen zero bytes: nine empty lengths, form 0 and six empty lengths. LoadPrinter
    // can therefore unpack it like any other entry.
    return Pack({E, E, E, E, E, E, E, E, E}, 0, {E, E, E, E, E, E});
}

const std::array<Entry, PrinterModels>& Table() {
    // Built once, on the first call; later calls return the same array, so references into it stay
    // valid while the program runs.
    static const std::array<Entry, PrinterModels> table = [] {
        const std::string ibm = IbmFamily(C({0x12}), C({0x12}), C({0x0F}));
        const std::string epsonFx =
            IbmFamily(C({0x12, 0x1B, 0x50}), C({0x12, 0x1B, 0x4D}), C({0x0F}));
        const std::string star =
            IbmFamily(C({0x1B, 0x42, 0x01}), C({0x1B, 0x42, 0x02}), C({0x1B, 0x42, 0x03}));
        const std::string diablo =
            DiabloFamily(C({0x1B, 0x57}), C({0x1B, 0x26}), C({0x1B, 0x45}), C({0x1B, 0x52}));
        const std::string daisyNone = DaisyFamily(E, E, E, E);
        // The index is the model number that layouts store in their settings, so existing entries
        // must not be moved or renumbered. Every index below PrinterModels needs a packed record,
        // because LoadPrinter unpacks whichever one is asked for.
        std::array<Entry, PrinterModels> t{};
        t[0] = {"IBM Graphics", ibm};
        // This is the model a layout starts with, since the default model setting is 1.
        t[1] = {"Other (no control codes)", NoCodes()};
        t[2] = {"Brother HR-15/25", diablo};
        t[3] = {"C. Itoh 8510 (Prowriter)", ItohFamily(C({0x1B, 0x4E}))};
        t[4] = {"C. Itoh 8510 (IBM mode)", ibm};
        t[5] = {"C. Itoh 8600", ItohFamily(C({0x1B, 0x48}))};
        t[6] = {"C. Itoh A10", DaisyFamily(C({0x1B, 0x57}), C({0x1B, 0x26}), E, E)};
        t[7] = {"C. Itoh F10 (Starwriter)", daisyNone};
        t[8] = {"Comrex II", diablo};
        t[9] = {"Daisy M45", daisyNone};
        t[10] = {"DaisyWriter 2000",
                 Pack({E, E, E, E, E, E, C({0x1B, 0x38, 0x30, 0x38}), C({0x1B, 0x38, 0x30, 0x36}),
                       E},
                      0, {C({0x1B, 0x50}), C({0x1B, 0x45}), C({0x1B, 0x45}), E, E, E})};
        // Form 6 measures the page in 48ths of an inch, which is why the spacing codes carry 8 and
        // 6, the height of one line at 6 and at 8 lines per inch.
        t[11] = {"Dataproducts Prism",
                 Pack({E, E, E, E, E, E, C({0x1B, 0x42, 0x2C, 0x38, 0x24}),
                       C({0x1B, 0x42, 0x2C, 0x36, 0x24}), C({0x1B, 0x4C, 0x2C})},
                      6, {C({0x1D}), C({0x1E}), C({0x1F}), C({0x01}), C({0x02}), E})};
        // This model and the next have no place in ListOrder, so they can be loaded by number but
        // PrinterListPosition returns 0 for them.
        t[12] = {"Dataproducts Prism PRO", NoCodes()};
        t[13] = {"Dataproducts Prism RGB", NoCodes()};
        t[14] = {"Dynax 15", diablo};
        t[15] = {"Epson FX", epsonFx};
        t[16] = {"Epson MX", ibm};
        t[17] = {"Epson RX", epsonFx};
        t[18] = {"Juki 6100", DiabloFamily(C({0x1B, 0x57}), C({0x1B, 0x26}), E, E)};
        t[19] = {"NEC 3550 Spinwriter",
                 Pack({C({0x1B, 0x47}), C({0x1B, 0x48}), C({0x1B, 0x47}), C({0x1B, 0x48}),
                       C({0x1B, 0x2D}), C({0x1B, 0x27}), C({0x1B, 0x32}), C({0x1B, 0x30}),
                       C({0x1B, 0x43})},
                      1, {C({0x1B, 0x53}), C({0x1B, 0x49}), C({0x1B, 0x49}), E, E, E})};
        t[20] = {"Okidata 82, 84, 92, 93",
                 Pack({C({0x1B, 0x48}), C({0x1B, 0x49}), C({0x1B, 0x48}), C({0x1B, 0x49}),
                       C({0x1B, 0x43}), C({0x1B, 0x44}), C({0x1B, 0x36}), C({0x1B, 0x38}),
                       C({0x1B, 0x46})},
                      2, {C({0x1E}), C({0x1C}), C({0x1D}), E, E, E})};
        t[21] = {"Okidata 82, 84, 92, 93 (IBM mode)",
                 Pack({E, E, E, E, C({0x1B, 0x2D, 0x01}), C({0x1B, 0x2D, 0x00}), C({0x1B, 0x32}),
                       C({0x1B, 0x30}), C({0x1B, 0x43})},
                      1,
                      {C({0x1B, 0x58, 0x00}), C({0x1B, 0x58, 0x00}), C({0x0F}),
                       C({0x1B, 0x57, 0x01}), C({0x1B, 0x57, 0x00}), E})};
        t[22] = {"Qume Sprint 11",
                 DaisyFamily(C({0x1B, 0x51}), C({0x1B, 0x52}), C({0x1B, 0x49}), C({0x1B, 0x4A}))};
        t[23] = {"Siemens PT88, 89",
                 Pack({E, E, E, E, C({0x1B, 0x30}), C({0x1B, 0x39}),
                       C({0x1B, 0x5B, 0x31, 0x32, 0x78}), C({0x1B, 0x5B, 0x30, 0x39, 0x78}),
                       C({0x1B, 0x5B})},
                      3,
                      {C({0x1B, 0x5B, 0x31, 0x77}), C({0x1B, 0x5B, 0x32, 0x77}),
                       C({0x1B, 0x5B, 0x34, 0x77}), C({0x1B, 0x38}), C({0x1B, 0x3C}), E})};
        t[24] = {"Siemens PT88, 89 (IBM mode)", ibm};
        t[25] = {"Smith-Corona D-200, 300", epsonFx};
        t[26] = {"Star Delta-10/15", star};
        t[27] = {"Star Gemini-10X/15X", star};
        t[28] = {"Star Radix-10/15", star};
        t[29] = {"Diablo 630 ECS", diablo};
        t[30] = {"Hewlett-Packard Think Jet", ibm};
        t[31] = {"Canon Color Ink Jet",
                 Pack({C({0x1B, 0x47}), C({0x1B, 0x48}), C({0x1B, 0x47}), C({0x1B, 0x48}),
                       C({0x1B, 0x2D, 0x01}), C({0x1B, 0x2D, 0x00}), C({0x1B, 0x32}),
                       C({0x1B, 0x30}), E},
                      0, {E, E, E, C({0x1B, 0x57, 0x01}), C({0x1B, 0x57, 0x00}), E})};
        t[32] = {"Transtar 120/130", DiabloFamily(E, E, E, E)};
        t[33] = {"Transtar 315",
                 Pack({E, E, E, E, E, E, C({0x1B, 0x41}), C({0x1B, 0x42}), C({0x1B, 0x5A})}, 1,
                      {C({0x1B, 0x4E}), C({0x1B, 0x4E}), C({0x1B, 0x4E}), C({0x0E}), C({0x0F}),
                       E})};
        // This entry and the next are the ones with an InitCode, which InitialisationString sends
        // ahead of all other codes.
        t[34] = {"TI 855 (DP mode)",
                 Pack({C({0x1B, 0x45}), C({0x1B, 0x46}), C({0x1B, 0x47}), C({0x1B, 0x48}), E, E,
                       C({0x1B, 0x32}), C({0x1B, 0x30}), C({0x1B, 0x43})},
                      1,
                      {C({0x1B, 0x79}), C({0x1B, 0x7A}), C({0x1B, 0x50}), C({0x1B, 0x53}),
                       C({0x1B, 0x54}), C({0x1B, 0x40})})};
        t[35] = {"TI 855 (WP mode)",
                 Pack({C({0x1B, 0x51}), C({0x1B, 0x52}), C({0x1B, 0x51}), C({0x1B, 0x52}),
                       C({0x1B, 0x49}), C({0x1B, 0x4A}), C({0x1B, 0x1E, 0x09}),
                       C({0x1B, 0x1E, 0x07}), C({0x1B, 0x46})},
                      2,
                      {C({0x1B, 0x79}), C({0x1B, 0x7A}), C({0x1B, 0x7A}), E, E,
                       C({0x1B, 0x0D, 0x50})})};
        t[36] = {"NEC 7730 Spinwriter",
                 Pack({E, E, E, E, E, E, C({0x1B, 0x5D, 0x57}), C({0x1B, 0x5D, 0x55}), E}, 0,
                      {C({0x1B, 0x5D, 0x4C}), C({0x1B, 0x5D, 0x4A}), C({0x1B, 0x5D, 0x4A}), E, E,
                       E})};
        t[37] = {"Hewlett-Packard Laser Jet",
                 Pack({C({0x1B, 0x28, 0x73, 0x34, 0x42}), C({0x1B, 0x28, 0x73, 0x30, 0x42}),
                       C({0x1B, 0x28, 0x73, 0x34, 0x42}), C({0x1B, 0x28, 0x73, 0x30, 0x42}),
                       C({0x1B, 0x26, 0x64, 0x44}), C({0x1B, 0x26, 0x64, 0x40}),
                       C({0x1B, 0x26, 0x6C, 0x36, 0x44}), C({0x1B, 0x26, 0x6C, 0x38, 0x44}),
                       C({0x1B, 0x26, 0x6C})},
                      5,
                      {C({0x1B, 0x28, 0x73, 0x31, 0x30, 0x48}), C({0x1B, 0x28, 0x73, 0x31, 0x32, 0x48}),
                       C({0x1B, 0x28, 0x73, 0x31, 0x32, 0x48}), E, E, E})};
        t[38] = {"Epson LQ-1500", IbmFamily(C({0x1B, 0x50}), C({0x1B, 0x4D}), C({0x1B, 0x4D}))};
        t[39] = {"SilverReed EXP 400/500/550",
                 Pack({E, E, E, E, E, E, C({0x1B, 0x1E, 0x09}), C({0x1B, 0x1E, 0x07}), E}, 0,
                      {C({0x1B, 0x1F, 0x0D}), C({0x1B, 0x1F, 0x0B}), C({0x1B, 0x1F, 0x0B}), E, E,
                       E})};
        // The table's entry for this model lists, after eight empty codes,
        // 1B 49, 1B 4A, 1B 0C 30 38, 1B 0C 30 36, 1B 46, the byte 07, three
        // pitches, 1B 21, 1B 22 and an empty code. Read from the end as a
        // record: no bold codes, underline 1B 49 / 1B 4A, 6 / 8 lpi, page
        // length 1B 46 in form 7, pitches, wide 1B 21 / 1B 22, no InitCode.
        t[40] = {"Toshiba P1340/1350",
                 Pack({E, E, E, E, C({0x1B, 0x49}), C({0x1B, 0x4A}), C({0x1B, 0x0C, 0x30, 0x38}),
                       C({0x1B, 0x0C, 0x30, 0x36}), C({0x1B, 0x46})},
                      7,
                      {C({0x1B, 0x45, 0x31, 0x32}), C({0x1B, 0x45, 0x31, 0x30}),
                       C({0x1B, 0x45, 0x30, 0x38}), C({0x1B, 0x21}), C({0x1B, 0x22}), E})};
        return t;
    }();
    return table;
}

// Model numbers in the order they are offered: alphabetical by name, with the model without codes
// last. A model added to the table also needs a place here to be selectable by position.
constexpr std::array<int, PrinterListSize> ListOrder{
    2,  3,  4,  5,  6,  7,  31, 8,  9,  10, 11, 29, 14, 15, 38, 16, 17, 37, 30, 0,
    18, 19, 36, 20, 21, 22, 23, 24, 39, 25, 26, 27, 28, 34, 35, 40, 32, 33, 1};

// Out-of-range numbers are clamped so that exactly two digits come out: 7 gives "07" and 120 gives
// "99".
std::string TwoDigits(int n) {
    if (n < 0) n = 0;
    if (n > 99) n = 99;
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

PrinterRecord LoadPrinter(int model) {
    // A model number read from a layout may be any byte, so one outside the table falls back to
    // the model without codes before it is used as an index.
    if (model < 0 || model >= PrinterModels) model = NoCodesModel;
    const Entry& e = Table()[static_cast<std::size_t>(model)];
    // Both pointer lists must follow the field order of Pack, because the packed string holds
    // lengths and bytes but no field names.
    PrinterRecord r;
    std::string* before[] = {&r.BoldOn,      &r.BoldOff,      &r.BoldOnCompressed,
                             &r.BoldOffCompressed, &r.UnderlineOn, &r.UnderlineOff,
                             &r.SixLpi,      &r.EightLpi,     &r.PageLengthCode};
    std::string* after[] = {&r.PitchNormal, &r.PitchAlternate, &r.PitchCompressed,
                            &r.WideOn,      &r.WideOff,        &r.InitCode};
    std::size_t at = 0;
    auto take = [&](std::string* field) {
        // The length is read as unsigned so that one above 127 would not become a huge count. For
        // 02 1B 45 this copies two bytes and moves on by three.
        const std::size_t n = static_cast<unsigned char>(e.packed[at]);
        *field = e.packed.substr(at + 1, n);
        at += 1 + n;
    };
    for (std::string* f : before) take(f);
    // The form has no length byte in front of it, so it is read directly between the two groups
    // and moves the position by one.
    r.PageLengthForm = static_cast<unsigned char>(e.packed[at++]);
    for (std::string* f : after) take(f);
    r.ModelName = std::string(e.name);
    return r;
}

// Positions count from 1, which leaves 0 free for PrinterListPosition to mean that a model is not
// listed.
int PrinterListEntry(int position) {
    if (position < 1 || position > PrinterListSize) return NoCodesModel;
    return ListOrder[static_cast<std::size_t>(position - 1)];
}

int PrinterListPosition(int model) {
    for (int p = 1; p <= PrinterListSize; ++p)
        if (ListOrder[static_cast<std::size_t>(p - 1)] == model) return p;
    return 0;
}

// Returns only the part that follows the printer's page length code, including any closing letter
// the command needs.
std::string PageLengthBytes(int form, int lines, int lineSpacing) {
    const bool eight = lineSpacing != 0;
    switch (form) {
        case 1:
            // One byte holds the count. ApplyPaperLengthRule limits form 1 to 127, so a length
            // that went through it is not altered by the mask.
            return std::string(1, static_cast<char>(lines & 0xFF));
        case 2:
            return TwoDigits(lines);
        case 3:
            return TwoDigits(lines) + "p";
        case 4: {
            const int perInch = eight ? 8 : 6;
            return TwoDigits((lines + perInch - 1) / perInch) + "000e";
        }
        case 5:
            return TwoDigits(lines) + "P";
        case 6: {
            // A line is 8/48 inch high at 6 lines per inch and 6/48 at 8. So 66 lines give "528$"
            // at normal spacing and "396$" at dense spacing.
            int n = eight ? lines * 6 : lines * 8;
            if (n > 999) n = 999;
            std::string s = std::to_string(n);
            return std::string(3 - s.size(), '0') + s + "$";
        }
        case 7:
            // The length is expressed in lines of 1/6 inch, so dense lines are converted: 88
            // become 66. The division rounds down, and 66 dense lines give 49.
            return TwoDigits(eight ? lines * 6 / 8 : lines);
        default:
            // Form 0 ends here and adds nothing.
            return {};
    }
}

// Joins the codes in a fixed order. For model 0 with normal spacings and 66 lines, the codes after
// the return are 1B 57 00, 12, 1B 32, 1B 43 42, 1B 2D 00 and 1B 46.
std::string InitialisationString(const PrinterRecord& p, int model, int charSpacing,
                                 int lineSpacing, int pageLength) {
    std::string s;
    if (model != NoCodesModel) s.push_back('\r');
    s += p.InitCode;
    // Character spacing combines two properties: 0 and 1 switch wide on, 1 and 3 take the
    // compressed pitch. Code 1 is thus wide and compressed, and code 2 neither.
    s += charSpacing == 0 || charSpacing == 1 ? p.WideOn : p.WideOff;
    s += charSpacing == 1 || charSpacing == 3 ? p.PitchCompressed : p.PitchNormal;
    // Line spacing goes out before the page length, which matters to a printer that measures the
    // page in lines of the current spacing.
    s += lineSpacing == 0 ? p.SixLpi : p.EightLpi;
    s += p.PageLengthCode;
    s += PageLengthBytes(p.PageLengthForm, pageLength, lineSpacing);
    s += p.UnderlineOff;
    s += p.BoldOff;
    // An overlong string loses its end, so the bold and underline off codes are the first to go.
    if (s.size() > MaxInitLength) s.resize(MaxInitLength);
    return s;
}

}  // namespace vellumar
