// The printer table (PRTOPTS): the printer models a user can choose and the
// control-code strings printing sends for each, and the initialisation string
// a print run starts with.
//
// Models are numbered 0 to 40; a number outside that range reads as model 1,
// "Other (no control codes)". The choice list offers 39 of them in a fixed
// order (PrinterListEntry); models 12 and 13 are in the table without codes
// and are not offered. Every code string holds at most 9 bytes; an empty one
// means the printer has no such command.
#pragma once

#include <cstdint>
#include <string>

namespace vellumar {

inline constexpr int PrinterModels = 41;      // models 0 to 40
inline constexpr int PrinterListSize = 39;    // the positions of the choice list
inline constexpr int NoCodesModel = 1;        // "Other (no control codes)"
inline constexpr int MaxCodeLength = 9;
inline constexpr int MaxModelNameLength = 39;
inline constexpr std::size_t MaxInitLength = 50;

struct PrinterRecord {
    std::string BoldOn, BoldOff;
    std::string BoldOnCompressed, BoldOffCompressed;
    std::string UnderlineOn, UnderlineOff;
    std::string SixLpi, EightLpi;
    std::string PageLengthCode;
    int PageLengthForm = 0;  // 0 to 7: how the page length follows PageLengthCode
    std::string PitchNormal, PitchAlternate, PitchCompressed;
    std::string WideOn, WideOff;
    std::string InitCode;
    std::string ModelName;
};

// The printer record of a model (a number outside 0..40 gives model 1).
PrinterRecord LoadPrinter(int model);
// The model shown at a position (1 to 39) of the choice list; model 1 for
// any other position.
int PrinterListEntry(int position);
// The list position (1 to 39) of a model, 0 for a model not offered.
int PrinterListPosition(int model);

// The bytes that set the page length after PageLengthCode, in the form
// (0 to 7) for a page of `lines` lines at 6 (lineSpacing 0) or 8 (1) lines
// per inch.
std::string PageLengthBytes(int form, int lines, int lineSpacing);

// The initialisation string of a run: a carriage return (not for model 1),
// InitCode, WideOn or WideOff, the pitch, the line spacing, the page length,
// then UnderlineOff and BoldOff; at most 50 bytes.
std::string InitialisationString(const PrinterRecord& printer, int model, int charSpacing,
                                 int lineSpacing, int pageLength);

}  // namespace vellumar
