// A database opened by a batch tool: the file's lock taken first (a database
// open in the program, or in another tool, is refused), the structure
// checked before anything is read or written, and the store's reports turned
// into one line of text instead of dialogues.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fields/field_catalogue.h"
#include "platform/files.h"
#include "store/keyed_store.h"
#include "tools/batch_events.h"

namespace vellumar {

// Why a database could not be opened.
enum class OpenProblem { None, InvalidName, NotFound, Locked, NotADatabase, Damaged, Device, ReadOnly };

class ToolDatabase {
  public:
    explicit ToolDatabase(FileSystem& files);
    ~ToolDatabase();
    ToolDatabase(const ToolDatabase&) = delete;
    ToolDatabase& operator=(const ToolDatabase&) = delete;

    // Opens the database file (a code page 437 name) on channel 1 and holds
    // its lock until Close; `writing` refuses a file that may only be read.
    // False with problem() and message() set.
    bool Open(const std::string& name, bool writing = false);
    // Writes every change back and closes the file; false (message() set)
    // when the write-back failed.
    bool Close();

    OpenProblem problem() const { return problem_; }
    // "no such file", "not a Vellumar database", ... (without the file name).
    const std::string& message() const { return message_; }

    KeyedStore& store() { return store_; }
    BatchEvents& events() { return events_; }
    FieldCatalogue& fields() { return fields_; }

  private:
    bool fail(OpenProblem problem, std::string message);

    FileSystem& files_;
    BatchEvents events_;
    KeyedStore store_;
    FieldCatalogue fields_;
    std::unique_ptr<FileLock> lock_;
    OpenProblem problem_ = OpenProblem::None;
    std::string message_;
};

}  // namespace vellumar
