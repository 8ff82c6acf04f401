/*
 * Builds both tables together on the first call of get(), which returns the same instance from
 * then on.
 */
#include "stages/spatial/restore/RetinexTables.h"

#include <cmath>
#include <memory>

namespace vortal {

namespace {

std::unique_ptr<RetinexTables> build()
{
    auto t = std::make_unique<RetinexTables>();
    const double lnTop = std::log(65535.0);
    t->log[0] = 0;
    // Starts at 1 because ln(0) is not finite; x = 256 gives 32767.54, stored as 32768.
    for (size_t x = 1; x < RetinexTables::kEntries; ++x)
        t->log[x] = static_cast<uint16_t>(std::floor(65535.0 * std::log(static_cast<double>(x)) / lnTop + 0.5));
    for (size_t y = 0; y < RetinexTables::kEntries; ++y)
        t->antilog[y] = static_cast<uint16_t>(std::floor(std::pow(65535.0, static_cast<double>(y) / 65535.0) + 0.5));
    return t;
}

} // namespace

const RetinexTables& RetinexTables::get()
{
    static const std::unique_ptr<RetinexTables> tables = build();
    return *tables;
}

} // namespace vortal
