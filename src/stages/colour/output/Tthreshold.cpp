/*
 * Cuts one-channel 16-bit rows to one bit per pixel and gathers a histogram of the samples on the
 * way. configure loads the settings, and postInit decides whether the stage is active and clears
 * the counts. produceLines counts each strip before packing it, and postterm turns the counts into
 * an automatic threshold or a client histogram. m_threshold is shared by all of this: presets,
 * messages, inversion, the preview mapping and the automatic result each overwrite it, so the
 * order of these steps matters.
 */
#include "stages/colour/output/Tthreshold.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/control/TcompressionControl.h"
#include "device/control/ThalfControl.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelProbe.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vortal {

namespace {

constexpr uint32_t kMaxSample = 65535;
// Samples above the threshold turn white, so preset 1, the highest value, gives the darkest
// picture and preset 5 the lightest.
constexpr std::array<uint16_t, Tthreshold::kPresetCount> kPresets{39424, 33792, 28160, 23467, 20114};
/// Image types of bi-level output.
constexpr int32_t kTypeLineArt = 0;
constexpr int32_t kTypeHalftone = 1;
/// Resolution levels.
constexpr uint32_t kLevelThumb = 0;
constexpr uint32_t kLevelScreen = 1;
constexpr uint32_t kLevelFull = 2;
constexpr uint32_t kLevelTemp = 4;
// The level at which an automatic threshold is measured: configure takes 1 when the pipeline mode
// is set and 2 otherwise, so never the thumb level 0.
constexpr uint32_t kDocumentLevel = 1;
constexpr uint32_t kPhotoLevel = 2;
/// Counted pixels at or below which the automatic threshold is the default.
constexpr uint64_t kFewPixels = 100;
constexpr double kDarkShare = 0.02;
constexpr double kSmallDarkShare = 0.005;
constexpr double kWeightTolerance = 0.05;
constexpr double kDefaultWeight = 0.5;
// Sixteen neighbouring sample values share one client bin: 65536 >> 4 = 4096 bins.
constexpr size_t kBinShift = 4;
constexpr int32_t kPixelsPerByte = 8;
// A set bit is white, so this byte is eight white pixels.
constexpr uint8_t kWhiteByte = 0xFF;
constexpr int32_t kProbeFoundMask = 0xFFFF;

int32_t interpolate(int32_t t, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    // The product is formed in 64 bits because two 16-bit ranges multiplied can exceed int32_t. x0
    // and x1 must differ. For t = 20000 between 15000 and 35000, mapped to 40000..45000, it gives
    // 40000 + 5000 * 5000 / 20000 = 41250.
    return y0 + static_cast<int32_t>(static_cast<int64_t>(y1 - y0) * (t - x0) / (x1 - x0));
}

uint16_t clampSample(int64_t v)
{
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, kMaxSample));
}

/// The first index at which the running sum of bins, taken in `order` (0 upwards or 65535 downwards),
/// reaches k.
template <bool kDownwards>
uint32_t indexReaching(std::span<const uint64_t> histogram, uint64_t k)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i <= kMaxSample; ++i) {
        const uint32_t v = kDownwards ? kMaxSample - i : i;
        sum += histogram[v];
        if (sum >= k)
            return v;
    }
    // Reached only when the bins add up to less than k; the answer is then the far end of the
    // walk.
    return kDownwards ? 0 : kMaxSample;
}

} // namespace

Tthreshold::Tthreshold(CollaboratorHub* hub, ImageId image)
    : TransformSW(hub), m_imageId(image), m_outFormat(kFmtGray8), m_autoLevel(kPhotoLevel),
      m_hist(kMaxSample + 1, 0)
{
    setName("Tthreshold");
    setStageImage(image);
    // Skipped until a job's postInit decides.
    m_skipTransform = true;
    // The published ids belong to this image's key, while the subscriptions below are not keyed.
    const uint32_t key = image.key();
    CoPublishKeyed(kIMthresholdPreset, key);
    CoPublishKeyed(kIMthresholdAux, key);
    CoPublishKeyed(kIMhistogramBWPixCount, key);
    CoPublishKeyed(kIMhistogramBWData, key);
    CoPublishKeyed(kIMhistogramBWEnable, key);
    CoSubscribe(kIMhwThresholdValue);
    CoSubscribe(kIMautoThresholdLightWeight);
    CoSubscribe(kIMautoThresholdDarkWeight);
}

