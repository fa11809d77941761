/*
 * Plain text helpers: trimming treats the space character alone as blank, and the checked
 * operations test the length first and touch the destination afterwards. The error report runs
 * before Abort is thrown, so a reporter that itself throws replaces that Abort.
 */
#include "screen/text_utils.h"

#include "platform/recovery.h"

namespace vellumar {

std::string TrimRight(std::string_view text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string TrimLeft(std::string_view text) {
    const auto start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::string Trim(std::string_view text) {
    return TrimLeft(TrimRight(text));
}

std::string AddDefaultExtension(std::size_t max, std::string_view name,
                                std::string_view extension) {
    if (name.find('.') != std::string_view::npos) return std::string(name);
    // Three characters are kept free for the extension: with max 14, a 13-character name is cut to
    // 11 and ".db" makes 14. The test stops the unsigned subtraction from wrapping when max is
    // below 3.
    const std::size_t keep = max > 3 ? max - 3 : 0;
    std::string result(name.substr(0, keep));
    result += extension;
    return result;
}

void FitsOrInternalError(InternalErrorReporter& reporter, std::size_t length,
                         std::size_t capacity) {
    if (length <= capacity) return;
    reporter.internalError(StringCapacityError);
    throw Abort{};
}

std::string CheckedCopy(InternalErrorReporter& reporter, std::string_view text,
                        std::size_t capacity) {
    FitsOrInternalError(reporter, text.size(), capacity);
    return std::string(text);
}

void CheckedAppend(InternalErrorReporter& reporter, std::string& dest, std::string_view text,
                   std::size_t capacity) {
    // Checked before appending, so an abort leaves dest intact.
    FitsOrInternalError(reporter, dest.size() + text.size(), capacity);
    dest += text;
}

}  // namespace vellumar
