/*
 * Turns level, gain and gamma values from the hub into three channel curves, maps 16-bit strips of
 * three or more samples through them, and draws dark pixels towards grey when a setting asks for
 * it. Messages store values and set `m_stale`; `preInit` creates the curves and runs `build` if
 * something changed, so changes between passes are gathered into one build. `postInit` reads the
 * desaturation setting and decides whether the job has work. `postGetImage` then either maps and
 * desaturates in one pass over each line, or lets `Tlut` map first and desaturates afterwards.
 */
#include "stages/colour/tone/TtransparencyLinearize.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vortal {

namespace {

constexpr int32_t kTableIds[] = {kIMtranspLinTable1, kIMtranspLinTable2, kIMtranspLinTable3, kIMtranspLinTable4};
constexpr int32_t kLevelIds[] = {kIMtransparencyLinLevelRed, kIMtransparencyLinLevelGreen,
                                 kIMtransparencyLinLevelBlue};
constexpr int32_t kGainIds[] = {kIMtransparencyLinGainRed, kIMtransparencyLinGainGreen,
                                kIMtransparencyLinGainBlue};
constexpr int32_t kGammaIds[] = {kIMtransparencyLinGammaRed, kIMtransparencyLinGammaGreen,
                                 kIMtransparencyLinGammaBlue};
constexpr int32_t kKodachromeLevelIds[] = {kIMkodachromeLinLevelRed, kIMkodachromeLinLevelGreen,
                                           kIMkodachromeLinLevelBlue};
constexpr int32_t kKodachromeGainIds[] = {kIMkodachromeLinGainRed, kIMkodachromeLinGainGreen,
                                          kIMkodachromeLinGainBlue};
constexpr int32_t kKodachromeGammaIds[] = {kIMkodachromeLinGammaRed, kIMkodachromeLinGammaGreen,
                                           kIMkodachromeLinGammaBlue};
constexpr int32_t kOtherIds[] = {kIMtransparencyLinLevelOffset, kIMtransparencyLinBandCenter,
                                 kIMtransparencyLinBandWidth, kIMtransparencyUseFixedLin, kIMdensityCurveEnable};
constexpr int32_t kFull = 65535;
/// The image type of grey images.
constexpr int32_t kGreyImageType = 2;
/// A desaturation setting above this sets the threshold.
constexpr int32_t kThresholdSetting = 10;
/// 8-bit units to 16 bits in the fixed form.
constexpr double kFixedScale = 65536.0 / 256.0;

int32_t clampIndex(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kFull));
}

/// Fixed-form band ends: trunc(x + 0.5) of a double that may be far outside the table, held to it.
int32_t bandIndex(double v)
{
    return clampIndex(saturateCast<int32_t>(v + 0.5));
}

} // namespace

TtransparencyLinearize::TtransparencyLinearize(CollaboratorHub* hub, ImageId image) : Tlut(hub), m_image(image)
{
    setName("TtransparencyLinearize");
    setStageImage(image);
    m_lutMode = kModeChannels;
    if (!CoHasPublisher(kIMtranspLinTable1)) {
        m_publisher = true;
        for (int32_t id : kTableIds)
            CoPublish(id);
    } else {
        for (int32_t id : kTableIds)
            CoSubscribe(id);
    }
    for (size_t c = 0; c < 3; ++c)
        for (int32_t id : {kLevelIds[c], kGainIds[c], kGammaIds[c], kKodachromeLevelIds[c], kKodachromeGainIds[c],
                           kKodachromeGammaIds[c]})
            CoSubscribe(id);
    for (int32_t id : kOtherIds)
        CoSubscribe(id);
    m_grey = CoGetValueKeyed(kIMimageType, image.key()) == kGreyImageType;
    CoSubscribeKeyed(kIMimageType, image.key());
    CoSubscribeKeyedQuiet(kIMkodachrome, image.key());
}

TtransparencyLinearize::~TtransparencyLinearize()
{
    if (m_publisher)
        for (int32_t id : kTableIds)
            CoUnpublish(id);
}

Ttonemap* TtransparencyLinearize::curve(size_t c) const
{
    switch (c) {
    case 0:
        return m_redMap.get();
    case 1:
        return m_greenMap.get();
    default:
        return m_blueMap.get();
    }
}

void* TtransparencyLinearize::CoPublisherGetPointer(int32_t id)
{
    for (size_t c = 0; c < 3; ++c)
        if (id == kTableIds[c])
            return curve(c);
    return nullptr; // the common curve (kIMtranspLinTable4) does not exist
}

