/*
 * Tallies the samples of passing lines into 64-bit working arrays and copies them to separate
 * 32-bit arrays once a pass has delivered its full height. configure reads the settings, preInit
 * and postInit reset the pass, postGetImage counts, and postterm copies and posts. The CoPublisher
 * methods answer from the copied arrays and m_pixelCount, so readers see the last complete result
 * while a new pass is being counted.
 */
#include "analysis/stages/ThistoTran.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"

#include <algorithm>
#include <new>

namespace vortal {

namespace {

/// The values the stage publishes, keyed by its image.
constexpr std::array<int32_t, 6> kPublished = {kIMhistogramDataRed, kIMhistogramDataGreen, kIMhistogramDataBlue,
                                               kIMhistogramPixCount, kIMhistogramChannel,  kIMhistogramData};

/// Counts each pixel's three samples (`Spp` 3) or its one grey value in all three arrays (`Spp` 1).
template <int Spp>
void countLine(const uint16_t* p, int64_t width, std::array<std::array<int64_t, ThistoTran::kBins>, 3>& counts)
{
    // The shift keeps the index in range without a check: the largest 16-bit sample, 65535, gives
    // 65535 >> 4 = 4095, the last bin.
    int64_t* red = counts[0].data();
    int64_t* green = counts[1].data();
    int64_t* blue = counts[2].data();
    for (int64_t x = 0; x < width; ++x, p += Spp) {
        if constexpr (Spp == 3) {
            ++red[p[0] >> ThistoTran::kShift];
            ++green[p[1] >> ThistoTran::kShift];
            ++blue[p[2] >> ThistoTran::kShift];
        } else {
            const int bin = p[0] >> ThistoTran::kShift;
            ++red[bin];
            ++green[bin];
            ++blue[bin];
        }
    }
}

} // namespace

// A failed allocation leaves m_counts null instead of throwing; preInit reports it and published()
// then returns null. Counts{} zeroes the arrays, so a pointer read before the first complete pass
// shows zero counts.
ThistoTran::ThistoTran(CollaboratorHub* hub, int32_t imageId)
    : TransformSW(hub), m_counts(new (std::nothrow) Counts{}), m_key(ImageId(imageId).key())
{
    setName("ThistoTran");
    setStageImage(ImageId(imageId));
    for (int32_t id : kPublished)
        CoPublishKeyed(id, m_key);
}

ThistoTran::~ThistoTran()
{
    for (int32_t id : kPublished)
        CoUnpublishKeyed(id, m_key);
}

Status ThistoTran::configure(int32_t)
{
    // Both settings are held in members, so a change during a pass has no effect until configure
    // runs again.
    m_enabled = CoGetValue(kIMhistogramEnable) != 0;
    m_reversed = imageValue(kIMinvertColors) != 0;
    return kErrNone;
}

Status ThistoTran::preInit()
{
    m_softwareWork = true;
    m_rowsSeen = 0;
    m_pixelsCounted = 0;
    if (m_counts == nullptr)
        return LogError(kErrNoMemory);
    return kErrNone;
}

Status ThistoTran::postInit()
{
    // Only the working counts are cleared; the published arrays stand until postterm overwrites
    // them.
    if (m_enabled)
        for (auto& counts : m_counts->accumulated)
            counts.fill(0);
    m_passHeight = m_inMap.height();
    return kErrNone;
}

Status ThistoTran::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // Lines past the image height are cut off: with height 100 and 96 rows counted, a request of 8
    // becomes 4. The sum is 64-bit so that it cannot overflow.
    const int32_t height = m_inMap.height();
    if (m_rowsSeen + int64_t{*lines} > height)
        *lines = std::max(height - m_rowsSeen, 0);
    if (!m_enabled || !isWork16(m_inMap) || buffer->empty())
        return kErrNone;
    const uint32_t samples = m_inMap.samples();
    if (samples != 3 && samples != 1)
        return kErrNone;
    // Columns 0 .. width - 1 of each line, all lines of the image.
    const int64_t width = m_inMap.width();
    const int32_t count = std::min(*lines, buffer->lines());
    for (int32_t y = 0; y < count; ++y) {
        const uint16_t* p = buffer->row16(y).data();
        if (samples == 3)
            countLine<3>(p, width, m_counts->accumulated);
        else
            countLine<1>(p, width, m_counts->accumulated);
    }
    // Rows advance only for counted lines, so a pass whose format was turned away ends with 0 rows
    // and postterm publishes nothing.
    m_pixelsCounted += int64_t{count} * width;
    m_rowsSeen += count;
    return kErrNone;
}

Status ThistoTran::postterm()
{
    // The height announced at init: an upstream that ends early shortens the map at term, and a cut pass
    // must not pass for a whole one.
    if (!m_enabled || m_counts == nullptr || m_rowsSeen != m_passHeight || m_rowsSeen != m_inMap.height() ||
        m_rowsSeen == 0)
        return kErrNone;
    for (size_t c = 0; c < m_counts->published.size(); ++c) {
        const auto& from = m_counts->accumulated[c];
        auto& to = m_counts->published[c];
        for (int32_t i = 0; i < kBins; ++i) {
            // Reversed, published bin 0 takes counted bin 4095 and bin 4095 takes bin 0.
            const int32_t bin = m_reversed ? kBins - 1 - i : i;
            to[static_cast<size_t>(i)] = saturateCast<int32_t>(from[static_cast<size_t>(bin)]);
        }
    }
    m_pixelCount = saturateCast<int32_t>(m_pixelsCounted);
    // Posted last, after the arrays and the pixel count hold the new result.
    CoPostMessage(kIMhistogramData);
    return kErrNone;
}

const int32_t* ThistoTran::published(int32_t channel) const
{
    if (m_counts == nullptr || channel < 0 || channel > 2)
        return nullptr;
    return m_counts->published[static_cast<size_t>(channel)].data();
}

void* ThistoTran::CoPublisherGetPointer(int32_t id, uint32_t)
{
    // Stays -1 for channel 0 or an unlisted id, which published() turns into null.
    int32_t channel = -1;
    if (id == kIMhistogramData && m_channel >= 1 && m_channel <= 3)
        channel = m_channel - 1;
    else if (id == kIMhistogramDataRed)
        channel = 0;
    else if (id == kIMhistogramDataGreen)
        channel = 1;
    else if (id == kIMhistogramDataBlue)
        channel = 2;
    return const_cast<int32_t*>(published(channel));
}

int32_t ThistoTran::CoPublisherGetValue(int32_t id, uint32_t)
{
    if (id == kIMhistogramData)
        return m_channel == kNoChannel ? m_pixelCount : 0;
    if (id == kIMhistogramPixCount)
        return m_pixelCount;
    return 0;
}

void ThistoTran::CoPublisherPutValue(int32_t id, int32_t value, uint32_t)
{
    // Stored unchecked: a channel outside 0 to 3 makes kIMhistogramData read as null and as 0.
    if (id == kIMhistogramChannel)
        m_channel = value;
}

} // namespace vortal
