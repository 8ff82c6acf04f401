#pragma once

#include <cstdint>

namespace vortal {

/// The error record put with the error-record message and kept by the client's error object.
struct ErrorEntry
{
    int32_t kind = 0;   ///< which part of the engine raised it; the raising code defines the values
    int32_t code = 0;   ///< an engine error code
    int32_t detail = 0; ///< a raw result such as a device result, or 0

    constexpr ErrorEntry() = default;
    constexpr ErrorEntry(int32_t kind_, int32_t code_, int32_t detail_)
        : kind(kind_), code(code_), detail(detail_)
    {}

    friend constexpr bool operator==(const ErrorEntry&, const ErrorEntry&) = default;
};

} // namespace vortal
