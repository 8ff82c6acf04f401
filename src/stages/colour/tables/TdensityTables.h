#pragma once

#include <cstdint>

namespace vortal {

/// Lookups between 16-bit linear values and 16-bit optical-density codes. The density scale 0..65535
/// stands for optical density 0..4.9, so one code is 4.9 / 65535 of a density unit:
///   linear to density: entry i = trunc(-log10(i / 65535) x 65535 / 4.9), entry 0 repeating entry 1 (64417);
///   density to linear: entry i = trunc(10^(-(i / 65535) x 4.9) x 65535).
///
/// The two 65536-entry tables are shared by the whole process: built once, by the first `build` of any
/// handle (any thread; the building is done under a one-time lock), never changed afterwards and kept for
/// the life of the process, so every later handle finds the same tables and lookups need no lock. A
/// handle is what a stage or analyser keeps as a member; it costs nothing to make.
class TdensityTables
{
public:
    /// Entries of each table.
    static constexpr int32_t kSize = 65536;
    /// Optical density of the largest code.
    static constexpr double kMaxDensity = 4.9;

    TdensityTables() = default;

    /// Makes sure the shared tables exist and attaches this handle to them. False only when their memory
    /// could not be had; a later call tries again. Users call it before their first lookup.
    bool build();
    /// True once this handle is attached to the built tables.
    bool isBuilt() const { return m_tables != nullptr; }

    /// The density code of a linear value; v below 0 reads entry 0, v of 65535 or more entry 65535.
    uint16_t linearToDensity(int32_t v) const
    {
        const int32_t i = clampIndex(v);
        return m_tables != nullptr ? m_tables->linearToDensity[i] : linearToDensityEntry(i);
    }
    /// The linear value of a density code, clamped the same way.
    uint16_t densityToLinear(int32_t d) const
    {
        const int32_t i = clampIndex(d);
        return m_tables != nullptr ? m_tables->densityToLinear[i] : densityToLinearEntry(i);
    }

    /// The linear-to-density table itself, for loops that look up many values (indexed by a 16-bit value);
    /// null until built.
    const uint16_t* linearToDensityTable() const
    {
        return m_tables != nullptr ? m_tables->linearToDensity : nullptr;
    }
    /// The density-to-linear table itself (indexed by a density code); null until built.
    const uint16_t* densityToLinearTable() const
    {
        return m_tables != nullptr ? m_tables->densityToLinear : nullptr;
    }

    /// The formulas behind the entries, for an index 0..65535 (a handle that was never built answers
    /// through them, slowly but correctly).
    static uint16_t linearToDensityEntry(int32_t i);
    static uint16_t densityToLinearEntry(int32_t i);

private:
    struct Tables
    {
        uint16_t linearToDensity[kSize];
        uint16_t densityToLinear[kSize];
    };

    static constexpr int32_t clampIndex(int32_t v) { return v < 0 ? 0 : (v >= kSize - 1 ? kSize - 1 : v); }

    const Tables* m_tables = nullptr;
};

} // namespace vortal
