/*
 * Sharpens by adding a share of each sample's high-pass, with four kernels (the mode) and four
 * strengths (the level). `processRow` picks the member for the mode and sample count; it packs the
 * five window lines into an array and goes through `sharpLine` to `sharpenRow`, which checks the
 * arguments and runs the kernel. `configure` reads the level, and `postInit` decides on skipping
 * and allocates the column sums that mode 4 needs.
 */
#include "stages/spatial/filter/Tsharp.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "stages/spatial/filter/FiveLineData.h"

#include <algorithm>
#include <new>

namespace vortal {

namespace {

// Flat areas keep their value because Weight - 4 equals 1 << Shift in each pairing used, such as
// 12 - 4 = 8 = 1 << 3. With centre 1000 and neighbours 900, level 1 gives (12000 - 3600) >> 3 =
// 1050 and level 4 gives 5000 - 3600 = 1400. A new level must keep this relation or it changes the
// brightness.
template <int32_t S, int32_t Weight, int32_t Shift>
void sharpenPixels(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width)
{
    for (int32_t i = S; i < (width - 1) * S; ++i) {
        const int32_t n = l1[i] + l3[i] + l2[i - S] + l2[i + S];
        out[i] = static_cast<uint16_t>(std::clamp((Weight * l2[i] - n) >> Shift, 0, 65535));
    }
}

template <int32_t S>
void sharpenLevel(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                  int32_t level)
{
    switch (level) {
    case 1:
        sharpenPixels<S, 12, 3>(out, l1, l2, l3, width);
        break;
    case 2:
        sharpenPixels<S, 8, 2>(out, l1, l2, l3, width);
        break;
    case 3:
        sharpenPixels<S, 6, 1>(out, l1, l2, l3, width);
        break;
    // Level 4; `sharpenRow` has already turned away levels outside 1..4.
    default:
        sharpenPixels<S, 5, 0>(out, l1, l2, l3, width);
        break;
    }
}

// The shift rounds toward minus infinity, so with a shift of 3 a high-pass of -1 lowers the sample
// by 1 while +1 leaves it alone.
inline uint16_t addHighPass(int32_t c, int32_t highPass, int32_t shift)
{
    return static_cast<uint16_t>(std::clamp(c + (highPass >> shift), 0, 65535));
}

/// Runs `pixel(i, left, right)` over the samples of pixels 1 .. width - 2, `left` and `right` the offsets
/// of the samples two pixels aside, or one where that would leave the line (the edge pixel again).
template <int32_t S, typename Pixel>
void overInterior(int32_t width, Pixel pixel)
{
    auto run = [&](int32_t from, int32_t to, int32_t left, int32_t right) {
        for (int32_t i = from * S; i < to * S; ++i)
            pixel(i, left, right);
    };
    if (width < 3)
        return;
    // Pixel 1 is the only interior one here and reaches one pixel to both sides. The runs below
    // would visit it a second time with a left offset of two pixels and read before the line.
    if (width == 3) {
        run(1, 2, S, S);
        return;
    }
    // At width 4 the middle run is empty, and pixels 1 and 2 are each handled once.
    run(1, 2, S, 2 * S);
    run(2, width - 2, 2 * S, 2 * S);
    run(width - 2, width - 1, 2 * S, S);
}

/// Mode 2: c + ((16c - B3) >> (2 + shift)), B3 the 3 x 3 binomial sum.
template <int32_t S>
void sharpenBinomial3(uint16_t* out, const uint16_t* const l[5], int32_t width, int32_t shift)
{
    const uint16_t *a = l[1], *m = l[2], *b = l[3];
    // The weights of B3 sum to 16, so flat areas give 0. With centre 1000 and all neighbours 900,
    // B3 is 14800 and the high-pass 1200: level 4 adds 1200 >> 2 = 300, level 1 adds 1200 >> 5 =
    // 37.
    for (int32_t i = S; i < (width - 1) * S; ++i) {
        const int32_t c = m[i];
        const int32_t b3 = 4 * c + 2 * (a[i] + b[i] + m[i - S] + m[i + S]) + a[i - S] + a[i + S] + b[i - S] + b[i + S];
        out[i] = addHighPass(c, 16 * c - b3, 2 + shift);
    }
}

/// Mode 3: c + ((4c - N2) >> (2 + shift)), N2 the four samples two lines and two pixels away.
template <int32_t S>
void sharpenWideLaplacian(uint16_t* out, const uint16_t* const l[5], int32_t width, int32_t shift)
{
    const uint16_t *top = l[0], *m = l[2], *bottom = l[4];
    overInterior<S>(width, [&](int32_t i, int32_t left, int32_t right) {
        const int32_t c = m[i];
        out[i] = addHighPass(c, 4 * c - top[i] - bottom[i] - m[i - left] - m[i + right], 2 + shift);
    });
}

/// Mode 4: c + ((256c - B5) >> (7 + shift)), B5 the 5 x 5 binomial sum: the column sums first, then
/// the rows of them.
template <int32_t S>
void sharpenBinomial5(uint16_t* out, const uint16_t* const l[5], int32_t width, int32_t shift, int32_t* v)
{
    const int32_t samples = width * S;
    // Edge pixels are summed too, since the interior reads them as neighbours. `v` needs width * S
    // elements. A column sum is at most 16 x 65535 and B5 at most 256 x 65535, so both fit in 32
    // bits.
    for (int32_t i = 0; i < samples; ++i)
        v[i] = l[0][i] + 4 * (l[1][i] + l[3][i]) + 6 * l[2][i] + l[4][i];
    const uint16_t* m = l[2];
    overInterior<S>(width, [&](int32_t i, int32_t left, int32_t right) {
        const int32_t c = m[i];
        // At pixel 1 the left offset is one pixel, so the column sum of pixel 0 counts with weight
        // 1 and again with weight 4; the weights still sum to 256 and flat areas stay flat.
        const int32_t b5 = v[i - left] + 4 * (v[i - S] + v[i + S]) + 6 * v[i] + v[i + right];
        out[i] = addHighPass(c, 256 * c - b5, 7 + shift);
    });
}

// Mode 1 takes the level itself because its strength lies in the weight and shift pairs; the other
// modes take `shift`.
template <int32_t S>
void sharpenMode(uint16_t* out, const uint16_t* const lines[5], int32_t width, int32_t mode, int32_t level,
                 int32_t* columns)
{
    const int32_t shift = 4 - level; // 1/8, 1/4, 1/2, 1 of the high-pass
    switch (mode) {
    case 1:
        sharpenLevel<S>(out, lines[1], lines[2], lines[3], width, level);
        break;
    case 2:
        sharpenBinomial3<S>(out, lines, width, shift);
        break;
    case 3:
        sharpenWideLaplacian<S>(out, lines, width, shift);
        break;
    default:
        sharpenBinomial5<S>(out, lines, width, shift, columns);
        break;
    }
}

} // namespace

void sharpenRow(uint16_t* out, const uint16_t* const lines[5], int32_t width, uint32_t samples, int32_t mode,
                int32_t level, int32_t* columns)
{
    const size_t lineSamples = static_cast<size_t>(std::max(width, 0)) * samples;
    // Copied first, so that the edge pixels and every early return below leave a complete line.
    // `out` must not be one of the input lines, as the kernels read neighbours after writing
    // earlier samples.
    copySamples(lines[2], out, lineSamples);
    if (width < 3 || level < 1 || level > 4 || mode < 1 || mode > Tsharp::kModes || (samples != 1 && samples != 3) ||
        (mode == 4 && columns == nullptr))
        return;
    if (samples == 3)
        sharpenMode<3>(out, lines, width, mode, level, columns);
    else
        sharpenMode<1>(out, lines, width, mode, level, columns);
}

void sharpenRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                uint32_t samples, int32_t level)
{
    // Mode 1 reads only entries 1 to 3; the outer two are filled with the centre line.
    const uint16_t* const lines[5] = {l2, l1, l2, l3, l2};
    sharpenRow(out, lines, width, samples, 1, level, nullptr);
}

