// The place in the program a call came from, for the location codes of error
// messages. The standard library's std::source_location where the compiler
// provides it; otherwise the same interface built on the compiler's builtins
// (clang before 15 with this standard library has the builtins but not the
// class).
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
namespace vellumar {
using SourceLocation = std::source_location;
}  // namespace vellumar
#else
#include <cstdint>
namespace vellumar {
class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr SourceLocation() noexcept = default;
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

  private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
}  // namespace vellumar
#endif