void TtransparencyLinearize::CoReceiveMessage(int32_t id)
{
    // Marks the curves stale only when the value differs, so a repeated message costs no rebuild.
    const auto follow = [this](double& stored, double now) {
        if (now != stored) {
            stored = now;
            m_stale = true;
        }
    };
    for (size_t c = 0; c < 3; ++c) {
        const std::pair<int32_t, double*> fields[] = {
            {kLevelIds[c], &m_normal[c].level},          {kGainIds[c], &m_normal[c].gain},
            {kGammaIds[c], &m_normal[c].gamma},          {kKodachromeLevelIds[c], &m_kodachrome[c].level},
            {kKodachromeGainIds[c], &m_kodachrome[c].gain}, {kKodachromeGammaIds[c], &m_kodachrome[c].gamma}};
        for (const auto& [field, stored] : fields)
            if (id == field)
                return follow(*stored, CoGetDouble(id));
    }
    const auto followInt = [this](int32_t& stored, int32_t now) {
        if (now != stored) {
            stored = now;
            m_stale = true;
        }
    };
    switch (id) {
    case kIMtransparencyLinLevelOffset:
        follow(m_levelOffset, CoGetDouble(id));
        break;
    case kIMtransparencyLinBandCenter:
        followInt(m_bandCenter, CoGetValue(id));
        break;
    case kIMtransparencyLinBandWidth:
        followInt(m_bandWidth, CoGetValue(id));
        break;
    case kIMtransparencyUseFixedLin:
        if ((CoGetValue(id) != 0) != m_fixedForm) {
            m_fixedForm = !m_fixedForm;
            m_stale = true;
        }
        break;
    case kIMdensityCurveEnable:
        if ((CoGetValue(id) != 0) != m_densityCurve) {
            m_densityCurve = !m_densityCurve;
            // Turning the density curve on clears the stored band; turning it off reads both
            // values again, since the stored ones are gone. `build` tests `m_densityCurve` as
            // well, so a band message that arrives while it is on does not bring the band back.
            if (m_densityCurve) {
                m_bandCenter = 0;
                m_bandWidth = 0;
            } else {
                m_bandCenter = CoGetValue(kIMtransparencyLinBandCenter);
                m_bandWidth = CoGetValue(kIMtransparencyLinBandWidth);
            }
            m_stale = true;
        }
        break;
    case kIMkodachrome:
        m_stale = true;
        break;
    default:
        break; // the published tables among them
    }
}

void TtransparencyLinearize::CoReceiveMessage(int32_t id, uint32_t key)
{
    // A Kodachrome message marks the curves stale whatever its key, and `build` reads the flag for
    // this stage's own image. An image type counts only under the stage's own key.
    if (id == kIMkodachrome) {
        m_stale = true;
    } else if (id == kIMimageType && key == m_image.key()) {
        m_grey = CoGetValueKeyed(kIMimageType, key) == kGreyImageType;
        m_stale = true;
    }
}

// A change reaches the curves at the next `preInit`: grey uses the level offset alone, without
// gamma and gain.
void TtransparencyLinearize::setMonochrome(bool grey)
{
    if (grey != m_grey)
        m_stale = true;
    m_grey = grey;
}

// Adds one half, truncates and stops at 65534, so that the ramp up to 65535 keeps at least one
// step: 100.6 gives 101, 70000 gives 65534. A negative start is not held at 0.
int32_t TtransparencyLinearize::startIndex(double start)
{
    constexpr int32_t kHighest = kFull - 1;
    return std::min(saturateCast<int32_t>(start + 0.5), kHighest);
}

// Fills the Kodachrome set from the normal one while it still holds its default values and density
// mode is off. Once copied it differs from the defaults, so later changes of the normal set do not
// reach it. True tells `preInit` that the curves need a build.
bool TtransparencyLinearize::copyKodachromeDefaults()
{
    if (CoGetValue(kIMhwDensityMode) != 0 || m_kodachrome != Set{} || m_kodachrome == m_normal)
        return false;
    m_kodachrome = m_normal;
    return true;
}

Status TtransparencyLinearize::preInit()
{
    const Status status = Tlut::preInit();
    std::unique_ptr<Ttonemap>* owned[] = {&m_redMap, &m_greenMap, &m_blueMap};
    for (std::unique_ptr<Ttonemap>* c : owned) {
        // A curve of the wrong size is replaced like a missing one, because `build` writes and the
        // one-pass mapping reads indices up to 65535.
        if (*c != nullptr && (*c)->size() == kFullCurveSize)
            continue;
        m_stale = true;
        *c = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
        if ((*c)->size() != kFullCurveSize) {
            c->reset();
            return LogError(kErrNoMemory);
        }
    }
    // The Kodachrome copy comes first, so that the build in this pass already uses it.
    if (copyKodachromeDefaults())
        m_stale = true;
    if (m_stale)
        build();
    return status;
}

