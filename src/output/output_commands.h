// The Output entry of the browse menu: the command set that runs the Output
// Records screen for the browse state, and hands every other command on.
//
// The shell keeps one for the program's run and sets what it needs: the
// file-name state, selector and selection list, the byte-stream files, the
// printer devices, the identity of the database open now, and the hook of
// the "Export records" entry (unset, the entry does nothing).
#pragma once

#include <string>

#include "browse/browse_loop.h"
#include "output/output_context.h"

namespace vellumar {

class OutputCommands : public ChainedCommands {
  public:
    OutputCommands(FileSystem& files, StreamFiles& streams, FileNameState& names,
                   SelectionList& list, PrinterDevice& printer, FileSelector* selector,
                   BrowseCommands* others = nullptr)
        : ChainedCommands(others),
          files_(files),
          streams_(streams),
          names_(names),
          list_(list),
          printer_(printer),
          selector_(selector) {}

    // StreamFiles::identity of the database being browsed (set when it is opened).
    std::string databaseIdentity;
    // The "Export records" entry of the Output Records menu.
    ExportRecordsHook exportRecords;

    void Output(Browse& b) override;


  private:
    FileSystem& files_;
    StreamFiles& streams_;
    FileNameState& names_;
    SelectionList& list_;
    PrinterDevice& printer_;
    FileSelector* selector_;
};

}  // namespace vellumar
