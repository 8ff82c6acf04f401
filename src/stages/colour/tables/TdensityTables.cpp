#include "stages/colour/tables/TdensityTables.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

namespace vortal {

namespace {

/// Largest 16-bit value: full scale of both the linear and the density side.
constexpr double kFullScale = 65535.0;

/// The process's tables once built; never freed, never changed after they are published here.
std::atomic<const void*> g_tables{nullptr};
/// Held by the one thread that builds the tables.
std::mutex g_buildLock;

} // namespace

uint16_t TdensityTables::linearToDensityEntry(int32_t i)
{
    const int32_t v = i < 1 ? 1 : clampIndex(i); // 0 has no density: it repeats the entry of 1
    return static_cast<uint16_t>(-std::log10(v / kFullScale) * kFullScale / kMaxDensity);
}

uint16_t TdensityTables::densityToLinearEntry(int32_t i)
{
    const int32_t d = clampIndex(i);
    return static_cast<uint16_t>(std::pow(10.0, -(d / kFullScale) * kMaxDensity) * kFullScale);
}

bool TdensityTables::build()
{
    if (m_tables != nullptr)
        return true;
    const void* built = g_tables.load(std::memory_order_acquire);
    if (built == nullptr) {
        const std::lock_guard<std::mutex> lock(g_buildLock);
        built = g_tables.load(std::memory_order_relaxed);
        if (built == nullptr) {
            auto* tables = new (std::nothrow) Tables;
            if (tables == nullptr)
                return false;
            for (int32_t i = 0; i < kSize; ++i) {
                tables->linearToDensity[i] = linearToDensityEntry(i);
                tables->densityToLinear[i] = densityToLinearEntry(i);
            }
            g_tables.store(tables, std::memory_order_release);
            built = tables;
        }
    }
    m_tables = static_cast<const Tables*>(built);
    return true;
}

} // namespace vortal
