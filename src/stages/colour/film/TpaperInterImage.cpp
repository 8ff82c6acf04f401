/*
 * Runs the lines of a pass through a correction object that the engine's pipes share. preInit
 * takes or makes the object and reloads its gains, postInit decides whether the pass can be
 * skipped, postGetImage corrects the lines in place, and postterm lets go of the object. Probe
 * colours take the same correction, inside or outside a pass.
 */
#include "stages/colour/film/TpaperInterImage.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/PixelProbe.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/colour/film/TinterImage.h"

#include <algorithm>
#include <new>

namespace vortal {

namespace {

constexpr uint32_t kRgbSamples = 3;

} // namespace

TpaperInterImage::TpaperInterImage(CollaboratorHub* hub) : TransformSW(hub), m_hub(hub)
{
    setName("TpaperInterImage");
    m_softwareWork = true;
    releaseShared(); // the next pass takes a correction made from the device values of that moment
}

TpaperInterImage::~TpaperInterImage()
{
    releaseShared();
}

void TpaperInterImage::releaseShared()
{
    // Only the slot's reference is dropped; a stage in the middle of a pass keeps the object alive
    // through its own m_instance.
    if (m_hub != nullptr)
        m_hub->Services().interImage.reset();
}

Status TpaperInterImage::preInit()
{
    try {
        if (m_hub == nullptr) {
            m_instance = std::make_shared<TinterImage>(m_hub);
        } else {
            // This is a reference to the slot itself, so a newly made object is stored there for
            // the other pipes. Without a hub there is no slot and the stage makes one of its own.
            std::shared_ptr<TinterImage>& shared = m_hub->Services().interImage;
            if (shared == nullptr)
                shared = std::make_shared<TinterImage>(m_hub);
            m_instance = shared;
        }
    } catch (const std::bad_alloc&) {
        m_instance.reset();
        return LogError(kErrNoMemory);
    }
    // begin runs even on an object found in the slot, so the gains are reread each pass while the
    // matrix stays as it was at construction. Missing records do not fail here; postInit turns
    // them into a skipped pass.
    if (!m_instance->begin())
        return LogError(kErrNoMemory);
    m_softwareWork = true;
    m_skipTransform = false;
    return kErrNone;
}

Status TpaperInterImage::postInit()
{
    // Every pass after this stage's own preInit processes its lines, unless the correction never had its
    // records.
    m_skipTransform = m_instance == nullptr || !m_instance->isActive() ||
                      (m_instance->allCoefficientsZero() && !m_softwareWork);
    return kErrNone;
}

bool TpaperInterImage::worksOn(const TimageMap& map) const
{
    return map.family() == kFamilyWork16 && map.samples() == kRgbSamples && map.bitsPerSample() == 16;
}

Status TpaperInterImage::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform || m_instance == nullptr || !worksOn(m_inMap) || buffer == nullptr || buffer->empty())
        return kErrNone;
    const int32_t count = std::min(*lines, buffer->lines());
    for (int32_t y = 0; y < count; ++y) {
        const std::span<uint16_t> line = buffer->row16(y);
        // The pixel count is held to whole pixels present in the row: a width of 1000 on a row of
        // 2998 samples gives 999. A negative width counts as 0.
        const int64_t pixels =
            std::min<int64_t>(std::max(m_inMap.width(), 0), static_cast<int64_t>(line.size() / 3));
        m_instance->correctRun(line.data(), pixels);
    }
    return kErrNone;
}

Status TpaperInterImage::postterm()
{
    m_instance.reset();
    return kErrNone;
}

int32_t TpaperInterImage::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr || probe == nullptr)
        return 0;
    const int32_t result = upstream()->probePixel(probe);
    if (result == 0 || !worksOn(m_inMap) || m_skipTransform)
        return result;
    // Outside a pass the engine's current correction answers.
    std::shared_ptr<TinterImage> instance = m_instance;
    // The local shared pointer keeps the object alive during the call even if the slot is emptied.
    // If the slot is empty as well, the upstream colour stands.
    if (instance == nullptr && m_hub != nullptr)
        instance = m_hub->Services().interImage;
    if (instance != nullptr)
        instance->correct(probe->colour[0], probe->colour[1], probe->colour[2]);
    return result;
}

} // namespace vortal
