/*
 * Checks the path from a printer's place in the selection list to the bytes that set the printer
 * up. A list position gives a model number, the number gives a record of control codes, and the
 * record is combined with spacing and paper length into the initialisation string. The expected
 * bytes are written out here instead of being taken from the table, so a changed code shows up as
 * a failure. Page lengths are tested alone first, then inside the whole string.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "output/printer_table.h"

namespace vellumar {
namespace {

// Builds the string byte by byte so that zero bytes survive: H({27, 'W', 0}) has three bytes. A
// string made from a plain literal would end at the first zero and lose the argument of such a
// code.
std::string H(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

TEST(PrinterTable, ListShowsThirtyNineModelsInItsOrder) {
    // List positions count from 1 and differ from model numbers, which count from 0: the first
    // line of the list is model 2.
    EXPECT_EQ(PrinterListEntry(1), 2);
    EXPECT_EQ(LoadPrinter(PrinterListEntry(1)).ModelName, "Brother HR-15/25");
    EXPECT_EQ(LoadPrinter(PrinterListEntry(7)).ModelName, "Canon Color Ink Jet");
    EXPECT_EQ(LoadPrinter(PrinterListEntry(20)).ModelName, "IBM Graphics");
    EXPECT_EQ(LoadPrinter(PrinterListEntry(36)).ModelName, "Toshiba P1340/1350");
    EXPECT_EQ(LoadPrinter(PrinterListEntry(39)).ModelName, "Other (no control codes)");
    // A set drops duplicates, so its size equals the number of positions only when no model is
    // listed twice. Models 0 to 40 are 41 numbers; without 12 and 13 they leave the 39 expected
    // below.
    std::set<int> models;
    for (int p = 1; p <= PrinterListSize; ++p) {
        models.insert(PrinterListEntry(p));
        // Position and entry must be inverses, so that a stored model number leads back to its own
        // line in the list.
        EXPECT_EQ(PrinterListPosition(PrinterListEntry(p)), p);
        // The settings screen shows the name in columns 41 to 79, which leaves room for 39
        // characters.
        EXPECT_LE(LoadPrinter(PrinterListEntry(p)).ModelName.size(), 39u);
    }
    EXPECT_EQ(models.size(), 39u);
    // Models 12 and 13 exist without codes and are not offered.
    EXPECT_EQ(models.count(12) + models.count(13), 0u);
    EXPECT_EQ(LoadPrinter(12).ModelName, "Dataproducts Prism PRO");
    EXPECT_EQ(LoadPrinter(13).ModelName, "Dataproducts Prism RGB");
    // Position 0 means that the model is not in the list; real positions start at 1.
    EXPECT_EQ(PrinterListPosition(12), 0);
}

TEST(PrinterTable, ModelsOutsideTheTableReadAsNoCodes) {
    // Model 40 is the last one in the table, so 41 is the first number past it. 200 and -1 cover a
    // number far outside and a negative one, which must not be used as an index.
    for (int model : {41, 200, -1}) {
        const PrinterRecord p = LoadPrinter(model);
        EXPECT_EQ(p.ModelName, "Other (no control codes)");
        EXPECT_EQ(p.BoldOn, "");
        EXPECT_EQ(p.PageLengthForm, 0);
    }
}

TEST(PrinterTable, EveryCodeFitsNineBytes) {
    // Runs over model numbers, not list positions, so that the codes of models missing from the
    // list are measured too.
    for (int m = 0; m < PrinterModels; ++m) {
        const PrinterRecord p = LoadPrinter(m);
        // Pointers let one loop visit the string members of the record without copying them. A new
        // code member has to be added here by hand, or its length goes unchecked.
        for (const std::string* code :
             {&p.BoldOn, &p.BoldOff, &p.BoldOnCompressed, &p.BoldOffCompressed, &p.UnderlineOn,
              &p.UnderlineOff, &p.SixLpi, &p.EightLpi, &p.PageLengthCode, &p.PitchNormal,
              &p.PitchAlternate, &p.PitchCompressed, &p.WideOn, &p.WideOff, &p.InitCode})
            EXPECT_LE(code->size(), 9u) << m;
        // Forms 0 to 7 are the ones with an expected result in the page length test below.
        EXPECT_LE(p.PageLengthForm, 7) << m;
    }
}

// One row of every family of the control-code table, field by field.
TEST(PrinterTable, CodesOfEachFamily) {
    // The rows fill these members by position, so their order must match: four bold codes, two for
    // underline, two for line spacing, the length code with its form, three pitches, wide on and
    // off, then the start code. Swapping two strings would still compile.
    struct Row {
        int model;
        std::string boldOn, boldOff, boldCOn, boldCOff, ulOn, ulOff, six, eight, length;
        int form;
        std::string normal, alternate, compressed, wideOn, wideOff, init;
    };
    // An empty string means that the printer has no such code. Some codes repeat within a row:
    // model 18 has the same bytes for the alternate and the compressed pitch. Model 15 turns bold
    // on with 27 'E' normally and 27 'G' in compressed print, while model 31 uses 27 'G' for both.
    const Row rows[] = {
        {0, H({27, 'E'}), H({27, 'F'}), H({27, 'G'}), H({27, 'H'}), H({27, '-', 1}),
         H({27, '-', 0}), H({27, '2'}), H({27, '0'}), H({27, 'C'}), 1, H({0x12}), H({0x12}),
         H({0x0F}), H({27, 'W', 1}), H({27, 'W', 0}), ""},
        {15, H({27, 'E'}), H({27, 'F'}), H({27, 'G'}), H({27, 'H'}), H({27, '-', 1}),
         H({27, '-', 0}), H({27, '2'}), H({27, '0'}), H({27, 'C'}), 1, H({0x12, 27, 'P'}),
         H({0x12, 27, 'M'}), H({0x0F}), H({27, 'W', 1}), H({27, 'W', 0}), ""},
        {38, H({27, 'E'}), H({27, 'F'}), H({27, 'G'}), H({27, 'H'}), H({27, '-', 1}),
         H({27, '-', 0}), H({27, '2'}), H({27, '0'}), H({27, 'C'}), 1, H({27, 'P'}), H({27, 'M'}),
         H({27, 'M'}), H({27, 'W', 1}), H({27, 'W', 0}), ""},
        {27, H({27, 'E'}), H({27, 'F'}), H({27, 'G'}), H({27, 'H'}), H({27, '-', 1}),
         H({27, '-', 0}), H({27, '2'}), H({27, '0'}), H({27, 'C'}), 1, H({27, 'B', 1}),
         H({27, 'B', 2}), H({27, 'B', 3}), H({27, 'W', 1}), H({27, 'W', 0}), ""},
        {21, "", "", "", "", H({27, '-', 1}), H({27, '-', 0}), H({27, '2'}), H({27, '0'}),
         H({27, 'C'}), 1, H({27, 'X', 0}), H({27, 'X', 0}), H({0x0F}), H({27, 'W', 1}),
         H({27, 'W', 0}), ""},
        {31, H({27, 'G'}), H({27, 'H'}), H({27, 'G'}), H({27, 'H'}), H({27, '-', 1}),
         H({27, '-', 0}), H({27, '2'}), H({27, '0'}), "", 0, "", "", "", H({27, 'W', 1}),
         H({27, 'W', 0}), ""},
        {29, H({27, 'W'}), H({27, '&'}), H({27, 'W'}), H({27, '&'}), H({27, 'E'}), H({27, 'R'}),
         H({27, 0x1E, 9}), H({27, 0x1E, 7}), H({27, 0x0C}), 1, H({27, 0x1F, 0x0D}),
         H({27, 0x1F, 0x0B}), H({27, 0x1F, 0x0B}), "", "", ""},
        {18, H({27, 'W'}), H({27, '&'}), H({27, 'W'}), H({27, '&'}), "", "", H({27, 0x1E, 9}),
         H({27, 0x1E, 7}), H({27, 0x0C}), 1, H({27, 0x1F, 0x0D}), H({27, 0x1F, 0x0B}),
         H({27, 0x1F, 0x0B}), "", "", ""},
        {3, H({27, '!'}), H({27, '"'}), H({27, '!'}), H({27, '"'}), H({27, 'X'}), H({27, 'Y'}),
         H({27, 'A'}), H({27, 'B'}), "", 0, H({27, 'N'}), H({27, 'E'}), H({27, 'Q'}), H({0x0E}),
         H({0x0F}), ""},
        {5, H({27, '!'}), H({27, '"'}), H({27, '!'}), H({27, '"'}), H({27, 'X'}), H({27, 'Y'}),
         H({27, 'A'}), H({27, 'B'}), "", 0, H({27, 'H'}), H({27, 'E'}), H({27, 'Q'}), H({0x0E}),
         H({0x0F}), ""},
        {6, H({27, 'W'}), H({27, '&'}), H({27, 'W'}), H({27, '&'}), "", "", H({27, 'L', '0', '8'}),
         H({27, 'L', '0', '6'}), H({27, 'F'}), 2, H({27, 'E', '1', '2'}), H({27, 'E', '1', '0'}),
         H({27, 'E', '1', '0'}), "", "", ""},
        {22, H({27, 'Q'}), H({27, 'R'}), H({27, 'Q'}), H({27, 'R'}), H({27, 'I'}), H({27, 'J'}),
         H({27, 'L', '0', '8'}), H({27, 'L', '0', '6'}), H({27, 'F'}), 2, H({27, 'E', '1', '2'}),
         H({27, 'E', '1', '0'}), H({27, 'E', '1', '0'}), "", "", ""},
        {10, "", "", "", "", "", "", H({27, '8', '0', '8'}), H({27, '8', '0', '6'}), "", 0,
         H({27, 'P'}), H({27, 'E'}), H({27, 'E'}), "", "", ""},
        {11, "", "", "", "", "", "", H({27, 'B', ',', '8', '$'}), H({27, 'B', ',', '6', '$'}),
         H({27, 'L', ','}), 6, H({0x1D}), H({0x1E}), H({0x1F}), H({1}), H({2}), ""},
        {37, H({27, '(', 's', '4', 'B'}), H({27, '(', 's', '0', 'B'}), H({27, '(', 's', '4', 'B'}),
         H({27, '(', 's', '0', 'B'}), H({27, '&', 'd', 'D'}), H({27, '&', 'd', '@'}),
         H({27, '&', 'l', '6', 'D'}), H({27, '&', 'l', '8', 'D'}), H({27, '&', 'l'}), 5,
         H({27, '(', 's', '1', '0', 'H'}), H({27, '(', 's', '1', '2', 'H'}),
         H({27, '(', 's', '1', '2', 'H'}), "", "", ""},
        {19, H({27, 'G'}), H({27, 'H'}), H({27, 'G'}), H({27, 'H'}), H({27, '-'}), H({27, '\''}),
         H({27, '2'}), H({27, '0'}), H({27, 'C'}), 1, H({27, 'S'}), H({27, 'I'}), H({27, 'I'}), "",
         "", ""},
        {36, "", "", "", "", "", "", H({27, ']', 'W'}), H({27, ']', 'U'}), "", 0,
         H({27, ']', 'L'}), H({27, ']', 'J'}), H({27, ']', 'J'}), "", "", ""},
        {20, H({27, 'H'}), H({27, 'I'}), H({27, 'H'}), H({27, 'I'}), H({27, 'C'}), H({27, 'D'}),
         H({27, '6'}), H({27, '8'}), H({27, 'F'}), 2, H({0x1E}), H({0x1C}), H({0x1D}), "", "", ""},
        {23, "", "", "", "", H({27, '0'}), H({27, '9'}), H({27, '[', '1', '2', 'x'}),
         H({27, '[', '0', '9', 'x'}), H({27, '['}), 3, H({27, '[', '1', 'w'}),
         H({27, '[', '2', 'w'}), H({27, '[', '4', 'w'}), H({27, '8'}), H({27, '<'}), ""},
        {34, H({27, 'E'}), H({27, 'F'}), H({27, 'G'}), H({27, 'H'}), "", "", H({27, '2'}),
         H({27, '0'}), H({27, 'C'}), 1, H({27, 'y'}), H({27, 'z'}), H({27, 'P'}), H({27, 'S'}),
         H({27, 'T'}), H({27, '@'})},
        {35, H({27, 'Q'}), H({27, 'R'}), H({27, 'Q'}), H({27, 'R'}), H({27, 'I'}), H({27, 'J'}),
         H({27, 0x1E, 9}), H({27, 0x1E, 7}), H({27, 'F'}), 2, H({27, 'y'}), H({27, 'z'}),
         H({27, 'z'}), "", "", H({27, 0x0D, 'P'})},
        {33, "", "", "", "", "", "", H({27, 'A'}), H({27, 'B'}), H({27, 'Z'}), 1, H({27, 'N'}),
         H({27, 'N'}), H({27, 'N'}), H({0x0E}), H({0x0F}), ""},
        {39, "", "", "", "", "", "", H({27, 0x1E, 9}), H({27, 0x1E, 7}), "", 0,
         H({27, 0x1F, 0x0D}), H({27, 0x1F, 0x0B}), H({27, 0x1F, 0x0B}), "", "", ""},
        {40, "", "", "", "", H({27, 'I'}), H({27, 'J'}), H({27, 0x0C, '0', '8'}),
         H({27, 0x0C, '0', '6'}), H({27, 'F'}), 7, H({27, 'E', '1', '2'}), H({27, 'E', '1', '0'}),
         H({27, 'E', '0', '8'}), H({27, '!'}), H({27, '"'}), ""},
        {1, "", "", "", "", "", "", "", "", "", 0, "", "", "", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.model);
        const PrinterRecord p = LoadPrinter(r.model);
        EXPECT_EQ(p.BoldOn, r.boldOn);
        EXPECT_EQ(p.BoldOff, r.boldOff);
        EXPECT_EQ(p.BoldOnCompressed, r.boldCOn);
        EXPECT_EQ(p.BoldOffCompressed, r.boldCOff);
        EXPECT_EQ(p.UnderlineOn, r.ulOn);
        EXPECT_EQ(p.UnderlineOff, r.ulOff);
        EXPECT_EQ(p.SixLpi, r.six);
        EXPECT_EQ(p.EightLpi, r.eight);
        EXPECT_EQ(p.PageLengthCode, r.length);
        EXPECT_EQ(p.PageLengthForm, r.form);
        EXPECT_EQ(p.PitchNormal, r.normal);
        EXPECT_EQ(p.PitchAlternate, r.alternate);
        EXPECT_EQ(p.PitchCompressed, r.compressed);
        EXPECT_EQ(p.WideOn, r.wideOn);
        EXPECT_EQ(p.WideOff, r.wideOff);
        EXPECT_EQ(p.InitCode, r.init);
    }
    // Members of a family carry the same codes under their own names.
    for (int m : {4, 16, 24, 30}) EXPECT_EQ(LoadPrinter(m).PitchNormal, H({0x12})) << m;
    for (int m : {17, 25}) EXPECT_EQ(LoadPrinter(m).PitchNormal, H({0x12, 27, 'P'})) << m;
    // Underline separates these from model 18, which shares the bold and pitch codes of model 29
    // but has no underline.
    for (int m : {2, 8, 14}) EXPECT_EQ(LoadPrinter(m).UnderlineOn, H({27, 'E'})) << m;
    for (int m : {26, 28}) EXPECT_EQ(LoadPrinter(m).PitchCompressed, H({27, 'B', 3})) << m;
    for (int m : {7, 9}) EXPECT_EQ(LoadPrinter(m).BoldOn, "") << m;
    // The 6 lpi code alone would also fit models 18, 29 and 35; the empty bold code in the next
    // check tells model 32 apart from those.
    EXPECT_EQ(LoadPrinter(32).SixLpi, H({27, 0x1E, 9}));
    EXPECT_EQ(LoadPrinter(32).BoldOn, "");
}

TEST(PageLength, EveryFormOfTheLength) {
    struct Case {
        int form, lines, lineSpacing;
        std::string bytes;
    };
    // Line spacing 0 is 6 lpi and 1 is 8 lpi. Form 1 sends the number as a single byte, the others
    // as digits with leading zeros: 9 lines in form 6 are 9 x 8 = 72, sent as "072$". Rounding
    // differs by form: form 4 goes up to whole inches, while form 7 drops the fraction, so 66 x 6
    // / 8 = 49.5 gives 49.
    const Case cases[] = {
        {0, 66, 0, ""},
        {1, 66, 0, H({66})},
        {1, 127, 1, H({127})},
        {2, 66, 0, "66"},
        {2, 7, 1, "07"},
        {3, 66, 0, "66p"},
        {4, 66, 0, "11000e"},   // 11 inches
        {4, 67, 0, "12000e"},   // part of an inch counts as one
        {4, 66, 1, "09000e"},   // 8.25 inches at 8 lpi
        {5, 60, 0, "60P"},
        {6, 66, 0, "528$"},     // 1/48 inch at 6 lpi: lines x 8
        {6, 66, 1, "396$"},     // at 8 lpi: lines x 6
        {6, 9, 0, "072$"},
        {7, 66, 0, "66"},
        {7, 66, 1, "49"},       // lines of 6 lpi: 66 x 6 / 8
    };
    for (const Case& c : cases) {
        // Packs form and lines into one number for the failure text: 4067 is form 4 with 67 lines.
        SCOPED_TRACE(c.form * 1000 + c.lines);
        EXPECT_EQ(PageLengthBytes(c.form, c.lines, c.lineSpacing), c.bytes);
    }
}

TEST(PageLength, FormsNoModelUsesComeFromTheBuilder) {
    // Model 1's record has no codes, so apart from the carriage return only the length code set
    // here appears in the result. The calls pass model number 2, because the next test expects an
    // empty string for model 1.
    PrinterRecord p = LoadPrinter(1);
    p.PageLengthCode = H({27, 'Q'});
    p.PageLengthForm = 4;
    EXPECT_EQ(InitialisationString(p, 2, 2, 1, 66), "\r" + H({27, 'Q'}) + "09000e");
    p.PageLengthForm = 7;
    EXPECT_EQ(InitialisationString(p, 2, 2, 1, 66), "\r" + H({27, 'Q'}) + "49");
}

TEST(InitialisationString, ByModelAndSettings) {
    struct Case {
        int model, charSpacing, lineSpacing, length;
        std::string bytes;
    };
    // The parts follow a fixed order: carriage return, start code, wide on or off, pitch, line
    // spacing, page length, underline off, bold off. Empty codes add nothing, so model 10 sends
    // just the return, pitch and line spacing. Character spacings 0 and 1 turn wide on, 2 and 3
    // turn it off; 1 and 3 take the compressed pitch, 0 and 2 the normal one. Wide compressed on
    // model 15 still ends with the ordinary bold off, 27 'F', not the compressed 27 'H'.
    const Case cases[] = {
        // No codes: not even the carriage return.
        {1, 2, 0, 66, ""},
        {1, 0, 1, 66, ""},
        // Form 1: the length as one byte.
        {15, 2, 0, 66,
         "\r" + H({27, 'W', 0}) + H({0x12, 27, 'P'}) + H({27, '2'}) + H({27, 'C', 66}) +
             H({27, '-', 0}) + H({27, 'F'})},
        // Wide compressed at 8 lpi.
        {15, 1, 1, 88,
         "\r" + H({27, 'W', 1}) + H({0x0F}) + H({27, '0'}) + H({27, 'C', 88}) + H({27, '-', 0}) +
             H({27, 'F'})},
        // Form 2, a printer without wide codes.
        {20, 2, 0, 66, "\r" + H({0x1E}) + H({27, '6'}) + H({27, 'F'}) + "66" + H({27, 'D'}) +
                           H({27, 'I'})},
        // Form 3, compressed at 8 lpi.
        {23, 3, 1, 66, "\r" + H({27, '<'}) + H({27, '[', '4', 'w'}) + H({27, '[', '0', '9', 'x'}) +
                           H({27, '['}) + "66p" + H({27, '9'})},
        // Form 5.
        {37, 2, 0, 60, "\r" + H({27, '(', 's', '1', '0', 'H'}) + H({27, '&', 'l', '6', 'D'}) +
                           H({27, '&', 'l'}) + "60P" + H({27, '&', 'd', '@'}) +
                           H({27, '(', 's', '0', 'B'})},
        // Form 6, wide.
        {11, 0, 0, 66, "\r" + H({1}) + H({0x1D}) + H({27, 'B', ',', '8', '$'}) + H({27, 'L', ','}) +
                           "528$"},
        // Form 0 with codes; the InitCode first.
        {34, 2, 0, 66, "\r" + H({27, '@'}) + H({27, 'T'}) + H({27, 'y'}) + H({27, '2'}) +
                           H({27, 'C', 66}) + H({27, 'F'})},
        {35, 3, 0, 66, "\r" + H({27, 0x0D, 'P'}) + H({27, 'z'}) + H({27, 0x1E, 9}) + H({27, 'F'}) +
                           "66" + H({27, 'J'}) + H({27, 'R'})},
        {10, 2, 1, 66, "\r" + H({27, 'P'}) + H({27, '8', '0', '6'})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The record and the model number are separate arguments, so both must come from the same
        // case for the result to describe one printer.
        EXPECT_EQ(InitialisationString(LoadPrinter(c.model), c.model, c.charSpacing, c.lineSpacing,
                                       c.length),
                  c.bytes);
    }
}

}  // namespace
}  // namespace vellumar
