/*
 * Wires a cache to its scanner and hub in one constructor. The inputs are published on the hub
 * first and the cache is connected last, then tests read its answers through a separate
 * collaborator on the same hub and look at the scanner's call log to see which driver calls that
 * took.
 */
#pragma once

// A device attribute cache connected to a simulated scanner on a test hub that publishes the cache's
// inputs: the source (flatbed, feeder, transparency positive or negative, positive with template 3) and
// the S3L setting.

#include "core/base/FixedPoint.h"
#include "device/hardware/TscanAttribOska.h"
#include "platform/driver/SimulatedScanner.h"
#include "support/TestHub.h"

#include <memory>

namespace vortal::test {

enum class Src
{
    kFlatbed,
    kFeeder,
    kPositive,
    kNegative,
    kTemplate3,
};

inline const char* srcName(Src s)
{
    switch (s) {
    case Src::kFlatbed:
        return "flatbed";
    case Src::kFeeder:
        return "feeder";
    case Src::kPositive:
        return "positive";
    case Src::kNegative:
        return "negative";
    case Src::kTemplate3:
        return "template3";
    }
    // Reached only for a value outside the enumeration; without a default case the compiler can
    // warn when an enumerator is added.
    return "?";
}

struct CacheRig
{
    CacheRig(SimulatedScannerConfig config, Src source, bool s3l = false, bool connectNow = true)
        : scanner(std::make_shared<SimulatedScanner>(std::move(config))),
          cache(std::make_unique<TscanAttribOska>(values.hub(), scanner))
    {
        // Template 3 counts as a transparency but not as a negative. All other sources, flatbed
        // and feeder included, publish template 2. With connectNow false the caller can change
        // these inputs before connecting.
        values.publish(kIMuseQUM,
                       source == Src::kPositive || source == Src::kNegative || source == Src::kTemplate3);
        values.publish(kIMphotNeg, source == Src::kNegative);
        values.publish(kIMuseADF, source == Src::kFeeder);
        values.publish(kIMqumTemplate, source == Src::kTemplate3 ? 3 : 2);
        values.publish(kIMqumTemplateNumber, source == Src::kTemplate3 ? 3 : 2);
        values.publish(kIMscanS3L, s3l ? 1 : 0);
        values.publish(kIMadfAvailable, 0);
        if (connectNow)
            cache->connect();
    }

    int32_t get(int32_t id) const { return reader.CoGetValue(id); }
    double fixed(int32_t id) const { return fixedToDouble(get(id)); }
    template <class T>
    const T* pointer(int32_t id) const
    {
        // The cast is unchecked, so T must be the type published under that id.
        return static_cast<const T*>(reader.CoGetPointer(id));
    }
    const CallLog& calls() const { return scanner->callLog(); }

    // Order matters: the cache is built from values and scanner, so both come before it and
    // outlive it.
    TestHub values;
    std::shared_ptr<SimulatedScanner> scanner;
    std::unique_ptr<TscanAttribOska> cache;
    cCollaborator reader{values.hub()};
};

/// A configuration offering every facet but one.
inline SimulatedScannerConfig without(DeviceFacet facet)
{
    SimulatedScannerConfig config;
    config.facets = withFacet(allDeviceFacets(), facet, false);
    return config;
}

inline double slotOf(DriverCall call)
{
    return driverCallInfo(call).slot;
}

} // namespace vortal::test
