/*
 * One table of 256 glyphs drives both directions: bytes index it directly, and a hash map derived
 * from it on first use leads back. Strings going out are looked up byte by byte and encoded as
 * UTF-8; strings coming in are decoded one character at a time, then looked up in the map. Bytes
 * 0x01 to 0xFF survive the trip out and back, while 0x00 returns as 0x20. The extra code points
 * accepted on the way in return as the table's own glyph, so such text comes back changed.
 */
#include "platform/cp437.h"

#include <array>
#include <unordered_map>

namespace vellumar::cp437 {

namespace {

// The glyph of each byte as the text-mode character generator draws it.
constexpr std::array<char32_t, 256> Glyphs = {
    // 0x00
    U' ',
    U'\u263A',
    U'\u263B',
    U'\u2665',
    U'\u2666',
    U'\u2663',
    U'\u2660',
    U'\u2022',
    U'\u25D8',
    U'\u25CB',
    U'\u25D9',
    U'\u2642',
    U'\u2640',
    U'\u266A',
    U'\u266B',
    U'\u263C',
    // 0x10
    U'\u25BA',
    U'\u25C4',
    U'\u2195',
    U'\u203C',
    U'\u00B6',
    U'\u00A7',
    U'\u25AC',
    U'\u21A8',
    U'\u2191',
    U'\u2193',
    U'\u2192',
    U'\u2190',
    U'\u221F',
    U'\u2194',
    U'\u25B2',
    U'\u25BC',
    // 0x20
    U' ',
    U'!',
    U'"',
    U'#',
    U'$',
    U'%',
    U'&',
    U'\'',
    U'(',
    U')',
    U'*',
    U'+',
    U',',
    U'-',
    U'.',
    U'/',
    // 0x30
    U'0',
    U'1',
    U'2',
    U'3',
    U'4',
    U'5',
    U'6',
    U'7',
    U'8',
    U'9',
    U':',
    U';',
    U'<',
    U'=',
    U'>',
    U'?',
    // 0x40
    U'@',
    U'A',
    U'B',
    U'C',
    U'D',
    U'E',
    U'F',
    U'G',
    U'H',
    U'I',
    U'J',
    U'K',
    U'L',
    U'M',
    U'N',
    U'O',
    // 0x50
    U'P',
    U'Q',
    U'R',
    U'S',
    U'T',
    U'U',
    U'V',
    U'W',
    U'X',
    U'Y',
    U'Z',
    U'[',
    U'\\',
    U']',
    U'^',
    U'_',
    // 0x60
    U'`',
    U'a',
    U'b',
    U'c',
    U'd',
    U'e',
    U'f',
    U'g',
    U'h',
    U'i',
    U'j',
    U'k',
    U'l',
    U'm',
    U'n',
    U'o',
    // 0x70
    U'p',
    U'q',
    U'r',
    U's',
    U't',
    U'u',
    U'v',
    U'w',
    U'x',
    U'y',
    U'z',
    U'{',
    U'|',
    U'}',
    U'~',
    U'\u2302',
    // 0x80
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u00E0',
    U'\u00E5',
    U'\u00E7',
    U'\u00EA',
    U'\u00EB',
    U'\u00E8',
    U'\u00EF',
    U'\u00EE',
    U'\u00EC',
    U'\u00C4',
    U'\u00C5',
    // 0x90
    U'\u00C9',
    U'\u00E6',
    U'\u00C6',
    U'\u00F4',
    U'\u00F6',
    U'\u00F2',
    U'\u00FB',
    U'\u00F9',
    U'\u00FF',
    U'\u00D6',
    U'\u00DC',
    U'\u00A2',
    U'\u00A3',
    U'\u00A5',
    U'\u20A7',
    U'\u0192',
    // 0xA0
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u00F1',
    U'\u00D1',
    U'\u00AA',
    U'\u00BA',
    U'\u00BF',
    U'\u2310',
    U'\u00AC',
    U'\u00BD',
    U'\u00BC',
    U'\u00A1',
    U'\u00AB',
    U'\u00BB',
    // 0xB0
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u2561',
    U'\u2562',
    U'\u2556',
    U'\u2555',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u255C',
    U'\u255B',
    U'\u2510',
    // 0xC0
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u255E',
    U'\u255F',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u2567',
    // 0xD0
    U'\u2568',
    U'\u2564',
    U'\u2565',
    U'\u2559',
    U'\u2558',
    U'\u2552',
    U'\u2553',
    U'\u256B',
    U'\u256A',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u258C',
    U'\u2590',
    U'\u2580',
    // 0xE0
    U'\u03B1',
    U'\u00DF',
    U'\u0393',
    U'\u03C0',
    U'\u03A3',
    U'\u03C3',
    U'\u00B5',
    U'\u03C4',
    U'\u03A6',
    U'\u0398',
    U'\u03A9',
    U'\u03B4',
    U'\u221E',
    U'\u03C6',
    U'\u03B5',
    U'\u2229',
    // 0xF0
    U'\u2261',
    U'\u00B1',
    U'\u2265',
    U'\u2264',
    U'\u2320',
    U'\u2321',
    U'\u00F7',
    U'\u2248',
    U'\u00B0',
    U'\u2219',
    U'\u00B7',
    U'\u221A',
    U'\u207F',
    U'\u00B2',
    U'\u25A0',
    U'\u00A0',
};

// Code point -> byte. The blank of 0x00 maps back to the space 0x20; a few
// look-alike code points (Greek beta for the sharp s, the micro sign's Greek
// twin, and so on) are accepted as well so typed text finds its glyph.
const std::unordered_map<char32_t, std::uint8_t>& Reverse() {
    // Built once, on the first call, and only read afterwards; the language makes this
    // initialization of a local static run once even when threads race to it.
    static const std::unordered_map<char32_t, std::uint8_t> map = [] {
        std::unordered_map<char32_t, std::uint8_t> m;
        // The index is the byte itself, so the order of Glyphs must not change. Byte 0 is left out
        // because it shares the blank with 0x20; counting down means that if two bytes had the
        // same glyph, the lower one would win.
        for (int b = 255; b >= 1; --b) m[Glyphs[b]] = static_cast<std::uint8_t>(b);
        m[U' '] = 0x20;
        // Control code points stand for the bytes of the same value.
        for (char32_t c = 0; c < 0x20; ++c) m[c] = static_cast<std::uint8_t>(c);
        // Byte 0x7F is now reached from two code points: this control code and the house glyph
        // U+2302 that the table holds for it.
        m[0x7F] = 0x7F;
        // These aliases work inwards only. Greek beta is stored as 0xE1, but that byte is shown as
        // U+00DF. None of the keys may be a code point of the table, or it would take that glyph's
        // own byte away.
        m[U'\u03B2'] = 0xE1;  // Greek beta drawn as the sharp s
        m[U'\u03BC'] = 0xE6;  // Greek mu drawn as the micro sign
        m[U'\u2126'] = 0xEA;  // ohm sign drawn as omega
        m[U'\u2205'] = 0xED;  // empty set drawn as phi
        m[U'\u2208'] = 0xEE;  // element-of drawn as epsilon
        m[U'\u220A'] = 0xEE;
        m[U'\u00F8'] = 0xED;  // o with stroke drawn as phi
        m[U'\u2211'] = 0xE4;  // n-ary sum drawn as Sigma
        m[U'\u220F'] = 0xE3;  // n-ary product drawn as pi
        m[U'\u2713'] = 0xFB;  // check mark drawn as square root
        return m;
    }();
    return map;
}

// Each branch puts the high bits in the lead byte and six bits in each byte after it. U+00E9 takes
// two: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The table's glyphs all lie below U+10000, so they
// need at most three bytes.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

char32_t ToUnicode(std::uint8_t byte) {
    return Glyphs[byte];
}

std::optional<std::uint8_t> FromUnicode(char32_t cp) {
    const auto& m = Reverse();
    auto it = m.find(cp);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

std::string ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The cast comes first because char may be signed: 0xC4 could otherwise become a negative
    // index. The reserved size is a minimum, as glyphs beyond ASCII take two or three bytes.
    for (char c : bytes) AppendUtf8(out, Glyphs[static_cast<std::uint8_t>(c)]);
    return out;
}

// The caller must pass a pos inside the string, since the lead byte is read unchecked. Every path
// moves pos forward by at least one, which is what lets a loop over the string end.
std::optional<char32_t> DecodeUtf8(std::string_view s, std::size_t& pos) {
    const auto lead = static_cast<std::uint8_t>(s[pos]);
    int extra;
    char32_t cp;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above is skipped alone, so decoding
        // picks up again at the very next byte.
        ++pos;
        return std::nullopt;
    }
    std::size_t i = pos + 1;
    for (int k = 0; k < extra; ++k, ++i) {
        if (i >= s.size() || (static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) {
            // The byte that broke the sequence is not consumed, as it may start a character of its
            // own: E2 41 fails with pos at 41, and the next call returns "A".
            pos = i;
            return std::nullopt;
        }
        cp = (cp << 6) | (static_cast<std::uint8_t>(s[i]) & 0x3F);
    }
    pos = i;
    // Indexed by the number of continuation bytes, this is the smallest value that needs that
    // length. C1 81 decodes to 0x41, below 0x80, so it is refused as overlong. Surrogates and
    // values above 0x10FFFF fail too, with pos already past the whole sequence.
    static constexpr char32_t Min[] = {0, 0x80, 0x800, 0x10000};
    if (cp < Min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

std::string FromUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        auto cp = DecodeUtf8(utf8, pos);
        std::optional<std::uint8_t> b = cp ? FromUnicode(*cp) : std::nullopt;
        // The test asks whether a byte was found, not whether it is nonzero, so U+0000 stays byte
        // 0. A malformed sequence and a character outside the table each give one "?": the euro
        // sign's three bytes become a single one.
        out.push_back(static_cast<char>(b ? *b : '?'));
    }
    return out;
}

}  // namespace vellumar::cp437
