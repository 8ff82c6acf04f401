/*
 * Turns samples of a scanned negative into three tone maps. Incoming pixels fill the channel
 * histograms and the list of brightest samples. An analysis sets the film base in the density
 * curves, pushes the histograms through those curves and derives film kind, gain and colour from
 * the resulting means. Gain and colour are kept as midtone and cast vectors, and buildToneMaps
 * turns them back into channel factors. The analysis therefore has to run after sampling and
 * before the build, and the build works only while the dirty flag is set.
 */
#include "analysis/exposure/TautoColorNegative3.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "device/hardware/DevicePointers.h"
#include "platform/os/AppendToFile.h"
#include "platform/os/TempFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace vortal {

namespace {

constexpr uint32_t kRgbSamples = 3;
constexpr double kRoundHalf = 0.5;
/// The scale of the brightest samples handed to the density curves.
constexpr uint16_t kSampleScale = 65535;
constexpr double kMidtoneStep = 100.0;
/// The debug record: values per map, per line, and the shift of each value.
constexpr int32_t kDumpValues = 256;
constexpr int32_t kDumpPerLine = 16;
constexpr int kDumpShift = 8;

} // namespace

const double TautoColorNegative3::kDefaultRenderPeak = std::pow(10.0, 0.392);

TautoColorNegative3::TautoColorNegative3(CollaboratorHub* hub, ImageId image) : TautoAnalysis(hub), m_image(image)
{
    // An unexpected size is treated as failed memory. These checks come before the subscription
    // because a throwing constructor never runs the destructor, which is where the unsubscribe
    // happens.
    for (const Ttonemap* map : {&m_redMap, &m_greenMap, &m_blueMap})
        if (map->size() != kMapSize)
            throw std::bad_alloc();
    for (const TchannelHistogram* h : {&m_redWork, &m_greenWork, &m_blueWork})
        if (h->size() != kHistogramBins)
            throw std::bad_alloc();
    for (size_t c = 0; c < 3; ++c)
        if (m_densityCurves.curve(c).size() != kMapSize)
            throw std::bad_alloc();
    // Delivers the device's ranges at once when somebody publishes them.
    CoSubscribe(kIMnegDensityRanges);
}

TautoColorNegative3::~TautoColorNegative3()
{
    CoUnsubscribe(kIMnegDensityRanges);
}

void TautoColorNegative3::CoReceiveMessage(int32_t id)
{
    if (id != kIMnegDensityRanges)
        return;
    // The publisher's record lives only until its next read: setRanges copies it.
    if (const DensityRanges* ranges = ReadNegativeDensityRanges(*this))
        (void)m_densityCurves.setRanges(*ranges);
}

Status TautoColorNegative3::reset()
{
    // Only the samples go: film decision, gain, cast vectors and the curves' film base stay until
    // the next analysis replaces them.
    m_redHistogram.clear();
    m_greenHistogram.clear();
    m_blueHistogram.clear();
    m_redWork.clear();
    m_greenWork.clear();
    m_blueWork.clear();
    m_brightest.clear();
    return kErrNone;
}

void TautoColorNegative3::addSamples(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel)
{
    // A grey sample counts equally in all three channels. With three or more samples per pixel the
    // first three are used and the rest stepped over; 0 or 2 adds nothing.
    if (samplesPerPixel == 1) {
        for (int64_t i = 0; i < count; ++i)
            addPixel(pixels[i], pixels[i], pixels[i]);
    } else if (samplesPerPixel >= kRgbSamples) {
        for (int64_t i = 0; i < count; ++i, pixels += samplesPerPixel)
            addPixel(pixels[0], pixels[1], pixels[2]);
    }
}

Ttonemap* TautoColorNegative3::toneMap(size_t channel)
{
    switch (channel) {
    case 0:
        return &m_redMap;
    case 1:
        return &m_greenMap;
    case 2:
        return &m_blueMap;
    default:
        return nullptr;
    }
}