Tthreshold::~Tthreshold()
{
    const uint32_t key = m_imageId.key();
    CoUnpublishKeyed(kIMthresholdPreset, key);
    CoUnpublishKeyed(kIMthresholdAux, key);
    CoUnpublishKeyed(kIMhistogramBWPixCount, key);
    CoUnpublishKeyed(kIMhistogramBWData, key);
    CoUnpublishKeyed(kIMhistogramBWEnable, key);
    CoUnsubscribe(kIMhwThresholdValue);
    CoUnsubscribe(kIMautoThresholdLightWeight);
    CoUnsubscribe(kIMautoThresholdDarkWeight);
}

uint16_t Tthreshold::presetThreshold(int32_t preset)
{
    // 0 stands for an unknown preset, and CoPublisherPutValue relies on that to ignore the
    // request.
    return preset >= 1 && preset <= kPresetCount ? kPresets[static_cast<size_t>(preset - 1)] : 0;
}

// Maps the threshold for reduced levels along straight pieces that meet at their ends, so a higher
// input never gives a lower result from one piece to the next.
uint16_t Tthreshold::previewThreshold(uint16_t threshold, uint32_t level)
{
    const int32_t t = threshold;
    // Only the thumb level ramps up from 0 here; the others start flat at 40000. An input of 7500
    // gives 20000 for a thumb and 40000 for a screen image.
    if (t < 15000)
        return static_cast<uint16_t>(level == kLevelThumb ? interpolate(t, 0, 15000, 0, 40000) : 40000);
    if (t < 35000)
        return static_cast<uint16_t>(interpolate(t, 15000, 35000, 40000, 45000));
    if (t < 52000)
        return static_cast<uint16_t>(interpolate(t, 35000, 52000, 45000, 60000));
    if (t < 65000)
        return static_cast<uint16_t>(interpolate(t, 52000, 65000, 60000, 65535));
    // No sample exceeds 65535, so from 65000 upwards the preview holds no white pixel.
    return kMaxSample;
}

// Finds the level reached by the darkest share of the pixels and the one reached by the lightest
// share, and places the threshold between them by the two weights.
uint16_t Tthreshold::automaticThreshold(std::span<const uint64_t> histogram, uint64_t pixels,
                                        uint16_t defaultThreshold, double darkWeight, double lightWeight)
{
    // Above 100 pixels both shares round to at least one pixel (101 gives 2 and 1), so the
    // searches below never run with k = 0. The size test guards the direct indexing of all 65536
    // bins.
    if (pixels <= kFewPixels || histogram.size() <= kMaxSample)
        return defaultThreshold;
    const double n = static_cast<double>(pixels);
    uint64_t k = static_cast<uint64_t>(n * kDarkShare + 0.5);
    uint32_t dark = indexReaching<false>(histogram, k);
    // If even the darkest 2 percent reach above the default, the dark content is sparse and a
    // share of 0.5 percent is tried. The smaller k then serves the light end too: for 10000
    // pixels, 50 instead of 200.
    if (dark > defaultThreshold) {
        k = static_cast<uint64_t>(n * kSmallDarkShare + 0.5);
        dark = indexReaching<false>(histogram, k);
    }
    const uint32_t light = indexReaching<true>(histogram, k);
    // Weights may sum to 1.05: the result is kept inside the 16-bit range.
    const double t = std::trunc(dark * darkWeight + light * lightWeight + 0.5);
    return clampSample(static_cast<int64_t>(std::clamp(t, 0.0, static_cast<double>(kMaxSample))));
}

