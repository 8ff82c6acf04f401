#include "stages/spatial/restore/Tdustnscratch.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/hardware/DeviceLimits.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/spatial/restore/DustDetect.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vortal {

namespace {

constexpr double kGreyStep = 256.0;
constexpr double kCandidateFactor = 0.5;
constexpr uint32_t kColourSamples = 3;

std::unique_ptr<uint16_t[]> newPlane(int64_t values)
{
    if (values <= 0)
        return nullptr;
    return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[static_cast<size_t>(values)]);
}

} // namespace

Tdustnscratch::Tdustnscratch(CollaboratorHub* hub, int32_t imageId) : TransformSW(hub)
{
    setName("Tdustnscratch");
    setStageImage(ImageId(imageId));
    m_softwareWork = true;
}

Tdustnscratch::~Tdustnscratch() = default;

int64_t Tdustnscratch::bytesNeeded(int64_t width, int64_t height, int64_t bytesPerPixel)
{
    return std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0) * (bytesPerPixel + kPlaneBytesPerPixel);
}

Status Tdustnscratch::configure(int32_t /*purpose*/)
{
    m_enabled = imageValue(kIMdustAndScratchEnable) != 0 &&
                (imageValue(kIMhwDustAndScratchEnable) == 0 || imageValue(kIMkodachrome) != 0);
    m_level = imageValue(kIMdustAndScratchLevel);
    m_film = CoGetValue(kIMuseQUM) != 0;
    // The device cache's table may go away after configure: the rows are copied here.
    const int32_t count = CoGetValue(kIMdustScratchTableSize);
    const auto* rows = static_cast<const DustRow*>(CoGetPointer(kIMdustScratchTable));
    m_rows.clear();
    m_tableMissing = rows == nullptr || count < 1 || count > device_limits::kMaxTableRows;
    if (!m_tableMissing)
        m_rows.assign(rows, rows + count);
    return kErrNone;
}

void Tdustnscratch::chooseParameters()
{
    // A map that carries no scale (0) is unscaled.
    const uint32_t percent = m_inMap.percentX() != 0 ? m_inMap.percentX() : 100;
    const auto effective =
        static_cast<uint32_t>(static_cast<double>(m_inMap.xResolution()) * percent / 100.0 + 0.5);
    size_t row = 1;
    while (row < m_rows.size() && static_cast<uint32_t>(m_rows[row].fromResolution) <= effective)
        ++row;
    const DustRow& chosen = m_rows[row - 1];
    m_kernel = chosen.windowSize;
    m_volume = static_cast<double>(static_cast<uint32_t>(chosen.parameter2));
    m_greyThreshold = static_cast<double>(static_cast<uint32_t>(chosen.parameter3)) * kGreyStep;

    if (m_kernel < 3 || m_kernel % 2 == 0)
        m_kernel = 3;
    else if (m_kernel > 15)
        m_kernel = 15;
    m_volume = std::clamp(m_volume, 1.0, 5.0);
    if (m_greyThreshold > 65535.0)
        m_greyThreshold = 65535.0;
    else if (m_greyThreshold < 1.0)
        m_greyThreshold = 1.0;

    if (m_level == 1) {
        if (m_kernel >= 5)
            m_kernel -= 2;
        else if (m_volume >= 3.0)
            m_volume -= 2.0;
        else if (m_volume >= 2.0)
            m_volume -= 1.0;
        else if (m_volume >= 1.0)
            m_volume -= 0.5;
    } else if (m_level == 3) {
        if (m_kernel < 15)
            m_kernel += 2;
        else
            m_volume += 1.0;
    }
}

Status Tdustnscratch::postInit()
{
    release();
    m_outMap = m_inMap;
    const uint32_t format = m_inMap.format();
    const uint32_t samples = m_inMap.samples();
    m_skipTransform = !m_enabled || m_inMap.family() != kFamilyWork16 || format == 22 || format == 24 ||
                      !(samples == kColourSamples || (samples == 1 && m_inMap.bitsPerPixel() == 16));
    if (m_skipTransform)
        return kErrNone;
    if (m_tableMissing)
        return LogError(kErrNoMemory);
    chooseParameters();
    m_curve = std::make_unique<Ttonemap>(65536, 1);
    if (m_curve->size() != 65536)
        return LogError(kErrNoMemory);
    m_curve->makeGammaLimitedSlope(2.2, 4.0);
    return kErrNone;
}

