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

class OutputCommands : public BrowseCommands {
  public:
    OutputCommands(FileSystem& files, StreamFiles& streams, FileNameState& names,
                   SelectionList& list, PrinterDevice& printer, FileSelector* selector,
                   BrowseCommands* others = nullptr)
        : files_(files),
          streams_(streams),
          names_(names),
          list_(list),
          printer_(printer),
          selector_(selector),
          others_(others != nullptr ? *others : noOthers_) {}

    // StreamFiles::identity of the database being browsed (set when it is opened).
    std::string databaseIdentity;
    // The "Export records" entry of the Output Records menu.
    ExportRecordsHook exportRecords;

    void Output(Browse& b) override;

    void StartFind(Browse& b) override { others_.StartFind(b); }
    void Add(Browse& b) override { others_.Add(b); }
    void Modify(Browse& b) override { others_.Modify(b); }
    void Remove(Browse& b) override { others_.Remove(b); }
    void Sort(Browse& b) override { others_.Sort(b); }
    void ShowIndex(Browse& b) override { others_.ShowIndex(b); }
    void FindAll(Browse& b) override { others_.FindAll(b); }
    void ClearPattern(Browse& b) override { others_.ClearPattern(b); }
    void AlsoFind(Browse& b) override { others_.AlsoFind(b); }
    void InvalidRecords(Browse& b) override { others_.InvalidRecords(b); }
    void Import(Browse& b) override { others_.Import(b); }
    void Ditto(Browse& b) override { others_.Ditto(b); }
    void Validation(Browse& b) override { others_.Validation(b); }
    void Override(Browse& b) override { others_.Override(b); }
    void LeaveMode(Browse& b) override { others_.LeaveMode(b); }
    void FinishPage(Browse& b) override { others_.FinishPage(b); }
    void TypeKey(Browse& b) override { others_.TypeKey(b); }
    void RewrapRecord(Browse& b) override { others_.RewrapRecord(b); }
    void RewrapField(Browse& b, int recordChannel, const FieldKey& field, int width) override {
        others_.RewrapField(b, recordChannel, field, width);
    }
    void ReleaseUnique(Browse& b, int oldValuesChannel) override {
        others_.ReleaseUnique(b, oldValuesChannel);
    }

  private:
    FileSystem& files_;
    StreamFiles& streams_;
    FileNameState& names_;
    SelectionList& list_;
    PrinterDevice& printer_;
    FileSelector* selector_;
    BrowseCommands noOthers_;
    BrowseCommands& others_;
};

}  // namespace vellumar