void Tthreshold::packRow(std::span<const uint16_t> samples, std::span<uint8_t> row, uint16_t threshold)
{
    // Needs its own branch: the comparison below would leave samples of value 0 black, whereas
    // threshold 0 means an all-white row.
    if (threshold == 0) {
        std::fill(row.begin(), row.end(), kWhiteByte);
        return;
    }
    // Pixels that do not fit the row are dropped, and samples missing at the end leave the row
    // white.
    const size_t width = std::min(samples.size(), row.size() * kPixelsPerByte);
    const size_t whole = width / kPixelsPerByte;
    const uint16_t* s = samples.data();
    uint8_t* out = row.data();
    // In chunks: the comparisons into bytes of 0 and 1 (a loop the compiler vectorises), then each eight
    // of them gathered into one byte by a multiply (byte k's low bit lands in bit 7 - k).
    constexpr size_t kChunk = 256;
    // With only the first of eight pixels set the word is 1 and the top byte of the product is
    // 0x80, so the leftmost pixel lands in the highest bit.
    constexpr uint64_t kGather = 0x8040201008040201ull;
    static_assert(std::endian::native == std::endian::little, "byte 0 is the low byte of the word");
    uint8_t above[kChunk];
    for (size_t done = 0; done < whole;) {
        const size_t bytes = std::min(kChunk / kPixelsPerByte, whole - done);
        const size_t pixels = bytes * kPixelsPerByte;
        for (size_t x = 0; x < pixels; ++x)
            above[x] = static_cast<uint8_t>(s[x] > threshold);
        for (size_t b = 0; b < bytes; ++b) {
            uint64_t eight = 0;
            std::memcpy(&eight, above + b * kPixelsPerByte, sizeof eight);
            out[done + b] = static_cast<uint8_t>((eight * kGather) >> 56);
        }
        // Advancing s with each chunk leaves it on the first leftover sample, which the tail below
        // reads from index 0.
        s += pixels;
        done += bytes;
    }
    size_t next = whole;
    if (const size_t rest = width - whole * kPixelsPerByte; rest != 0) {
        // Starts white and clears a bit for each black pixel, so the unused low bits stay white.
        // Three leftovers black, white, black give 0xFF without 0x80 and 0x20, which is 0x5F.
        uint32_t bits = kWhiteByte;
        for (size_t k = 0; k < rest; ++k)
            if (s[k] <= threshold)
                bits &= ~(1u << (kPixelsPerByte - 1 - k));
        out[next++] = static_cast<uint8_t>(bits);
    }
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(next), row.end(), kWhiteByte);
}

int32_t Tthreshold::CoPublisherGetValue(int32_t id, uint32_t key)
{
    if (key != m_imageId.key())
        return 0;
    if (id == kIMhistogramBWPixCount)
        return m_publishedCount;
    if (id == kIMhistogramBWEnable)
        return m_histEnabled ? 1 : 0;
    return 0;
}

void* Tthreshold::CoPublisherGetPointer(int32_t id, uint32_t key)
{
    // Hands out the stage's own array: it lives as long as the stage, and publishClientHistogram
    // refills it in place.
    return id == kIMhistogramBWData && key == m_imageId.key() ? m_hist4096.data() : nullptr;
}

void Tthreshold::CoPublisherPutValue(int32_t id, int32_t value, uint32_t key)
{
    if (key != m_imageId.key())
        return;
    if (id == kIMthresholdPreset) {
        const uint16_t t = presetThreshold(value);
        if (t == 0)
            return;
        // The preset replaces the threshold directly, and the message tells listeners that the
        // black and white threshold has moved.
        m_threshold = t;
        CoPostMessageKeyed(kIMblackWhiteThreshold, key);
    } else if (id == kIMthresholdAux) {
        m_thresholdAux = value;
    } else if (id == kIMhistogramBWEnable) {
        m_histEnabled = value != 0;
    }
}

void Tthreshold::CoReceiveMessage(int32_t id)
{
    if (id == kIMhwThresholdValue) {
        // While an automatic threshold is pending, a changed device value must not disturb it.
        if (!m_auto)
            m_threshold = m_defaultThreshold;
        return;
    }
    if (id != kIMautoThresholdLightWeight && id != kIMautoThresholdDarkWeight)
        return;
    const double value = CoGetDouble(id);
    // A weight outside 0..1 falls back to 0.5, as does NaN, which fails both comparisons. Whether
    // the pair adds up is checked later, in postInit.
    const double weight = value >= 0.0 && value <= 1.0 ? value : kDefaultWeight;
    (id == kIMautoThresholdLightWeight ? m_lightWeight : m_darkWeight) = weight;
}

