// Printing (DOPRINT): the records of the browsed set, in browse order,
// through the output layout to a printer device or a text file. The
// layout's partitions decide what goes where: the Header at the top of every
// page, the Footer at its bottom, the Body once per record (or per row of
// labels), Sub-summaries around each group of equal sort values and the
// Grand summary around the whole run.
//
// Promises. The destination is opened at the start of a command and closed
// at its end on every way out, and every channel the run opens is closed;
// the current directory is the one the program was in. Bytes are written
// raw (code page 437), each line ending with CR LF. Esc, looked for before
// every write, stops the run after a form feed; a failed write or a print
// command that fails stops it with the failure message. The open database
// is never a destination. While a run goes on, the browse state's current
// record (and in sorted order cursor 0) follows the look-ahead: it is the
// next record not yet taken for printing, where "Resume printing" starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/output_context.h"
#include "output/print_settings.h"
#include "output/printer_table.h"

namespace vellumar {

// The entries of menu 12.
enum PrintEntry : int {
    PrintEntryPrint = 1,
    PrintEntryResume = 2,
    PrintEntryAlign = 3,
    PrintEntryTestPattern = 4,
};

inline constexpr std::string_view PathNotFoundMessage =
    "This path could not be found.  First change the Destination, then try again.";
inline constexpr std::string_view ReplaceQuestion =
    "The file already exists. To replace it, press \x11\xC4\xC4\xD9. To cancel, press Esc.";
inline constexpr std::string_view UnsuccessfulMessage =
    "Printing to this Destination was unsuccessful.  Press Esc to cancel.";
inline constexpr std::string_view DatabaseDestinationMessage =
    "The Destination is the open database file.  First change the Destination, then try again.";
inline constexpr std::string_view NowPrintingPrompt =
    "Now Printing.  To cancel printing, press Esc.";
inline constexpr std::string_view PausedMessage =
    "Printing paused.  To resume, press any key. To cancel, press Esc.";
inline constexpr std::string_view PageNumberPrompt =
    "Start numbering pages with what number?     Type a number, then press \x11\xC4\xC4\xD9.";

// At most 254 characters go into one printed line.
inline constexpr int MaxPrintLine = 254;

// One printed line being built: its characters and the bold and underline
// spans over them (first and last column, from 0).
struct PrintLine {
    struct Span {
        bool bold = false;  // else underline
        int first = 0;
        int last = 0;
    };
    std::string chars;
    std::vector<Span> spans;

    // Blanks up to `column`, then the text, the whole cut at 254 characters;
    // bold and underline spans over the characters placed.
    void Place(int column, const std::string& text, bool bold, bool underline);
    // Cuts the line at `column` or pads it with blanks up to it; spans are
    // closed at the column before it.
    void CutTo(int column);
};

// The bytes of a line for a printer: trailing blanks trimmed and every span
// closed at the last character kept; bold and underline by the printer's
// codes, or, where it has none, by printing the span again over itself
// (carriage return, blanks up to the span, its characters or "_" under
// them); then CR LF.
std::string LineBytes(const PrintLine& line, const PrinterRecord& printer);

// Runs an entry of menu 12 for the layout whose level is open on
// layoutChannel. True when the Print Records screen is to be left: a
// "Print" or "Resume printing" run that was not cancelled. message
// receives what the Print Records screen shows next (empty for none).
bool PrintCommand(OutputContext& context, int entry, int layoutChannel, std::string& message);

}  // namespace vellumar
