// Byte-stream files as velltool hands them to export and import: every
// byte read is counted (for the progress bar), and with UTF-8 at the edge
// the text is converted as it passes (see text_encoding.h): UTF-8 to code
// page 437 when read, code page 437 to UTF-8 when written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream_files.h"
#include "tools/text_encoding.h"

namespace vellumar {

class EdgeStreamFiles : public StreamFiles {
  public:
    EdgeStreamFiles(StreamFiles& inner, bool utf8) : inner_(inner), utf8_(utf8) {}

    std::unique_ptr<ByteReader> openRead(const std::string& name, FileStatus& status) override;
    // With UTF-8, bytes already written cannot be patched (writeAt fails):
    // only the text formats, which never patch, are written so.
    std::unique_ptr<ByteWriter> create(const std::string& name, FileStatus& status) override;
    bool exists(const std::string& name) override { return inner_.exists(name); }
    std::string identity(const std::string& name) override { return inner_.identity(name); }

    // Bytes read from the files opened so far, as they are on disk.
    std::uint64_t bytesRead() const { return state_->bytesRead; }
    // Characters of the files read so far without a code page 437 form.
    const std::vector<EncodingProblem>& problems() const { return state_->decoder.problems(); }

    struct State {
        std::uint64_t bytesRead = 0;
        Utf8Decoder decoder;
    };

  private:
    StreamFiles& inner_;
    bool utf8_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vellumar