Status Tthreshold::configure(int32_t purpose)
{
    const int32_t type = imageValue(kIMimageType);
    const bool biLevelType = type == kTypeLineArt || type == kTypeHalftone;
    // Cleared first, so only the two analysis purposes can start a measurement.
    m_auto = false;
    if (purpose == kPurposeAnalysis || purpose == kPurposeHighResAnalysis) {
        m_auto = (imageValue(kIMdoAutoThreshold) != 0 || imageValue(kIMautoThreshold) != 0) && biLevelType;
        // The one-time request is used up here; without the reset, each later analysis of a
        // bi-level image would measure again.
        if (m_auto)
            (void)CoPutValueKeyed(kIMdoAutoThreshold, 0, m_imageId.key());
    }
    // Replaces whatever was put through kIMhistogramBWEnable before this call.
    m_histEnabled = CoGetValue(kIMhistogramEnable) != 0;
    m_defaultThreshold = clampSample(CoGetValue(kIMdefaultBlackWhiteThreshold));
    m_threshold = clampSample(imageValue(kIMblackWhiteThreshold));
    m_invert = imageValue(kIMinvertColors) != 0;
    m_autoLevel = CoGetValue(kIMpipelineMode) != 0 ? kDocumentLevel : kPhotoLevel;
    // The samples arrive uninverted, so the threshold is mirrored in their place: 39424 becomes
    // 26111. This has to follow the reading of both settings above.
    if (m_invert)
        m_threshold = static_cast<uint16_t>(kMaxSample - m_threshold);
    m_outFormat = type == kTypeLineArt ? kFmtLineArt1 : type == kTypeHalftone ? kFmtHalftone1 : kFmtGray8;
    return kErrNone;
}

bool Tthreshold::biLevel() const
{
    return m_outFormat == kFmtLineArt1 || m_outFormat == kFmtHalftone1;
}

bool Tthreshold::measuring() const
{
    return m_auto && m_inMap.level() == m_autoLevel;
}

bool Tthreshold::histogramNeeded() const
{
    // Used both for clearing the counts in postInit and for counting in produceLines, so the two
    // follow the same condition.
    return measuring() || m_histEnabled;
}

Status Tthreshold::preInit()
{
    // Skipped while the device folding walks the chain: postInit decides.
    m_softwareWork = true;
    m_skipTransform = true;
    return kErrNone;
}

Status Tthreshold::postInit()
{
    // Without fresh counts the previous job's pixels would shift both the automatic threshold and
    // the published histogram.
    if (histogramNeeded()) {
        m_pixelCount = 0;
        std::fill(m_hist.begin(), m_hist.end(), 0);
    }
    if (measuring()) {
        m_lineCount = 0;
        // Weights of 0.7 and 0.2 add up to 0.9, too far from 1, and would pull the threshold
        // towards black; both are then set to 0.5.
        if (std::fabs(m_lightWeight + m_darkWeight - 1.0) > kWeightTolerance)
            m_lightWeight = m_darkWeight = kDefaultWeight;
    }
    // Only one-channel 16-bit working data can be thresholded; anything else passes as it came.
    const bool active = biLevel() && m_softwareWork && isWork16(m_inMap) && m_inMap.samples() == 1;
    m_skipTransform = !active;
    if (active)
        m_outMap.setFormat(m_outFormat);
    const uint32_t level = m_inMap.level();
    if ((level == kLevelThumb && m_inMap.bitsPerPixel() == 16) ||
        ((level == kLevelScreen || level == kLevelTemp) && m_outFormat == kFmtLineArt1)) {
        // The unmapped value is kept so that postterm can put it back after a thumb; otherwise the
        // next mapping would start from an already mapped threshold.
        m_savedThreshold = m_threshold;
        m_threshold = previewThreshold(m_threshold, level);
    }
    m_counter = 0;
    return kErrNone;
}

void Tthreshold::count(int32_t lines, size_t width)
{
    // m_hist has a bin for each 16-bit value, so samples index it without a range check.
    for (int32_t y = 0; y < lines; ++y)
        for (const uint16_t v : m_inStrip.row16(y).first(width))
            ++m_hist[v];
    // Widened before the multiplication, so large images do not overflow the product.
    m_pixelCount += static_cast<uint64_t>(lines) * width;
    m_lineCount += static_cast<uint64_t>(lines);
    m_counter += lines;
}

