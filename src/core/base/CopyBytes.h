#pragma once

#include <cstddef>
#include <cstring>

namespace vortal {

/// Copies count bytes from source to destination (note the order: source first). The ranges may overlap.
inline void CopyBytes(const void* source, void* destination, std::size_t count)
{
    if (count != 0)
        std::memmove(destination, source, count);
}

} // namespace vortal