Status TtransparencyLinearize::postInit()
{
    const int32_t v = CoGetValue(kIMtransparencyShadowDesat);
    m_desaturate = v != 0;
    // A larger setting gives a lower threshold: 20 gives 65535 / 20 = 3276. Settings 1 to 10
    // switch desaturation on but keep the threshold already held.
    if (v > kThresholdSetting)
        m_threshold = kFull / v;
    m_softwareWork = isWork16(m_inMap) && m_inMap.samples() > 2;
    m_skipTransform = !m_softwareWork;
    return Tlut::postInit();
}

void TtransparencyLinearize::build()
{
    ++m_builds;
    const bool kodachrome = CoGetValueKeyed(kIMkodachrome, m_image.key()) != 0;
    const Set& set = kodachrome ? m_kodachrome : m_normal;
    std::array<double, 3> start{};
    for (size_t c = 0; c < 3; ++c) {
        // Grey images take the offset alone, so their three curves come out equal. In the fixed
        // form a level of 8 starts the ramp at 8 x 256 = 2048.
        const double level = m_grey ? m_levelOffset : set[c].level + m_levelOffset;
        start[c] = m_fixedForm ? std::trunc(level * kFixedScale) : level;
        Ttonemap& t = *curve(c);
        t.setIdentity();
        t.rescaleValues(startIndex(start[c]), kFull, 0, kFull);
    }
    if (!m_grey) {
        Ttonemap gamma(kFullCurveSize, Ttonemap::kPlain);
        if (gamma.size() == kFullCurveSize) {
            for (size_t c = 0; c < 3; ++c) {
                gamma.makeGamma(set[c].gamma);
                curve(c)->compose(gamma);
                curve(c)->multiply(set[c].gain);
            }
        }
    }
    if (!m_densityCurve && m_bandCenter > 0 && m_bandWidth > 0) {
        // A centre of 40 and a width of 20 give 10240 and 5120, so the band runs from 7680 to
        // 12800. The 64-bit type keeps large settings from overflowing.
        const int64_t cx = int64_t{m_bandCenter} * 256;
        const int64_t wx = int64_t{m_bandWidth} * 256;
        const int64_t lo = cx - wx / 2;
        const int64_t hi = cx + wx / 2;
        for (size_t c = 0; c < 3; ++c) {
            Ttonemap& t = *curve(c);
            if (!m_fixedForm) {
                const int32_t from = clampIndex(lo), to = clampIndex(hi);
                if (from >= to)
                    continue;
                // In that example the curve is the identity up to 7680, then a straight line to
                // its own value at 12800, so it goes on from there without a step. `from` < `to`
                // keeps the first segment off the entry that `get` reads.
                t.setSegment(0, 0, from, from, true);
                t.setSegment(from, from, to, t.get(to), true);
            } else {
                // Here the band moves up by the channel's start: with a start of 2048 the line
                // rises from 0 at 2048 to 7680 at 9728, a slope of 1, then runs to the curve's
                // value at 14848.
                const int32_t out = clampIndex(lo);
                const int32_t a = clampIndex(saturateCast<int32_t>(start[c]));
                const int32_t b = bandIndex(static_cast<double>(lo) + start[c]);
                const int32_t e = bandIndex(static_cast<double>(hi) + start[c]);
                if (b >= e)
                    continue;
                t.setSegment(a, 0, b, out, true);
                t.setSegment(b, out, e, t.get(e), true);
            }
        }
    }
    m_stale = false;
}