Tsharp::Tsharp(CollaboratorHub* hub, int32_t imageId) : Tbuf5(hub)
{
    setName("Tsharp");
    setStageImage(ImageId(imageId));
}

Tsharp::~Tsharp() = default;

Status Tsharp::configure(int32_t)
{
    m_level = imageValue(kIMsharpenLevel);
    return kErrNone;
}

Status Tsharp::postInit()
{
    const Status status = Tbuf5::postInit();
    if (m_inMap.width() < kMinSize || m_inMap.height() < kMinSize || !fiveLineFilters(m_inMap, getName()))
        m_skipTransform = true;
    // Frees the sums of an earlier set-up, so that `m_columns` is non-empty only when mode 4 is
    // going to filter.
    std::vector<int32_t>().swap(m_columns);
    if (status == kErrNone && !m_skipTransform && m_kernelMode == 4) {
        try {
            // One sum per sample of a line, as `sharpenBinomial5` fills them.
            m_columns.resize(static_cast<size_t>(m_inMap.width()) * m_inMap.samples());
        } catch (const std::bad_alloc&) {
            m_skipTransform = true;
            return LogError(kErrNoMemory);
        }
    }
    return status;
}

int16_t Tsharp::sharpLine(uint16_t* out, const uint16_t* const lines[5], uint32_t samples, int32_t mode)
{
    // Without column sums a null pointer is passed, and `sharpenRow` then returns the plain copy
    // in mode 4.
    sharpenRow(out, lines, m_inMap.width(), samples, mode, m_level, m_columns.empty() ? nullptr : m_columns.data());
    return 0;
}

