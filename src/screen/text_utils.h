// Text utilities (UTILS): trimming, default extensions and checked copies.
// Texts are code page 437 bytes. Where a destination has a capacity, a result
// that would not fit is an internal error, never a silent cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumar {

// Whoever shows internal errors to the user (the shell's error reporting).
// internalError shows the report; the caller unwinds afterwards.
class InternalErrorReporter {
  public:
    virtual ~InternalErrorReporter() = default;
    virtual void internalError(int code) = 0;
};

// The internal error code of a text result that exceeds its destination.
inline constexpr int StringCapacityError = 1;
// Texts are length-prefixed: no text is longer than this.
inline constexpr std::size_t MaxTextLength = 255;

// Drops trailing, leading, or both trailing and leading blanks.
std::string TrimRight(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);

// A name without "." is cut to max - 3 characters and gets the extension
// (".db" for instance); a name with "." is returned unchanged.
std::string AddDefaultExtension(std::size_t max, std::string_view name, std::string_view extension);

// Does nothing when length <= capacity. Otherwise reports StringCapacityError
// through the reporter and throws vellumar::Abort.
void FitsOrInternalError(InternalErrorReporter& reporter, std::size_t length, std::size_t capacity);

// The text as a copy for a destination of the given capacity; a text that
// does not fit is an internal error (see FitsOrInternalError).
std::string CheckedCopy(InternalErrorReporter& reporter, std::string_view text,
                        std::size_t capacity);
// Appends the text to dest; a result longer than capacity is an internal error
// and leaves dest unchanged.
void CheckedAppend(InternalErrorReporter& reporter, std::string& dest, std::string_view text,
                   std::size_t capacity);

}  // namespace vellumar