// --- Gain and midtone ---------------------------------------------------------------------------------

double TautoColorNegative3::gainFromMidtone(int32_t m)
{
    return std::pow(10.0, m / kMidtoneStep + kDefaultGainLog);
}

bool TautoColorNegative3::setGain(double g)
{
    // The cast drops the fraction, so a gain does not come back exactly: 16 gives 30.1, stored as
    // 30, which gainFromMidtone turns into about 15.96.
    const int32_t m = saturateCast<int32_t>((std::log10(g) - kDefaultGainLog) * kMidtoneStep);
    setMidtone(m);
    return m >= -kMaxAdjustment && m <= kMaxAdjustment;
}

// --- Analysis -----------------------------------------------------------------------------------------

void TautoColorNegative3::decide()
{
    setHighlight(0);
    setShadow(0);
    analyseMain();
    setMidtone(m_midtone);
    if (m_locked)
        lockedPass();
}

void TautoColorNegative3::lockedPass()
{
    analyseMain();
}

void TautoColorNegative3::analyseMain()
{
    double mR = 0.0, mG = 0.0, mB = 0.0;
    (void)m_brightest.mean(mR, mG, mB); // an empty list answers (0, 0, 0), which clears the film base
    // Only blue decides. When it is clipped, the curves keep the film base they already had.
    if (mB < kClippedFilmBase)
        m_densityCurves.setFilmBase(saturateCast<uint16_t>(mR + kRoundHalf), saturateCast<uint16_t>(mG + kRoundHalf),
                                    saturateCast<uint16_t>(mB + kRoundHalf), kSampleScale);
    // Must follow setFilmBase, since the curves depend on it. detectFilm and analyseColor read
    // these work histograms, not the raw ones.
    m_redWork.mapThrough(m_densityCurves.redCurve(), m_redHistogram);
    m_greenWork.mapThrough(m_densityCurves.greenCurve(), m_greenHistogram);
    m_blueWork.mapThrough(m_densityCurves.blueCurve(), m_blueHistogram);
    detectFilm();
    // Black-and-white film is measured in red because its maps are all built from the red curve. A
    // mean of 368.64 gives gain 8; a mean of 0 gives the default instead of a division by zero.
    const double m = (m_monochrome ? m_redWork : m_greenWork).meanValue(kMapSize);
    m_gain = m > 0.0 ? kGreyTarget / m : kDefaultGain;
    // The limits 1 and 64 correspond to midtones -90 and 90, so the range answer of setGain can be
    // ignored here.
    m_gain = std::clamp(m_gain, kMinGain, kMaxGain);
    (void)setGain(m_gain);
    analyseColor();
}

bool TautoColorNegative3::detectFilm()
{
    m_monochrome = false;
    const double wR = m_redWork.meanValue(kMapSize);
    const double wB = m_blueWork.meanValue(kMapSize);
    // The floor is tested first, which also keeps a zero blue mean out of the division. Red 240
    // and blue 15 give 16, hence black and white.
    m_monochrome = wB > kMonoBlueFloor && wR / wB > kMonoRatio;
    return !m_monochrome;
}

void TautoColorNegative3::analyseColor()
{
    double wR = m_redWork.meanValue(kMapSize);
    double wG = m_greenWork.meanValue(kMapSize);
    double wB = m_blueWork.meanValue(kMapSize);
    // Equal means make both ratios 1 and all three cast vectors zero.
    if (m_monochrome)
        wG = wB = wR;
    if (wR < kLeastMean || wG < kLeastMean || wB < kLeastMean)
        wR = wG = wB = 1.0;
    m_redRatio = wG / wR;
    m_blueRatio = wG / wB;
    for (size_t i = 0; i < 3; ++i) {
        DoublePair v = vectorFromRatios(i);
        setColorVector(v, static_cast<int32_t>(i));
    }
}

