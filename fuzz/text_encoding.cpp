// The UTF-8 edge converter on arbitrary bytes: every character it could not
// convert is reported and marked, a clean text converts back to what it was,
// and feeding the text in two pieces gives the same result as feeding it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0] % size;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const vellumar::Cp437Text whole = vellumar::Utf8ToCp437(text);

    std::size_t marks = 0;
    for (char c : whole.bytes)
        if (c == vellumar::UnmappedMark) ++marks;
    if (marks != whole.problems.size()) std::abort();
    for (const auto& p : whole.problems)
        if (p.line == 0 || p.column == 0) std::abort();

    if (whole.problems.empty()) {
        std::string expected = text;
        if (expected.rfind("\xEF\xBB\xBF", 0) == 0) expected.erase(0, 3);
        if (vellumar::Cp437ToUtf8(whole.bytes) != expected) std::abort();
    }

    vellumar::Utf8Decoder pieces;
    std::string out;
    const std::size_t at = cut < text.size() ? cut : text.size();
    pieces.Feed(std::string_view(text).substr(0, at), out);
    pieces.Feed(std::string_view(text).substr(at), out);
    pieces.Finish(out);
    if (out != whole.bytes || pieces.problems().size() != whole.problems.size()) std::abort();
    return 0;
}
