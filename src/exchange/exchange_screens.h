// The Export Records screen (EXPOPTS) and the Import from File screen
// (INPUT): the settings of each, stored with the layouts, the menus that
// start a run, and the run's progress on the screen. The runs themselves are
// the screen-free ones of interchange/.
//
// Promises. Settings are read from and written to the layout's settings
// level at once, so they outlast the screen. Every failure of a run reaches
// the message line; the browse screen's current record follows the record
// being exported or imported.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "browse/browse_loop.h"
#include "platform/stream_files.h"
#include "ui/file_names.h"
#include "ui/file_selector.h"
#include "ui/selection_list.h"
#include "validation/rule_checker.h"

namespace vellumar {

inline constexpr std::string_view ChangeSettingMessage =
    "To change a setting, position the cursor, then press \x11\xC4\xC4\xD9.";
inline constexpr std::string_view DestinationPromptMessage =
    "Type a filename, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view SourcePromptMessage =
    "Type the name of the source file, then press \x11\xC4\xC4\xD9.  To cancel, press Esc.";
inline constexpr std::string_view ExportingPrompt = "Now Exporting.  To cancel exporting, press Esc.";
inline constexpr std::string_view ImportingPrompt = "Now importing records.  To cancel, press Esc.";

class ExchangeScreens {
  public:
    ExchangeScreens(FileSystem& fs, StreamFiles& streams, FileNameState& names,
                    SelectionList& list, FileSelector& selector, ValidationChecker& checker)
        : fs_(fs),
          streams_(streams),
          names_(names),
          list_(list),
          selector_(selector),
          checker_(checker) {}

    // The open database as StreamFiles::identity gives it; refused as a
    // destination or source.
    std::string openDatabase;
    // The start-up message for a store error, shown when a Vellumar source
    // cannot be opened.
    std::function<std::string(int storeError)> storeMessage;

    // The Export Records screen over the set being browsed, with the output
    // layout's settings: true when an export ran to its end, false when the
    // user left with Esc.
    bool ExportRecordsScreen(Browse& b);
    // Menu 17: entry 1 "Export", 2 "Resume exporting". True when the run was
    // not cancelled.
    bool ExportCommand(Browse& b, int entry);

    // The Import from File screen with the current layout's settings; true
    // when an import ran, found no invalid record and was not cancelled.
    bool ImportFromFile(Browse& b);

  private:
    bool SourcePrompt(Browse& b, std::string_view message, int type, std::string& name);
    bool RunImport(Browse& b, const std::string& settings);

    FileSystem& fs_;
    StreamFiles& streams_;
    FileNameState& names_;
    SelectionList& list_;
    FileSelector& selector_;
    ValidationChecker& checker_;
    std::string pending_;  // the message left for the Export Records screen
};

}  // namespace vellumar
