// Number formats: normal form, rounding and fitting of decimal number text.
#include "fields/number_format.h"

#include <algorithm>

namespace vellumar {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Position of the decimal point, or the length when there is none.
std::size_t PointPosition(const std::string& text) {
    std::size_t p = text.find('.');
    return p == std::string::npos ? text.size() : p;
}

// Commits a result into `text` when it fits the capacity.
bool Store(std::string& text, std::string&& result, std::size_t capacity) {
    if (result.size() > capacity) return false;
    text = std::move(result);
    return true;
}

}  // namespace

bool NormalizeNumber(std::string& text, std::size_t capacity) {
    enum class State { Start, Sign, Zeros, Digits, Point };
    State s = State::Start;
    bool droppedZero = false;
    std::string out;
    out.reserve(text.size() + 1);
    for (char c : text) {
        if (c == '-') {
            if (s == State::Start) {
                out += c;
                s = State::Sign;
            }
        } else if (c == '.') {
            if (s != State::Point) {
                out += c;
                s = State::Point;
            }
        } else if (c == '0') {
            if (s == State::Digits || s == State::Point) {
                out += c;
            } else {
                s = State::Zeros;
                droppedZero = true;
            }
        } else if (c >= '1' && c <= '9') {
            out += c;
            if (s != State::Point) s = State::Digits;
        }
    }
    if (s == State::Zeros) {
        out += '0';
    } else if (s == State::Sign) {
        out.clear();
    } else {
        if (!out.empty() && out.back() == '.') out.pop_back();
        if (out.empty() || !IsDigit(out.back())) {
            // "0." and "-0." are zero written with a point: keep them zero
            // rather than letting the dropped zeros turn them into no number.
            out = droppedZero ? (out == "-" ? "-0" : "0") : "";
        }
    }
    return Store(text, std::move(out), capacity);
}

bool RoundNumber(std::string& text, std::size_t capacity, int digits) {
    if (digits < 0) return true;
    const std::size_t p = PointPosition(text);
    const std::size_t next = p + 1 + static_cast<std::size_t>(digits);  // first cut character
    if (next >= text.size() || text[next] <= '4') return true;
    std::string out = text;
    std::size_t i = next;  // carry goes into out[i - 1]
    while (i > 0) {
        char& c = out[i - 1];
        if (c == '.') {
            --i;
        } else if (c == '9') {
            c = '0';
            --i;
        } else if (c >= '0' && c <= '8') {
            ++c;
            return Store(text, std::move(out), capacity);
        } else {
            break;  // the minus sign (or another non-digit) starts the number
        }
    }
    // The carry ran off the front: the number gains a leading '1', which goes
    // before the decimal point also when the number had no whole digits
    // (".96" to one digit is "1.06", later cut to "1.0").
    out.insert(i, 1, '1');
    return Store(text, std::move(out), capacity);
}

bool FormatNumber(std::string& text, std::size_t capacity, int width, int digits, bool allowCut) {
    const std::size_t w = width < 0 ? 0 : static_cast<std::size_t>(width);
    const std::string question(w, '?');

    if (digits < 0) {
        if (text.size() <= w) return true;
        if (allowCut && PointPosition(text) <= w) return Store(text, text.substr(0, w), capacity);
        return Store(text, std::string(question), capacity);
    }
    if (text == "?") return Store(text, std::string(question), capacity);

    std::string s = text;
    NormalizeNumber(s, std::string::npos);
    RoundNumber(s, std::string::npos, digits);
    if (s.empty()) return Store(text, std::move(s), capacity);

    const std::size_t point = PointPosition(s);
    if (digits == 0) {
        s.resize(point);
        if (s.empty() || s == "-") s += '0';
    } else {
        const std::size_t keep = point + 1 + static_cast<std::size_t>(digits);
        if (s.size() > keep) {
            s.resize(keep);
        } else {
            if (point == s.size()) s += '.';
            // Zeros past width + 1 characters would only be cut again below.
            s.resize(std::min(keep, std::max(s.size(), w + 1)), '0');
        }
    }

    if (s.size() > w) {
        const bool wholeFits = PointPosition(s) <= w;
        s.resize(w);
        if (!wholeFits || s == "-") {
            s = question;
        } else if (s == ".") {
            s = "0";
        } else if (s == "-.") {
            s = "-0";
        }
        return Store(text, std::move(s), capacity);
    }

    // Group the whole part with commas, from the point leftwards, while the
    // text is still narrower than the placement.
    std::size_t at = PointPosition(s);
    while (at > 3 && s.size() < w) {
        at -= 3;
        if (!IsDigit(s[at - 1])) break;
        s.insert(at, 1, ',');
    }
    s.insert(0, w - s.size(), ' ');
    return Store(text, std::move(s), capacity);
}

}  // namespace vellumar
