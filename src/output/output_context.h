// What the output screens and printing reach besides the browse state: the
// file system with the file-name state and selector, the byte-stream files
// print files are written through, the selection list, the
// printer devices, and the identity of the open database file (so that no
// print destination can overwrite it). The shell builds one for the open
// database.
#pragma once

#include <functional>
#include <string>

#include "browse/browse_loop.h"
#include "platform/files.h"
#include "platform/stream_files.h"
#include "ui/file_names.h"
#include "ui/file_selector.h"
#include "ui/selection_list.h"

namespace vellumar {

// The Export records entry of the Output Records menu: runs the Export
// Records screen for the browse state, with the output layout in (2)(2)
// and its items open on channel 11. True when an export command ran (the
// Output Records screen is then left), false when the user left with Esc.
using ExportRecordsHook = std::function<bool(Browse&)>;

struct OutputContext {
    Browse& browse;
    FileSystem& files;
    StreamFiles& streams;
    FileNameState& names;
    SelectionList& list;
    PrinterDevice& printer;
    FileSelector* selector = nullptr;
    // StreamFiles::identity of the open database; empty when unknown.
    std::string databaseIdentity;
    // Unset: "Export records" does nothing.
    ExportRecordsHook exportRecords;
};

}  // namespace vellumar