DoublePair TautoColorNegative3::vectorFromRatios(size_t i) const
{
    const double s = m_redRatio + 1.0 + m_blueRatio;
    // Example with red ratio 2 and blue ratio 1: s is 4, t is 0.5, so at cast gain 0.9 x is about
    // 0.556 and y is 0.
    const double t = 3.0 * m_redRatio / s - 1.0;
    double x = t / m_castGain[i];
    double y = ((1.0 - t / 2.0) - 3.0 / s) / kSin60 / m_castGain[i];
    if (i == kHighlightCast) {
        x = -x;
        y = -y;
    }
    return {x, y};
}

// --- Tone maps ----------------------------------------------------------------------------------------

double TautoColorNegative3::readRenderPeak() const
{
    const double p = CoGetDoubleKeyed(kIMnegRenderPeak, m_image.key());
    // The maps are divided by this value, so zero, negative or non-finite peaks must not pass.
    if (std::isfinite(p) && p > 0.0)
        return p;
    LogMessage(LogCategory::Pipelines, 1,
               "TautoColorNegative3: no rendering peak for image %d (%g), %g taken", m_image.value(), p,
               kDefaultRenderPeak);
    return kDefaultRenderPeak;
}

void TautoColorNegative3::buildToneMaps(int32_t dump)
{
    // An unchanged state skips the dump as well.
    if (!m_dirty)
        return;
    m_dirty = false;
    // Replaces the analysed gain with that of the stored whole-number midtone, so later midtone
    // changes take effect.
    m_gain = gainFromMidtone(m_midtone);
    const DoublePair cast = m_colorVector[kMidtoneCast];
    const double k = m_castGain[kMidtoneCast];
    // Inverse of vectorFromRatios: d equals 3 / s, and the quotients below return the red and blue
    // ratios. For x 0.556, y 0, d is 0.75, red 1.5 / 0.75 = 2 and blue 0.75 / 0.75 = 1. Green
    // carries the plain gain.
    const double d = (-0.5 * cast.x - kSin60 * cast.y) * k + 1.0;
    m_channelGains = {(cast.x * k + 1.0) / d * m_gain, m_gain, ((kSin60 * cast.y - 0.5 * cast.x) * k + 1.0) / d * m_gain};
    m_renderPeak = readRenderPeak();
    Ttonemap* maps[3] = {&m_redMap, &m_greenMap, &m_blueMap};
    for (size_t c = 0; c < 3; ++c) {
        // Black-and-white film renders every channel from the red curve.
        maps[c]->copyFrom(m_densityCurves.curve(m_monochrome ? 0 : c));
        // The fresh copy above keeps factors from piling up over builds. Gain 8 with the default
        // peak of about 2.466 multiplies by about 3.24.
        maps[c]->multiply(m_channelGains[c] / m_renderPeak);
    }
    if (dump != 0) {
        const std::filesystem::path file = debugFile();
        if (!file.empty())
            (void)AppendToFile(file, debugRecord()); // a file that cannot be written is skipped
    }
}

std::filesystem::path TautoColorNegative3::debugFile()
{
    const std::filesystem::path folder = PrivateTempSubfolder("ImageDebug").usablePath();
    return folder.empty() ? std::filesystem::path{} : folder / kDumpFile;
}

std::string TautoColorNegative3::debugRecord() const
{
    std::string out;
    const std::pair<const char*, const Ttonemap*> maps[] = {
        {"Red map:\n", &m_redMap}, {"Green map:\n", &m_greenMap}, {"Blue map:\n", &m_blueMap}};
    for (const auto& [header, map] : maps) {
        if (map->size() == 0)
            continue;
        // 16384 entries give step 64, so entries 0, 64 and so on up to 16320 are written.
        const int32_t step = map->size() / kDumpValues;
        out += header;
        for (int32_t i = 0; i < kDumpValues; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%5d ", map->get(i * step) >> kDumpShift);
            out += text;
            if ((i + 1) % kDumpPerLine == 0)
                out += '\n';
        }
    }
    return out;
}

} // namespace vortal
