#include "stages/colour/photo/TphotTransparency.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/colour/tables/TdensityTables.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

constexpr int32_t kTransparencyKind = 2;
constexpr uint32_t kRgbSamples = 3;
constexpr int32_t kFull = 65535;
/// The black share of the slide's simple levels.
constexpr double kBlackFraction = 0.0015;
/// A positive midtone never makes a value brighter than this many times.
constexpr double kMaxBrightening = 6.0;
/// The activity value of a running progressive scan.
constexpr int32_t kActivityProgressiveScan = 2;
constexpr int32_t kProbeFoundMask = 0xFFFF;

} // namespace

TphotTransparency::TphotTransparency(CollaboratorHub* hub, ImageId image)
    : Tphoto(hub, image, photoPolicy(kTransparencyKind)),
      m_analyser(std::make_unique<TautoColorTransparency>(hub)),
      m_surround(std::make_unique<TtransparencySurround>())
{
    setName("TphotTransparency");
    m_analyser->setLevelsMode(0, 0);
    m_analyser->setBlackFraction(kBlackFraction);
    // Tables that cannot be built now are tried again by their first users; the lookups answer anyway.
    (void)m_surround->isValid();
}

TphotTransparency::~TphotTransparency()
{
    // The channel curves belong to the analyser: stop borrowing them before it goes.
    borrowChannelCurves(nullptr, nullptr, nullptr);
}

bool TphotTransparency::surroundApplies() const
{
    return m_surroundReady && m_liftTable != nullptr && !m_analyser->isLocked() && !autoExpose();
}

void TphotTransparency::buildLift(Ttonemap& lift, int32_t midtone, const TdensityTables& tables)
{
    lift.setIdentity();
    if (lift.size() != Ttonemap::kMaxSize)
        return;
    const int32_t m = std::clamp(midtone, -TautoAnalysis::kMaxAdjustment, TautoAnalysis::kMaxAdjustment);
    if (m < 0) {
        lift.multiply(1.0 / ((m * 0.5) / 100.0 + 1.0));
        return;
    }
    const auto k = static_cast<uint32_t>(65536.0 / (m / 100.0 + 1.0) + 0.5);
    const std::span<uint16_t> e = lift.writableEntries();
    for (uint32_t d = 0; d < e.size(); ++d)
        e[d] = static_cast<uint16_t>((d * k) >> 16);
    // The floor: never brighter than six times the value of the density.
    for (int32_t d = kFull; d >= 0; --d) {
        const double linear = tables.densityToLinear(d) / 65535.0;
        const auto brighter = static_cast<int32_t>(linear * kMaxBrightening * 65535.0 + 0.5);
        const uint16_t floor = tables.linearToDensity(brighter);
        if (e[static_cast<size_t>(d)] < floor)
            e[static_cast<size_t>(d)] = floor;
    }
}

Status TphotTransparency::postInit()
{
    if (!m_skipTransform) {
        m_softwareWork = isWork16(m_inMap) && m_inMap.samples() == kRgbSamples;
        m_skipTransform = !m_softwareWork;
    }
    if (m_skipTransform)
        return kErrNone;
    m_analyser->setModeFlag(isMonochrome());
    const Status status = Tphoto::postInit();
    if (status != kErrNone || m_skipTransform)
        return status;
    if (m_liftTable == nullptr)
        m_liftTable = std::make_unique<Ttonemap>(Ttonemap::kMaxSize, Ttonemap::kPlain);
    if (m_liftTable->size() != Ttonemap::kMaxSize) {
        m_liftTable.reset();
        m_surroundReady = false;
        return LogError(kErrNoMemory);
    }
    TdensityTables tables;
    (void)tables.build(); // unbuilt tables answer through their formulas
    buildLift(*m_liftTable, m_analyser->getMidtone(), tables);
    int32_t r = kFull, g = kFull, b = kFull;
    m_analyser->getEffectiveWhitePoint(r, g, b);
    m_surround->set(r, g, b);
    m_surroundReady = true;
    return kErrNone;
}

Status TphotTransparency::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (lines == nullptr)
        return kErrNone;
    // Never more lines than the image has left.
    const int64_t left = std::max<int64_t>(int64_t{m_inMap.height()} - linesDone(), 0);
    if (*lines > left)
        *lines = static_cast<int32_t>(left);
    const bool surround = !m_skipTransform && buffer != nullptr && !buffer->empty() && surroundApplies() &&
                          CoGetValue(kIMactivity) != kActivityProgressiveScan;
    // With the surround the maps are applied in its pass (when the curves are there and full size).
    std::array<const uint16_t*, 3> maps{};
    bool fused = surround && m_softwareWork;
    const Ttonemap* curves[] = {redMap(), greenMap(), blueMap()};
    for (size_t c = 0; c < 3 && fused; ++c) {
        fused = curves[c] != nullptr && curves[c]->size() == Ttonemap::kMaxSize;
        maps[c] = fused ? curves[c]->entries().data() : nullptr;
    }
    if (fused)
        m_softwareWork = false; // the frame samples and counts; the maps wait for the surround's pass
    const Status status = Tphoto::postGetImage(lines, buffer);
    if (fused)
        m_softwareWork = true;
    if (status != kErrNone || !surround)
        return status;
    const int32_t count = std::min(*lines, buffer->lines());
    const size_t pixelSamples = static_cast<size_t>(m_inMap.width()) * kRgbSamples;
    const std::span<const uint16_t> lift = m_liftTable->entries();
    for (int32_t y = 0; y < count; ++y) {
        const std::span<uint16_t> row = buffer->row16(y);
        m_surround->applyPixels(lift, row.first(std::min(row.size(), pixelSamples)), kRgbSamples,
                                fused ? &maps : nullptr);
    }
    return status;
}

int32_t TphotTransparency::probePixel(PixelProbe* probe)
{
    const int32_t answer = Tphoto::probePixel(probe);
    if ((answer & kProbeFoundMask) == 0 || probe == nullptr || isSkipped() || !surroundApplies() ||
        inMap().samples() != kRgbSamples)
        return answer;
    m_surround->apply(*m_liftTable, probe->colour[0], probe->colour[1], probe->colour[2]);
    return answer;
}

} // namespace vortal
