#pragma once

#include <cstdint>
#include <source_location>

namespace vortal {

#if defined(__cpp_lib_source_location)

/// Where a call was written: std::source_location.
using SourceLocation = std::source_location;

#else

/// Where a call was written, for standard libraries whose std::source_location the compiler cannot use
/// (clang 14 with libstdc++ 12). Same use: a defaulted `SourceLocation where = SourceLocation::current()`
/// parameter takes the caller's file and line.
class SourceLocation
{
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            uint_least32_t line = __builtin_LINE()) noexcept
    {
        SourceLocation where;
        where.m_file = file;
        where.m_line = line;
        return where;
    }

    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr uint_least32_t line() const noexcept { return m_line; }

private:
    const char* m_file = "";
    uint_least32_t m_line = 0;
};

#endif

} // namespace vortal
