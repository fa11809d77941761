/*
 * Translates between UTF-8 and code page 437 with the help of the cp437 functions. Reading goes
 * through Utf8Decoder: Feed cuts the input into characters, holding back one that is split between
 * pieces, and character() maps each, tracks its position and records those without a form. Finish
 * must follow the last Feed, or a held-back character is lost. Writing needs no state, because
 * each byte converts on its own.
 */
#include "tools/text_encoding.h"

#include <array>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "platform/cp437.h"

namespace vellumar {

namespace {

bool Printable(std::uint8_t byte) {
    return byte >= 0x20 && byte != 0x7F;
}

// Code point -> byte over the printable part of the table only: no control
// glyph and no look-alike is taken.
const std::unordered_map<char32_t, std::uint8_t>& PrintableForms() {
    static const std::unordered_map<char32_t, std::uint8_t> forms = [] {
        std::unordered_map<char32_t, std::uint8_t> m;
        for (int b = 0x20; b <= 0xFF; ++b) {
            if (!Printable(static_cast<std::uint8_t>(b))) continue;
            m.emplace(cp437::ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b));
        }
        return m;
    }();
    return forms;
}

// Bytes a UTF-8 sequence takes after its lead byte; -1 for a byte that
// cannot lead one.
int Continuations(std::uint8_t lead) {
    // For example, 0xC3 gives 1 and 0xE2 gives 2, while 0x82, a continuation byte, gives -1.
    if (lead < 0x80) return 0;
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    return -1;
}

}  // namespace

// Takes one character or one broken sequence, which must not be empty, and appends exactly one
// byte for it. The exception is a byte order mark at the start, which appends nothing and takes up
// no column.
void Utf8Decoder::character(std::string_view bytes, std::string& out) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    std::optional<std::uint8_t> form;
    EncodingProblem problem{line_, column_, 0, false};
    if (lead < 0x80) {
        // A NUL gets no form because UnmappedMark is the same byte. It is reported with character
        // 0 and malformed false, the pair FormatProblem words as a NUL.
        if (lead != 0) form = lead;  // ASCII and the control bytes pass unchanged
    } else {
        std::size_t pos = 0;
        const auto cp = cp437::DecodeUtf8(bytes, pos);
        if (!cp || pos != bytes.size()) {
            problem.malformed = true;
        } else {
            problem.character = *cp;
            const auto& forms = PrintableForms();
            auto it = forms.find(*cp);
            if (it != forms.end()) form = it->second;
        }
    }
    // The start flag drops after the first character, so a later U+FEFF is reported like any other
    // character without a form.
    const bool byteOrderMark = atStart_ && problem.character == 0xFEFF;
    atStart_ = false;
    if (byteOrderMark) return;
    if (form) {
        out.push_back(static_cast<char>(*form));
    } else {
        out.push_back(UnmappedMark);
        problems_.push_back(problem);
    }
    if (lead == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
}

void Utf8Decoder::Feed(std::string_view utf8, std::string& out) {
    std::size_t i = 0;
    // Complete a character cut at the end of the last piece.
    while (!pending_.empty() && i < utf8.size()) {
        const auto b = static_cast<std::uint8_t>(utf8[i]);
        const int need = Continuations(static_cast<std::uint8_t>(pending_[0]));
        // The offending byte is not consumed: i stays put, and the loop below reads it as the
        // start of a new character.
        if ((b & 0xC0) != 0x80) {
            character(pending_, out);  // cut short: not UTF-8
            pending_.clear();
            break;
        }
        pending_.push_back(static_cast<char>(b));
        ++i;
        // With E2 82 held from the last piece, need is 2; a following AC makes three bytes, and
        // U+20AC is complete.
        if (static_cast<int>(pending_.size()) == need + 1) {
            character(pending_, out);
            pending_.clear();
        }
    }
    while (i < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        const int need = Continuations(lead);
        if (need < 0) {
            character(utf8.substr(i, 1), out);
            ++i;
            continue;
        }
        std::size_t len = 1;
        // Stops at the first byte that is not a continuation, so a broken sequence does not
        // swallow the character after it.
        while (len <= static_cast<std::size_t>(need) && i + len < utf8.size() &&
               (static_cast<std::uint8_t>(utf8[i + len]) & 0xC0) == 0x80)
            ++len;
        if (len == static_cast<std::size_t>(need) + 1) {
            character(utf8.substr(i, len), out);
        } else if (i + len == utf8.size()) {
            pending_.assign(utf8.substr(i, len));  // may go on in the next piece
        } else {
            character(utf8.substr(i, len), out);  // cut short: not UTF-8
        }
        i += len;
    }
}

void Utf8Decoder::Finish(std::string& out) {
    if (!pending_.empty()) character(pending_, out);
    pending_.clear();
}

Cp437Text Utf8ToCp437(std::string_view utf8) {
    Cp437Text result;
    Utf8Decoder decoder;
    decoder.Feed(utf8, result.bytes);
    decoder.Finish(result.bytes);
    result.problems = decoder.problems();
    return result;
}

std::string Cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        if (!Printable(b)) {
            out.push_back(c);
        } else {
            out += cp437::ToUtf8(std::string_view(&c, 1));
        }
    }
    return out;
}

std::string FormatProblem(std::string_view file, const EncodingProblem& problem) {
    std::string text(file);
    text += ":" + std::to_string(problem.line) + ":" + std::to_string(problem.column) + ": ";
    if (problem.malformed) return text + "not UTF-8";
    if (problem.character == 0) return text + "a NUL character";
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(problem.character));
    return text + code + " has no code page 437 form";
}

}  // namespace vellumar
