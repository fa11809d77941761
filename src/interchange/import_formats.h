// Import formats (INPUT): the readers of the four text formats (ASCII,
// dBASE II, DIF, Tollander) that turn a source file into records of values,
// and the value buffer that cuts long values into the pieces of a long text.
//
// Promises. Readers take any bytes: they never read past their source, never
// loop without consuming input, and hand out values that fit the store: a
// direct value of at most 255 bytes, or at most 65,535 pieces of at most 240
// bytes. The character 1A and the physical end of the file both end the
// source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream_files.h"

namespace vellumar {

inline constexpr int SourceEnd = 0x1A;
inline constexpr char HardReturn = '\x11';
inline constexpr std::size_t PieceLength = 240;
inline constexpr std::size_t MaxPieces = 65535;

// The source's bytes, read in large blocks; after the last byte (or a 1A)
// every read gives 1A.
class SourceBytes {
  public:
    explicit SourceBytes(ByteReader& reader);
    int Get() {
        if (at_ < size_) {
            const auto c = static_cast<unsigned char>(block_[at_++]);
            if (c != SourceEnd) return c;
            end();
            return SourceEnd;
        }
        return fill() ? Get() : SourceEnd;
    }
    int Peek() {
        if (at_ < size_ || fill()) return static_cast<unsigned char>(block_[at_]);
        return SourceEnd;
    }
    bool AtEnd() { return at_ >= size_ && !fill(); }
    // Takes the bytes read so far but not yet taken, from here up to the
    // first one for which stop(byte) holds (which stays, for Get), or to the
    // end of what is read: many bytes in one call; Get goes on after them.
    // stop must hold for SourceEnd.
    template <class Stop>
    std::string_view TakeUntil(Stop stop) {
        const std::size_t from = at_;
        while (at_ < size_ && !stop(static_cast<unsigned char>(block_[at_]))) ++at_;
        return {block_.get() + from, at_ - from};
    }
    // Raw bytes, a 1A among them included (dBASE II data); -1 past the end.
    int GetRaw() {
        if (at_ < size_ || fill()) return static_cast<unsigned char>(block_[at_++]);
        return -1;
    }

  private:
    static constexpr std::size_t BlockBytes = 1 << 16;
    // Reads the next block once the last is used up; false at the end.
    bool fill();
    void end() {
        ended_ = true;
        at_ = size_ = 0;
    }
    ByteReader& reader_;
    std::unique_ptr<char[]> block_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    bool ended_ = false;
};

// One imported value: stored directly (at most one part), or as pieces.
struct ImportValue {
    bool pieces = false;
    std::vector<std::string> parts;
    bool Empty() const { return parts.empty(); }
};

// The value buffer of ASCII and Tollander: a value longer than 240
// characters, or one holding the hard-return mark (which ends its piece),
// becomes pieces; the last piece, or the direct value, loses its trailing
// blanks, and an empty one is not kept.
ImportValue BufferedValue(std::string_view raw);
// BufferedValue into `value`, reusing what it holds.
void BufferValue(std::string_view raw, ImportValue& value);
// A dBASE II or DIF value: cut to 255, trailing blanks cut, empty not kept.
ImportValue DirectValue(std::string_view raw);

class SourceReader {
  public:
    virtual ~SourceReader() = default;
    // The next record's values; false at the end of the source.
    virtual bool NextRecord(std::vector<ImportValue>& values) = 0;
    // True when the items of the record NextRecord gave last held a NUL
    // byte, which a reader may drop (DIF number lines and indicators); the
    // other readers keep every byte in the values and always give false.
    bool RecordHeldNul() const { return recordHeldNul_; }

  protected:
    bool recordHeldNul_ = false;
};

// Comma-separated values with "..." or '...' quoting ("" inside "..." is
// one "; line ends inside "..." become hard returns); a UTF-8 byte order
// mark at the start is skipped.
class AsciiReader : public SourceReader {
  public:
    explicit AsciiReader(SourceBytes& in);
    bool NextRecord(std::vector<ImportValue>& values) override;

  private:
    SourceBytes& in_;
    int c_;
    std::string raw_;  // the value being read
};

// Values separated by "\"; "&" before a line end continues the value.
class TollanderReader : public SourceReader {
  public:
    explicit TollanderReader(SourceBytes& in) : in_(in), c_(in.Get()) {}
    bool NextRecord(std::vector<ImportValue>& values) override;

  private:
    SourceBytes& in_;
    int c_;
    std::string raw_;  // the value being read
};

class DBaseReader : public SourceReader {
  public:
    explicit DBaseReader(SourceBytes& in) : in_(in) {}
    // Reads and tests the 521-byte header; false when it is no dBASE II file.
    bool ReadHeader();
    bool NextRecord(std::vector<ImportValue>& values) override;

  private:
    struct Field {
        int width;
        bool numeric;
    };
    SourceBytes& in_;
    std::vector<Field> fields_;
};

class DifReader : public SourceReader {
  public:
    explicit DifReader(SourceBytes& in) : in_(in) {}
    // Reads and tests the header up to and with its DATA item; false when it
    // is no DIF file.
    bool ReadHeader();
    bool NextRecord(std::vector<ImportValue>& values) override;
    // The VECTORS count of the header (0 when missing).
    int vectors() const { return vectors_; }

  private:
    bool readLine(std::string& line);
    // One data value: its type and number line, then its string line.
    bool readValue(int& type, std::string& number, std::string& text);
    SourceBytes& in_;
    bool itemHeldNul_ = false;  // a line of the item readValue read last
    bool botHeldNul_ = false;   // the pending BOT item, which starts the next record
    int vectors_ = 0;
    bool started_ = false;  // a BOT is pending for the next record
    bool ended_ = false;
};

// DIF number text as a value: the exponent (e or E, with a sign) worked into
// the digits, zeros after the point at the end removed; "??????????" when the
// exponent is 251 or more in size or the result passes 255 characters.
std::string DifNumber(std::string_view text);
// A DIF string line: leading blanks cut; a leading " removed and the text
// ended at the last " ("" inside it one "); trailing blanks cut.
std::string DifString(std::string_view line);

}  // namespace vellumar
