// Reads arbitrary bytes as an import source of one format (chosen when
// built) and checks the promises the import run builds on: every record
// ends, a direct value fits a stored value (255 bytes, no trailing blank),
// pieces are 1 to 240 bytes and at most 65,535, and only the last piece of a
// value may lack its hard-return mark when shorter than 240.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "interchange/import_formats.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckValue(const vellumar::ImportValue& v) {
    if (!v.pieces) {
        Require(v.parts.size() <= 1);
        for (const std::string& p : v.parts) {
            Require(!p.empty() && p.size() <= 255 && p.back() != ' ');
        }
        return;
    }
    Require(v.parts.size() <= vellumar::MaxPieces);
    for (std::size_t i = 0; i < v.parts.size(); ++i) {
        const std::string& p = v.parts[i];
        Require(!p.empty() && p.size() <= vellumar::PieceLength);
        if (i + 1 < v.parts.size())
            Require(p.size() == vellumar::PieceLength || p.back() == vellumar::HardReturn);
    }
}

template <class Reader>
void Run(const std::string& bytes) {
    vellumar::StringByteReader raw(bytes);
    vellumar::SourceBytes in(raw);
    Reader reader(in);
    if constexpr (requires { reader.ReadHeader(); }) {
        if (!reader.ReadHeader()) return;
    }
    std::vector<vellumar::ImportValue> values;
    std::size_t records = 0;
    while (reader.NextRecord(values)) {
        // Every record consumes at least one byte of the source.
        Require(++records <= bytes.size() + 1);
        for (const auto& v : values) CheckValue(v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
#if defined(FUZZ_READER_ASCII)
    Run<vellumar::AsciiReader>(bytes);
#elif defined(FUZZ_READER_DBASE)
    Run<vellumar::DBaseReader>(bytes);
#elif defined(FUZZ_READER_DIF)
    Run<vellumar::DifReader>(bytes);
    vellumar::DifNumber(bytes.substr(0, 300));
#else
    Run<vellumar::TollanderReader>(bytes);
#endif
    return 0;
}