Status Tdustnscratch::collectImage()
{
    const int64_t height = m_inMap.height();
    const int64_t bytes = bytesNeeded(m_inMap.width(), height, m_inMap.bytesPerPixel());
    const int64_t budget = Hub() != nullptr ? Hub()->Services().wholeImageBudget : 0;
    if (bytes > budget) {
        LogMessage(LogCategory::Pipelines, 0, "Tdustnscratch: the image needs %lld bytes, the budget is %lld",
                   static_cast<long long>(bytes), static_cast<long long>(budget));
        return LogError(kErrNoMemory);
    }
    m_image = std::make_unique<TlineBuffer>(&m_inMap);
    if (height > 0 && !m_image->resize(static_cast<int32_t>(height)))
        return LogError(kErrNoMemory);
    int32_t got = 0;
    if (const Status pulled = pullUpstream(static_cast<int32_t>(height), *m_image, 0, &got); pulled != kErrNone)
        return LogError(pulled);
    if (got < height)
        LogMessage(LogCategory::Pipelines, 1, "Tdustnscratch: the input ended after %d of %lld lines", got,
                   static_cast<long long>(height));
    m_collected = got;
    m_processed = true;
    (void)pumpMessages();
    return kErrNone;
}

Status Tdustnscratch::detectAndRepair()
{
    const int32_t width = m_inMap.width();
    const int32_t height = m_collected;
    if (width <= 0 || height <= 0)
        return kErrNone;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const auto cancelled = [this] {
        (void)pumpMessages();
        return isCancelled();
    };
    std::unique_ptr<uint16_t[]> lum = newPlane(pixels);
    std::unique_ptr<uint16_t[]> med = newPlane(pixels);
    std::unique_ptr<uint8_t[]> flags(new (std::nothrow) uint8_t[static_cast<size_t>(pixels)]);
    if (!lum || !med || !flags)
        return LogError(kErrNoMemory);

    const uint32_t samples = m_inMap.samples();
    const size_t channel = samples == kColourSamples ? 1 : 0;
    const std::span<const uint16_t> curve = m_curve->entries();
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t* in = m_image->row16(y).data();
        uint16_t* out = lum.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
            out[x] = curve[in[static_cast<size_t>(x) * samples + channel]];
    }
    if (const Status s = dust::medianFilter(lum.get(), med.get(), width, height, m_kernel, cancelled);
        s != kErrNone)
        return LogError(s);
    const dust::CandidateSettings settings{m_kernel, m_greyThreshold, kCandidateFactor, m_film};
    if (const Status s = dust::markCandidates(lum.get(), med.get(), flags.get(), width, height, settings, cancelled);
        s != kErrNone)
        return LogError(s);
    med.reset();
    const int32_t r = m_kernel / 2;
    dust::clearBorderMarks(flags.get(), height, width, r + 2);
    if (!dust::removeDenseDetect(flags.get(), height, width, r, m_volume))
        LogMessage(LogCategory::Pipelines, 0, "ERROR allocating memory - skipping Tdustnscratch::removeDenseDetect");
    dust::growMarks(lum.get(), flags.get(), height, width, r, dust::growthReach(m_kernel));
    lum.reset();

    const ptrdiff_t stride = static_cast<ptrdiff_t>(m_image->bytesPerLine() / 2);
    const Status repaired = dust::repairMarked(m_image->row16(0).data(), stride, static_cast<int32_t>(samples),
                                               flags.get(), height, width, r, cancelled);
    if (repaired != kErrNone)
        return LogError(repaired);
    return isCancelled() ? kErrCancelled : kErrNone;
}

Status Tdustnscratch::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    if (m_failure != kErrNone)
        return m_failure;
    const int32_t wanted = std::min(*lines, buffer->lines());
    *lines = 0;
    if (!m_processed) {
        if (const Status collected = collectImage(); collected != kErrNone) {
            m_failure = collected;
            return collected;
        }
        if (const Status fixed = detectAndRepair(); fixed != kErrNone) {
            m_failure = fixed;
            m_image.reset();
            return fixed;
        }
    }
    const int32_t count = std::max(std::min(wanted, m_collected - m_delivered), 0);
    if (count == 0)
        return kErrNone;
    if (isCancelled())
        return kErrCancelled;
    const size_t lineBytes = static_cast<size_t>(m_inMap.bytesPerLine());
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(buffer->row8(i).data(), m_image->row8(m_delivered + i).data(), lineBytes);
    *lines = count;
    m_delivered += count;
    if (m_delivered >= m_collected)
        m_image.reset();
    return kErrNone;
}

Status Tdustnscratch::postterm()
{
    const bool shortened = !m_skipTransform && m_processed && m_collected < m_outMap.height();
    if (shortened) {
        m_inMap.setHeight(m_collected);
        m_outMap.setHeight(m_collected);
    }
    release();
    return kErrNone;
}

void Tdustnscratch::release()
{
    m_image.reset();
    m_curve.reset();
    m_collected = 0;
    m_delivered = 0;
    m_processed = false;
    m_failure = kErrNone;
}

} // namespace vortal
