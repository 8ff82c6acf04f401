/*
 * Fills the ramp's table once in the constructor, so a lookup costs two comparisons and a read.
 */
#include "stages/spatial/restore/RampTable.h"

#include <algorithm>
#include <new>

namespace vortal {

RampTable::RampTable(int32_t lower, int32_t upper)
    : m_lower(std::min(lower, upper)), m_upper(std::max(lower, upper))
{
    // Taken in 64 bits because bounds far apart would overflow 32.
    const int64_t span = static_cast<int64_t>(m_upper) - m_lower;
    m_entries.reset(new (std::nothrow) double[static_cast<size_t>(span + 1)]);
    if (!m_entries)
        return;
    m_entries[0] = 0.0;
    for (int64_t i = 1; i <= span; ++i)
        m_entries[static_cast<size_t>(i)] = static_cast<double>(i) / static_cast<double>(span);
}

} // namespace vortal
