#pragma once

#include <cstdint>
#include <memory>

namespace vortal {

/// A linear ramp from 0 at `lower` to 1 at `upper`, tabulated once: 0 below the lower bound, 1 above the
/// upper one. Equal bounds give a single entry 0 (a step at the bound).
class RampTable
{
public:
    /// Bounds in either order are taken low to high. `valid` is false when the entries could not be
    /// allocated.
    RampTable(int32_t lower, int32_t upper);

    bool valid() const { return m_entries != nullptr; }
    int32_t lower() const { return m_lower; }
    int32_t upper() const { return m_upper; }
    double lookup(int64_t x) const
    {
        if (x < m_lower)
            return 0.0;
        if (x > m_upper)
            return 1.0;
        return m_entries[static_cast<size_t>(x - m_lower)];
    }

private:
    int32_t m_lower;
    int32_t m_upper;
    std::unique_ptr<double[]> m_entries;
};

} // namespace vortal
