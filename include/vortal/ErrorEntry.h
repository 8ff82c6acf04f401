#pragma once

#include <cstdint>

namespace vortal {

/// One error the engine recorded, as the client's error object keeps it.
struct ErrorEntry
{
    /// Which part of the engine raised it: 1 the driver's class factory (code 0, the driver's result as
    /// detail), 2 a device result (the mapped engine code, the raw device result as detail), 3 an engine
    /// error (the code, detail 0).
    int32_t kind = 0;
    int32_t code = 0;   ///< an engine error code
    int32_t detail = 0; ///< a raw result such as a device result, or 0

    constexpr ErrorEntry() = default;
    constexpr ErrorEntry(int32_t kind_, int32_t code_, int32_t detail_)
        : kind(kind_), code(code_), detail(detail_)
    {}

    friend constexpr bool operator==(const ErrorEntry&, const ErrorEntry&) = default;
};

} // namespace vortal
