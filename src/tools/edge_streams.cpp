/*
 * Wraps the streams of an inner file layer so that bytes are counted and, in UTF-8 mode, converted
 * on the way through. A reader pulls raw blocks, adds their size to the state it shares with its
 * EdgeStreamFiles, and serves callers from a buffer of converted text; a writer converts each
 * piece and passes it straight on. The shared state keeps the count and the problem list readable
 * after a reader is gone.
 */
#include "tools/edge_streams.h"

#include <algorithm>
#include <cstring>

namespace vellumar {

namespace {

class EdgeReader : public ByteReader {
  public:
    EdgeReader(std::unique_ptr<ByteReader> inner, std::shared_ptr<EdgeStreamFiles::State> state,
               bool utf8)
        : inner_(std::move(inner)), state_(std::move(state)), utf8_(utf8) {}

    std::size_t read(char* buf, std::size_t n) override {
        // Conversion can shrink a block (4096 raw bytes of two-byte characters give 2048), so one
        // inner read may not be enough. A result shorter than n therefore means the input has
        // ended.
        while (pending_.size() - at_ < n && !ended_) {
            char raw[4096];
            const std::size_t got = inner_->read(raw, sizeof raw);
            state_->bytesRead += got;
            if (got == 0) {
                ended_ = true;
                // A character cut off by the end of the input is still held in the decoder and
                // would otherwise vanish unreported.
                if (utf8_) state_->decoder.Finish(pending_);
            } else if (utf8_) {
                state_->decoder.Feed(std::string_view(raw, got), pending_);
            } else {
                pending_.append(raw, got);
            }
        }
        const std::size_t take = std::min(n, pending_.size() - at_);
        std::memcpy(buf, pending_.data() + at_, take);
        at_ += take;
        if (at_ == pending_.size()) {
            pending_.clear();
            at_ = 0;
        }
        return take;
    }
    bool failed() const override { return inner_->failed(); }

  private:
    std::unique_ptr<ByteReader> inner_;
    std::shared_ptr<EdgeStreamFiles::State> state_;
    bool utf8_;
    std::string pending_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

class Utf8Writer : public ByteWriter {
  public:
    explicit Utf8Writer(std::unique_ptr<ByteWriter> inner) : inner_(std::move(inner)) {}
    bool write(std::string_view bytes) override { return inner_->write(Cp437ToUtf8(bytes)); }
    bool writeAt(std::uint64_t, std::string_view) override { return false; }
    bool close() override { return inner_->close(); }

  private:
    std::unique_ptr<ByteWriter> inner_;
};

}  // namespace

std::unique_ptr<ByteReader> EdgeStreamFiles::openRead(const std::string& name, FileStatus& status) {
    auto inner = inner_.openRead(real(name), status);
    if (!inner) return nullptr;
    return std::make_unique<EdgeReader>(std::move(inner), state_, utf8_);
}

std::unique_ptr<ByteWriter> EdgeStreamFiles::create(const std::string& name, FileStatus& status) {
    auto inner = inner_.create(real(name), status);
    if (!inner || !utf8_) return inner;
    return std::make_unique<Utf8Writer>(std::move(inner));
}

}  // namespace vellumar
