// Packs the readable help texts into the help file the viewer reads.
//
//   pack_help OUTPUT SOURCE...
//
// A source holds sections "@@ N Title", one per help topic N. The body under
// it is plain text: consecutive lines form a paragraph that is word-wrapped,
// a line that starts with a blank is kept as it stands, an empty line stays
// an empty line, and lines starting with "##" are comments. Every topic from
// 1 to the highest one must be present.
//
// Each topic becomes one page of 23 lines of 60 characters, each followed by
// CR LF (1426 bytes), page N at byte (N - 1) * 1426. The page is a frame: the
// title in the top line, the body in lines 2 to 22 between side bars, and the
// closing instruction in columns 24 to 55 of the bottom line, the cells the
// viewer highlights. Text is UTF-8 in the sources and code page 437 in the file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t Width = 60;
constexpr std::size_t Lines = 23;
constexpr std::size_t BodyWidth = Width - 4;  // "║ " text " ║"
constexpr std::size_t BodyLines = Lines - 2;
constexpr std::size_t CloseColumn = 24;
constexpr std::size_t CloseWidth = 32;
const char* const CloseText = "Press Esc to return.";

struct Topic {
    std::string title;
    std::vector<std::string> lines;  // source lines, already code page 437
    std::string where;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// The glyphs the help texts use, UTF-8 code point to code page 437 byte.
char ToCp437(char32_t cp, const std::string& where) {
    static const std::map<char32_t, unsigned char> table = {
        {U'•', 0x07}, {U'◄', 0x11}, {U'↕', 0x12}, {U'▬', 0x16}, {U'↑', 0x18},
        {U'↓', 0x19}, {U'→', 0x1A}, {U'←', 0x1B}, {U'↔', 0x1D}, {U'─', 0xC4},
        {U'┘', 0xD9}, {U'═', 0xCD}, {U'║', 0xBA}, {U'╔', 0xC9}, {U'╗', 0xBB},
        {U'╚', 0xC8}, {U'╝', 0xBC}, {U'·', 0xFA}, {U'■', 0xFE}};
    if (cp < 0x80) return static_cast<char>(cp);
    auto it = table.find(cp);
    if (it == table.end()) Fail(where, "character without a code page 437 form");
    return static_cast<char>(it->second);
}

std::string FromUtf8(const std::string& s, const std::string& where) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            Fail(where, "invalid UTF-8");
        }
        if (i + n > s.size()) Fail(where, "invalid UTF-8");
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(ToCp437(cp, where));
        i += n;
    }
    return out;
}

void ReadSource(const std::string& path, std::map<int, Topic>& topics) {
    std::ifstream in(path);
    if (!in) Fail(path, "cannot be read");
    std::string line;
    Topic* current = nullptr;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string where = path + ":" + std::to_string(number);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("##", 0) == 0) continue;
        if (line.rfind("@@", 0) == 0) {
            std::istringstream head(line.substr(2));
            int n = 0;
            if (!(head >> n) || n < 1 || n > 255) Fail(where, "bad topic number");
            std::string title;
            std::getline(head >> std::ws, title);
            if (topics.count(n)) Fail(where, "topic " + std::to_string(n) + " given twice");
            current = &topics[n];
            current->title = FromUtf8(title, where);
            current->where = where;
            continue;
        }
        if (!current) {
            if (line.find_first_not_of(' ') == std::string::npos) continue;
            Fail(where, "text before the first topic");
        }
        current->lines.push_back(FromUtf8(line, where));
    }
}

// Word-wraps a paragraph to the body width.
void Wrap(const std::string& text, std::vector<std::string>& out) {
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        if (word.size() > BodyWidth) word.resize(BodyWidth);
        if (line.empty()) {
            line = word;
        } else if (line.size() + 1 + word.size() <= BodyWidth) {
            line += ' ' + word;
        } else {
            out.push_back(line);
            line = word;
        }
    }
    if (!line.empty()) out.push_back(line);
}

std::vector<std::string> Body(const Topic& t) {
    std::vector<std::string> body;
    std::string paragraph;
    auto flush = [&] {
        if (!paragraph.empty()) Wrap(paragraph, body);
        paragraph.clear();
    };
    for (const std::string& line : t.lines) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            flush();
            body.emplace_back();
        } else if (line[0] == ' ') {
            flush();
            std::string kept = line.substr(1);
            while (!kept.empty() && kept.back() == ' ') kept.pop_back();
            if (kept.size() > BodyWidth) Fail(t.where, "a kept line is wider than the page");
            body.push_back(kept);
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
    }
    flush();
    while (!body.empty() && body.back().empty()) body.pop_back();
    while (!body.empty() && body.front().empty()) body.erase(body.begin());
    if (body.size() > BodyLines) Fail(t.where, "the text needs more than one page");
    return body;
}

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

std::string Page(const Topic& t) {
    const char h = static_cast<char>(0xCD), v = static_cast<char>(0xBA);
    std::vector<std::string> lines;

    std::string title = t.title.empty() ? std::string() : " " + t.title + " ";
    if (title.size() > Width - 4) Fail(t.where, "the title is too long");
    std::size_t left = (Width - 2 - title.size()) / 2;
    lines.push_back(static_cast<char>(0xC9) + Repeat(h, left) + title +
                    Repeat(h, Width - 2 - left - title.size()) + static_cast<char>(0xBB));

    std::vector<std::string> body = Body(t);
    body.resize(BodyLines);
    for (const std::string& b : body)
        lines.push_back(std::string(1, v) + ' ' + b + Repeat(' ', BodyWidth - b.size()) + ' ' + v);

    std::string close = CloseText;
    std::size_t pad = (CloseWidth - close.size()) / 2;
    std::string closing = static_cast<char>(0xC8) + Repeat(h, CloseColumn - 2) + ' ';
    closing += Repeat(' ', pad) + close + Repeat(' ', CloseWidth - pad - close.size());
    closing += ' ' + Repeat(h, Width - CloseColumn - CloseWidth - 2) + static_cast<char>(0xBC);
    lines.push_back(closing);

    std::string page;
    for (const std::string& l : lines) {
        if (l.size() != Width) Fail(t.where, "internal: line of wrong width");
        page += l + "\r\n";
    }
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: pack_help OUTPUT SOURCE...\n";
        return 2;
    }
    try {
        std::map<int, Topic> topics;
        for (int i = 2; i < argc; ++i) ReadSource(argv[i], topics);
        if (topics.empty()) Fail(argv[2], "no topics");
        std::string file;
        int last = topics.rbegin()->first;
        for (int n = 1; n <= last; ++n) {
            auto it = topics.find(n);
            if (it == topics.end()) Fail(argv[2], "topic " + std::to_string(n) + " is missing");
            file += Page(it->second);
        }
        std::string tmp = std::string(argv[1]) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(file.data(), static_cast<std::streamsize>(file.size()));
            if (!out) Fail(tmp, "cannot be written");
        }
        if (std::rename(tmp.c_str(), argv[1]) != 0) Fail(argv[1], "cannot be written");
    } catch (const std::exception& e) {
        std::cerr << "pack_help: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
