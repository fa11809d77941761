// The Output Records screen (OUTPUT) and the Print Records screen
// (PRTOPTS): choosing the layout records are printed or exported through,
// and the eight print settings of that layout with their dialogues.
//
// Promises. Every layout the Output Records screen shows is the output
// layout in (2)(2). On return the browse layout channels, the window origin
// and channel 11 are as browsing had them; the current record is the one
// printing left (the next one not printed). Settings are stored as soon as a
// dialogue accepts them.
#pragma once

#include <string>
#include <string_view>

#include "output/output_context.h"

namespace vellumar {

inline constexpr std::string_view ChangeLayoutMessage =
    "To change the Output Layout, press PgUp or PgDn.";
inline constexpr std::string_view FirstLayoutMessage = "This is the first layout.";
inline constexpr std::string_view LastLayoutMessage = "This is the last layout. ";
inline constexpr std::string_view ChangePrintSettingMessage =
    "To change a setting, position the cursor, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view DestinationMessage =
    "Type a filename or device, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view SelectPrinterPrompt =
    "To select a printer, position the cursor, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view CannotChangeMessage =
    "This setting cannot be changed when using this Printer model.";

// Runs the Output Records screen until Esc, or until a print or export
// command has run.
void OutputRecords(OutputContext& context);

// Runs the Print Records screen on the layout whose level is open on
// layoutChannel: true when a print command finished, false for Esc.
bool PrintRecordsScreen(OutputContext& context, int layoutChannel);

}  // namespace vellumar