// Defines one member per sample count and mode, all with the same parameters, so that `processRow`
// can call them alike.
#define VORTAL_SHARP_KERNEL(name, samples, mode)                                                                    \
    int16_t Tsharp::name(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,                \
                         const uint16_t* l3, const uint16_t* l4)                                                   \
    {                                                                                                              \
        const uint16_t* const lines[5] = {l0, l1, l2, l3, l4};                                                     \
        return sharpLine(out, lines, samples, mode);                                                               \
    }
VORTAL_SHARP_KERNEL(sharpGrey1, 1, 1)
VORTAL_SHARP_KERNEL(sharpGrey2, 1, 2)
VORTAL_SHARP_KERNEL(sharpGrey3, 1, 3)
VORTAL_SHARP_KERNEL(sharpGrey4, 1, 4)
VORTAL_SHARP_KERNEL(sharpRgb1, 3, 1)
VORTAL_SHARP_KERNEL(sharpRgb2, 3, 2)
VORTAL_SHARP_KERNEL(sharpRgb3, 3, 3)
VORTAL_SHARP_KERNEL(sharpRgb4, 3, 4)
#undef VORTAL_SHARP_KERNEL

int32_t Tsharp::processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                           const uint16_t* l3, const uint16_t* l4)
{
    const uint32_t samples = m_inMap.samples();
    // The level is not tested here: with level 0 the kernel is still called, and `sharpenRow`
    // leaves the copied line.
    if (m_kernelMode < 1 || m_kernelMode > kModes || (samples != 1 && samples != 3)) {
        // No kernel for this mode or data: the line is passed on as it came.
        copySamples(l2, out, static_cast<size_t>(m_inMap.width()) * samples);
        return 1;
    }
    const bool rgb = samples == 3;
    switch (m_kernelMode) {
    case 1:
        m_kernelStatus = rgb ? sharpRgb1(out, l0, l1, l2, l3, l4) : sharpGrey1(out, l0, l1, l2, l3, l4);
        break;
    case 2:
        m_kernelStatus = rgb ? sharpRgb2(out, l0, l1, l2, l3, l4) : sharpGrey2(out, l0, l1, l2, l3, l4);
        break;
    case 3:
        m_kernelStatus = rgb ? sharpRgb3(out, l0, l1, l2, l3, l4) : sharpGrey3(out, l0, l1, l2, l3, l4);
        break;
    // Only mode 4 gets here, as the test above has let through 1 to `kModes`, and `sharpenRow`
    // treats 4 as the binomial 5 x 5 kernel.
    default:
        m_kernelStatus = rgb ? sharpRgb4(out, l0, l1, l2, l3, l4) : sharpGrey4(out, l0, l1, l2, l3, l4);
        break;
    }
    return 1;
}

} // namespace vortal