namespace {

/// Pixel by pixel: samples 0..2 through the three tables (null: unchanged), then, below T in
/// R + 2G + B, towards the luminance by (T - s) x 16 / T sixteenths.
template <size_t Fixed>
void desaturatePixels(uint16_t* p, int64_t pixels, size_t stride, int32_t t, const uint16_t* red,
                      const uint16_t* green, const uint16_t* blue)
{
    // A non-zero `Fixed` makes the step a compile-time constant; 0 takes it from `stride`.
    const size_t step = Fixed != 0 ? Fixed : stride;
    for (int64_t i = 0; i < pixels; ++i, p += step) {
        const int32_t r = red != nullptr ? red[p[0]] : p[0];
        const int32_t g = green != nullptr ? green[p[1]] : p[1];
        const int32_t b = blue != nullptr ? blue[p[2]] : p[2];
        const int32_t s = r + 2 * g + b;
        // With `t` = 0 this holds for every pixel, so the division below never sees a zero.
        if (s >= t) {
            p[0] = static_cast<uint16_t>(r);
            p[1] = static_cast<uint16_t>(g);
            p[2] = static_cast<uint16_t>(b);
            continue;
        }
        // With t = 13104 and mapped samples 4000, 1000, 552, s is 6552, w is 8 (half way) and m is
        // 1638, which gives 2819, 1319, 1095. Since w stays within 0..16, each result lies between
        // the sample and m and fits 16 bits; at s = 0 the pixel is black already.
        const int32_t w = ((t - s) * 16) / t;
        const int32_t m = s >> 2;
        p[0] = static_cast<uint16_t>((16 * r + (m - r) * w) >> 4);
        p[1] = static_cast<uint16_t>((16 * g + (m - g) * w) >> 4);
        p[2] = static_cast<uint16_t>((16 * b + (m - b) * w) >> 4);
    }
}

void mapAndDesaturate(uint16_t* samples, int64_t pixels, size_t stride, int32_t threshold, const uint16_t* red,
                      const uint16_t* green, const uint16_t* blue)
{
    // Scaled by 4 because R + 2G + B is four times the luminance: 3276 becomes 13104.
    const int32_t t = threshold * 4;
    if (t <= 0 || stride < 3) {
        // The callers pass all three tables or none, so red stands for them. Without a threshold
        // the curves must still be applied.
        if (red == nullptr)
            return;
        desaturatePixels<0>(samples, pixels, stride, 0, red, green, blue); // nothing is below 0
        return;
    }
    if (stride == 3)
        desaturatePixels<3>(samples, pixels, stride, t, red, green, blue);
    else if (stride == 4)
        desaturatePixels<4>(samples, pixels, stride, t, red, green, blue);
    else
        desaturatePixels<0>(samples, pixels, stride, t, red, green, blue);
}

} // namespace

void TtransparencyLinearize::desaturate(uint16_t* samples, int64_t pixels, size_t stride, int32_t threshold)
{
    if (stride >= 3)
        mapAndDesaturate(samples, pixels, stride, threshold, nullptr, nullptr, nullptr);
}

Status TtransparencyLinearize::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    const bool desaturating = buffer != nullptr && lines != nullptr && !buffer->empty() && !m_grey &&
                              m_desaturate && m_softwareWork && !m_skipTransform;
    const size_t stride = m_inMap.samples();
    const std::array<Ttonemap*, 3> curves{curve(0), curve(1), curve(2)};
    const bool fullCurves = std::all_of(curves.begin(), curves.end(), [](const Ttonemap* c) {
        return c != nullptr && c->size() == kFullCurveSize;
    });
    // Indexing a table directly by a 16-bit sample needs 65536 entries, hence `fullCurves`. This
    // pass replaces `Tlut::postGetImage`; running both would send the samples through the curves
    // twice.
    if (desaturating && fullCurves && stride >= 3 && m_inMap.bytesPerSample() == sizeof(uint16_t)) {
        // The curves and the desaturation in one pass over the strip.
        const int32_t count = std::min(*lines, buffer->lines());
        for (int32_t y = 0; y < count; ++y) {
            const std::span<uint16_t> row = buffer->row16(y);
            // Only whole pixels are touched: a row of 1000 samples with a stride of 3 has 333.
            const int64_t pixels = std::min<int64_t>(m_inMap.width(), static_cast<int64_t>(row.size() / stride));
            mapAndDesaturate(row.data(), pixels, stride, m_threshold, curves[0]->entries().data(),
                             curves[1]->entries().data(), curves[2]->entries().data());
        }
        return kErrNone;
    }
    const Status r = Tlut::postGetImage(lines, buffer);
    if (r != kErrNone)
        return LogError(r); // the lines pass unchanged
    // The curves have been applied by now, so the threshold is compared with mapped values, as in
    // the one-pass route.
    if (desaturating && stride >= 3) {
        const int32_t count = std::min(*lines, buffer->lines());
        for (int32_t y = 0; y < count; ++y) {
            const std::span<uint16_t> row = buffer->row16(y);
            const int64_t pixels = std::min<int64_t>(m_inMap.width(), static_cast<int64_t>(row.size() / stride));
            desaturate(row.data(), pixels, stride, m_threshold);
        }
    }
    return kErrNone;
}

} // namespace vortal