Status Tthreshold::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    // A skipped stage, such as one whose threshold the device applies, leaves the lines to the
    // base class.
    if (m_skipTransform || upstream() == nullptr)
        return TransformSW::produceLines(lines, buffer);
    int32_t wanted = std::min(*lines, buffer->lines());
    if (m_inStrip.lines() < wanted && !m_inStrip.resize(wanted))
        return LogError(kErrNoMemory);
    const Status pulled = upstream()->getImage(&wanted, &m_inStrip);
    if (pulled != kErrNone)
        return pulled;
    wanted = std::clamp(wanted, 0, std::min(m_inStrip.lines(), buffer->lines()));
    const size_t width = static_cast<size_t>(std::max(m_inMap.width(), 0));
    // packRow and count both take the first width samples of a row, so a shorter row is refused
    // beforehand.
    if (wanted > 0 && m_inStrip.row16(0).size() < width)
        return LogError(kErrInvalid);
    if (histogramNeeded())
        count(wanted, width);
    // The automatic threshold is known only in postterm, so a full-level measuring job delivers
    // white rows instead of cutting with a stale value.
    const bool countOnly = m_auto && m_inMap.level() == kLevelFull;
    for (int32_t y = 0; y < wanted; ++y) {
        const std::span<uint8_t> row = buffer->row8(y);
        if (countOnly)
            std::fill(row.begin(), row.end(), kWhiteByte);
        else
            packRow(m_inStrip.row16(y).first(width), row, m_threshold);
    }
    *lines = wanted;
    return kErrNone;
}

void Tthreshold::publishClientHistogram()
{
    m_hist4096.fill(0);
    for (size_t i = 0; i <= kMaxSample; ++i) {
        // For an inverted image the bins are read from the far end, so the client sees the
        // inverted picture: bin 0 gathers samples 65535 down to 65520.
        const uint64_t n = m_hist[m_invert ? kMaxSample - i : i];
        uint32_t& bin = m_hist4096[i >> kBinShift];
        // Added in 64 bits and held at the 32-bit maximum, so a crowded bin saturates instead of
        // wrapping.
        bin = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{bin} + n, std::numeric_limits<uint32_t>::max()));
    }
    m_publishedCount =
        static_cast<int32_t>(std::min<uint64_t>(m_pixelCount, std::numeric_limits<int32_t>::max()));
    // Both messages wait until the bins and the count are final, since receivers may read either
    // one at once.
    CoPostMessageKeyed(kIMhistogramBWPixCount, m_imageId.key());
    CoPostMessageKeyed(kIMhistogramBWData, m_imageId.key());
}

Status Tthreshold::postterm()
{
    (void)m_inStrip.resize(0);
    // Tested before m_auto is cleared, because measuring() depends on it. The result goes out as
    // the image's threshold, from which the next configure reads it back.
    if (measuring()) {
        m_threshold = automaticThreshold(m_hist, m_pixelCount, m_defaultThreshold, m_darkWeight, m_lightWeight);
        m_auto = false;
        (void)CoPutValueKeyed(kIMblackWhiteThreshold, m_threshold, m_imageId.key());
    }
    // Undoes the thumb mapping from postInit. It cannot overwrite an automatic result, since
    // measuring takes place at level 1 or 2 and a thumb is level 0.
    if (m_inMap.level() == kLevelThumb && m_inMap.bitsPerPixel() == 16 && !m_auto)
        m_threshold = m_savedThreshold;
    // m_counter advances only with counted lines, so a job that stopped early or did not count
    // every line publishes nothing.
    if (m_histEnabled && m_counter == m_inMap.height())
        publishClientHistogram();
    return kErrNone;
}

int32_t Tthreshold::offerToHardware(TscanControl* block)
{
    if (auto* control = dynamic_cast<ThalfControl*>(block); control != nullptr && !m_skipTransform) {
        // The device takes the high byte of the threshold: 39424 >> 8 = 154. The stage then
        // switches itself off, so the lines are not cut a second time.
        control->fill(static_cast<uint8_t>(m_threshold >> 8));
        m_softwareWork = false;
        m_skipTransform = true;
    }
    // A stage that is still active when the block is of another kind ends the folding, because its
    // work must come before anything further along.
    return m_skipTransform ? kFoldPassOn : kFoldBlockStops;
}

int32_t Tthreshold::adjustHardwareParams(TcompressionControl* record)
{
    // The threshold is compared with linear samples, so linear data is requested for bi-level
    // output.
    if (record != nullptr && biLevel())
        record->linearWanted = 1;
    return kFoldStop;
}

int32_t Tthreshold::probePixel(PixelProbe* probe)
{
    const int32_t answer = TransformSW::probePixel(probe);
    if (answer == 0 || probe == nullptr || !biLevel())
        return answer;
    // White when above the threshold, as the pixel is.
    for (uint16_t& c : probe->colour)
        c = c > m_threshold ? kMaxSample : 0;
    return answer;
}

} // namespace vortal
