#include "platform/page/LeptonicaPageAnalyser.h"

#include <allheaders.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

namespace vortal {

namespace {

// ---- Owning handles --------------------------------------------------------------------------------------

struct PixDeleter
{
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
struct BoxaDeleter
{
    void operator()(BOXA* boxa) const { boxaDestroy(&boxa); }
};
struct BoxDeleter
{
    void operator()(BOX* box) const { boxDestroy(&box); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;
using BoxaPtr = std::unique_ptr<BOXA, BoxaDeleter>;
using BoxPtr = std::unique_ptr<BOX, BoxDeleter>;

/// Leptonica's messages go to one process-wide severity; the layer reports by its own result codes, so
/// the library is told once to keep quiet.
void quietLeptonica()
{
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// ---- Thresholds ------------------------------------------------------------------------------------------

/// Background normalisation and Otsu threshold: tile size, background threshold, minimum background
/// pixels a tile, target background, smoothing half-widths and the Otsu score fraction.
constexpr int32_t kNormTileX = 10;
constexpr int32_t kNormTileY = 15;
constexpr int32_t kNormBackgroundThreshold = 100;
constexpr int32_t kNormMinCount = 50;
constexpr int32_t kNormBackground = 255;
constexpr int32_t kNormSmooth = 2;
constexpr float kOtsuScoreFraction = 0.1f;

/// Skew search: skews up to 20 degrees about 0 and 90, sweep step 1 degree, search to 0.01, the landscape
/// answer discounted by 1.5; answers with a confidence under 3 count as no skew. Leptonica distrusts an
/// answer within one sweep step of the sweep's ends, so the sweep reaches two steps beyond 20 degrees.
constexpr float kSkewRange = 22.0f;
constexpr float kSkewSweepStep = 1.0f;
constexpr float kSkewSearchStep = 0.01f;
constexpr float kSkewLandscapeDiscount = 1.5f;
constexpr float kSkewMinConfidence = 3.0f;

/// Sizes in fractions of an inch.
constexpr int32_t kClosingPerInch = 10;   ///< objects are closed over 1/10 inch
constexpr int32_t kMinObjectPerInch = 4;  ///< objects under 1/4 inch either way are dropped
constexpr int32_t kMinSpeckPerInch = 50;  ///< specks under 1/50 inch do not make a page non-blank
constexpr float kBlankFraction = 0.001f;  ///< a page with less foreground than this is blank

/// The page's text is looked at in 150..300 ppi (halved from above 300); orientation is not found below 150.
constexpr int32_t kOrientMinResolution = 150;
constexpr int32_t kOrientMaxResolution = 300;

/// Image types: colour when over kColourShare of the pixels have a chroma over kColourChroma;
/// bi-level when kBiLevelShare lie within kBiLevelBand of black or white.
constexpr int32_t kColourChroma = 12;
constexpr double kColourShare = 0.05;
constexpr int32_t kBiLevelBand = 256 / 8;
constexpr double kBiLevelShare = 0.95;

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// ---- Strip conversion ------------------------------------------------------------------------------------

/// Pixels converted at a time: a fixed count, so that the compiler turns each block's loops into vector code.
constexpr int32_t kBlock = 32;

/// Packs 8-bit levels into Leptonica words (the first pixel of each word in its most significant byte).
/// `count` is a multiple of 4 for whole words; a shorter tail is padded with zeros.
inline void packBytes(const uint8_t* bytes, int32_t count, uint32_t* words)
{
    for (int32_t i = 0; 4 * i < count; ++i) {
        uint32_t word = 0;
        for (int32_t k = 0; k < 4; ++k)
            word = (word << 8) | (4 * i + k < count ? bytes[4 * i + k] : 0u);
        words[i] = word;
    }
}

/// A whole block of packBytes (kBlock pixels): each word is the byte-swapped little-endian load of its
/// four levels (on big-endian machines the plain load).
inline void packBlock(const uint8_t* bytes, uint32_t* words)
{
    for (int32_t i = 0; i < kBlock / 4; ++i) {
        uint32_t word;
        std::memcpy(&word, bytes + 4 * i, sizeof word);
        words[i] = std::endian::native == std::endian::little ? __builtin_bswap32(word) : word;
    }
}

/// The conversions are made for the baseline processor and, where the compiler can, for one with AVX2
/// (chosen when the program loads); the arithmetic is the same. Sanitizer builds get the baseline only: the
/// loader runs the choice before a sanitizer's runtime is up, and ThreadSanitizer crashes there.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define VORTAL_PAGE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VORTAL_PAGE_CLONES
#endif

/// One grey 16-bit row into 8-bit luminance words.
VORTAL_PAGE_CLONES void grayRowToLuma(const uint16_t* src, int32_t width, uint32_t* luma)
{
    uint8_t levels[kBlock];
    int32_t x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        for (int32_t k = 0; k < kBlock; ++k)
            levels[k] = uint8_t(src[x + k] >> 8);
        packBlock(levels, luma + x / 4);
    }
    const int32_t rest = width - x;
    for (int32_t k = 0; k < rest; ++k)
        levels[k] = uint8_t(src[x + k] >> 8);
    if (rest > 0)
        packBytes(levels, rest, luma + x / 4);
}

/// Luminance (weights 77, 150, 29 of 256) and chroma (largest minus smallest channel) of one pixel, 8-bit.
inline void lumaChroma(const uint16_t* p, uint8_t& luma, uint8_t& chroma)
{
    const uint32_t r = p[0], g = p[1], b = p[2];
    luma = uint8_t((77u * r + 150u * g + 29u * b) >> 16);
    const uint32_t hi = std::max(r, std::max(g, b));
    const uint32_t lo = std::min(r, std::min(g, b));
    chroma = uint8_t((hi - lo) >> 8);
}

/// One RGB 16-bit row into 8-bit luminance and chroma words.
VORTAL_PAGE_CLONES void rgbRowToLumaChroma(const uint16_t* src, int32_t width, uint32_t* luma, uint32_t* chroma)
{
    uint8_t l[kBlock], c[kBlock];
    uint16_t red[kBlock], green[kBlock], blue[kBlock];
    int32_t x = 0;
    for (; x + kBlock <= width; x += kBlock) {
        // The channels apart first, then the arithmetic on whole vectors of them.
        for (int32_t k = 0; k < kBlock; ++k) {
            red[k] = src[3 * (x + k)];
            green[k] = src[3 * (x + k) + 1];
            blue[k] = src[3 * (x + k) + 2];
        }
        for (int32_t k = 0; k < kBlock; ++k) {
            l[k] = uint8_t((77u * red[k] + 150u * green[k] + 29u * blue[k]) >> 16);
            const uint16_t hi = std::max(red[k], std::max(green[k], blue[k]));
            const uint16_t lo = std::min(red[k], std::min(green[k], blue[k]));
            c[k] = uint8_t((hi - lo) >> 8);
        }
        packBlock(l, luma + x / 4);
        packBlock(c, chroma + x / 4);
    }
    const int32_t rest = width - x;
    for (int32_t k = 0; k < rest; ++k)
        lumaChroma(src + 3 * (x + k), l[k], c[k]);
    if (rest > 0) {
        packBytes(l, rest, luma + x / 4);
        packBytes(c, rest, chroma + x / 4);
    }
}

inline uint32_t byteAt(const uint32_t* line, int32_t x)
{
    return (line[x >> 2] >> (8 * (3 - (x & 3)))) & 0xFFu;
}

inline bool bitAt(const uint32_t* line, int32_t x)
{
    return ((line[x >> 5] >> (31 - (x & 31))) & 1u) != 0;
}

// ---- Analysis helpers ------------------------------------------------------------------------------------

double foldQuarterTurns(double degrees)
{
    if (!std::isfinite(degrees))
        return 0.0;
    while (degrees > 45.0)
        degrees -= 90.0;
    while (degrees <= -45.0)
        degrees += 90.0;
    return degrees;
}

/// The sweep and search reductions for a resolution.
void skewReductions(int32_t resolution, int32_t& sweep, int32_t& search)
{
    if (resolution >= 300) {
        sweep = 4;
        search = 2;
    } else if (resolution >= 150) {
        sweep = 2;
        search = 1;
    } else {
        sweep = 1;
        search = 1;
    }
}

/// The deskew angle of a one-bit image, in (-45, 45]; 0 without enough confidence.
double findSkew(PIX* binary, int32_t resolution)
{
    int32_t sweep = 1, search = 1;
    skewReductions(resolution, sweep, search);
    l_float32 angle = 0.0f, confidence = 0.0f;
    if (pixFindSkewOrthogonalRange(binary, &angle, &confidence, sweep, search, kSkewRange, kSkewSweepStep,
                                   kSkewSearchStep, kSkewLandscapeDiscount) != 0)
        return 0.0;
    if (!(confidence >= kSkewMinConfidence))
        return 0.0;
    return foldQuarterTurns(angle);
}

/// Pixels that differ from the bed's level by more than the tolerance, one bit a pixel.
PixPtr objectPixels(PIX* luma, int32_t lid)
{
    const int32_t darkBelow = lid - LeptonicaPageAnalyser::kBedTolerance;  // level < lid - 24
    const int32_t lightFrom = lid + LeptonicaPageAnalyser::kBedTolerance + 1; // level >= lid + 25
    PixPtr mask;
    if (darkBelow > 0)
        mask.reset(pixThresholdToBinary(luma, darkBelow));
    else
        mask.reset(pixCreate(pixGetWidth(luma), pixGetHeight(luma), 1));
    if (!mask)
        return nullptr;
    if (lightFrom <= 255) {
        PixPtr belowLight(pixThresholdToBinary(luma, lightFrom));
        if (!belowLight)
            return nullptr;
        pixInvert(belowLight.get(), belowLight.get());
        if (pixOr(mask.get(), mask.get(), belowLight.get()) == nullptr)
            return nullptr;
    }
    return mask;
}

struct ObjectShape
{
    double centreX = 0.0;
    double centreY = 0.0;
    double width = 0.0;
    double height = 0.0;
};

/// The rectangle of a filled mask along its own axes (turned by the deskew angle), from its moments: a
/// rectangle of width W has a variance of W^2 / 12 across it, which the stair steps of a turned edge do not
/// change as they change its extreme pixels. The mask covers the box at x0, y0 of the page.
bool ownRectangle(PIX* mask, int32_t x0, int32_t y0, double skewDegrees, ObjectShape& shape)
{
    // Sums over the mask's pixels of x, y, x^2, y^2 and xy (pixel centres, box coordinates).
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const int32_t w = pixGetWidth(mask), h = pixGetHeight(mask), wpl = pixGetWpl(mask);
    const uint32_t* data = pixGetData(mask);
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* line = data + int64_t(y) * wpl;
        double rowN = 0, rowX = 0, rowXX = 0;
        for (int32_t word = 0; word < wpl; ++word) {
            const uint32_t bits = line[word];
            if (bits == 0)
                continue;
            const double first = 32.0 * word + 0.5;
            if (bits == 0xFFFFFFFFu && 32 * word + 32 <= w) {
                // 32 pixels at first .. first + 31: closed forms of the sums.
                rowN += 32;
                rowX += 32 * first + 496;
                rowXX += 32 * first * first + 2 * first * 496 + 10416;
                continue;
            }
            for (int32_t x = 32 * word; x < std::min(w, 32 * word + 32); ++x) {
                if (!bitAt(line, x))
                    continue;
                const double px = x + 0.5;
                rowN += 1;
                rowX += px;
                rowXX += px * px;
            }
        }
        const double py = y + 0.5;
        n += rowN;
        sx += rowX;
        sxx += rowXX;
        sy += rowN * py;
        syy += rowN * py * py;
        sxy += rowX * py;
    }
    if (n < 1)
        return false;
    const double mx = sx / n, my = sy / n;
    const double vxx = std::max(0.0, sxx / n - mx * mx), vyy = std::max(0.0, syy / n - my * my);
    const double vxy = sxy / n - mx * my;
    // Turned straight: u = x cos a - y sin a, v = x sin a + y cos a.
    const double a = skewDegrees / kDegreesPerRadian;
    const double c = std::cos(a), s = std::sin(a);
    const double vuu = c * c * vxx - 2 * c * s * vxy + s * s * vyy;
    const double vvv = s * s * vxx + 2 * c * s * vxy + c * c * vyy;
    shape.centreX = x0 + mx;
    shape.centreY = y0 + my;
    shape.width = std::sqrt(12.0 * std::max(0.0, vuu));
    shape.height = std::sqrt(12.0 * std::max(0.0, vvv));
    return true;
}

/// Counts of a region's pixels: all, those with a chroma over kColourChroma, and those within
/// kBiLevelBand of black or white.
struct TypeCounts
{
    int64_t total = 0;
    int64_t coloured = 0;
    int64_t extreme = 0;

    void add(uint32_t level, uint32_t chroma)
    {
        ++total;
        extreme += (level < uint32_t(kBiLevelBand) || level >= uint32_t(256 - kBiLevelBand)) ? 1 : 0;
        coloured += chroma > uint32_t(kColourChroma) ? 1 : 0;
    }
};

/// The image type of the pixels under a mask that covers the box at x0, y0 of the page. The box's levels
/// are copied out first, so that a word of the mask meets whole words of levels.
std::optional<int32_t> imageType(PIX* luma, PIX* chroma, PIX* mask, int32_t x0, int32_t y0)
{
    const int32_t w = pixGetWidth(mask), h = pixGetHeight(mask);
    BoxPtr box(boxCreate(x0, y0, w, h));
    PixPtr levels(box ? pixClipRectangle(luma, box.get(), nullptr) : nullptr);
    PixPtr chromas(box && chroma ? pixClipRectangle(chroma, box.get(), nullptr) : nullptr);
    if (!levels || (chroma && !chromas) || pixGetWidth(levels.get()) != w || pixGetHeight(levels.get()) != h)
        return std::nullopt;
    const int32_t maskWpl = pixGetWpl(mask), levelWpl = pixGetWpl(levels.get());
    TypeCounts counts;
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* m = pixGetData(mask) + int64_t(y) * maskWpl;
        const uint32_t* l = pixGetData(levels.get()) + int64_t(y) * levelWpl;
        const uint32_t* c = chromas ? pixGetData(chromas.get()) + int64_t(y) * levelWpl : nullptr;
        for (int32_t word = 0; word < maskWpl; ++word) {
            const uint32_t bits = m[word];
            if (bits == 0)
                continue;
            if (bits == 0xFFFFFFFFu && 32 * word + 32 <= w) {
                // 32 pixels: eight words of levels, in any order.
                for (int32_t j = 8 * word; j < 8 * word + 8; ++j)
                    for (int32_t shift = 0; shift < 32; shift += 8)
                        counts.add((l[j] >> shift) & 0xFFu, c ? (c[j] >> shift) & 0xFFu : 0u);
                continue;
            }
            for (int32_t x = 32 * word; x < std::min(w, 32 * word + 32); ++x)
                if (bitAt(m, x))
                    counts.add(byteAt(l, x), c ? byteAt(c, x) : 0u);
        }
    }
    if (counts.total == 0)
        return kPageTypeGrey;
    if (double(counts.coloured) > kColourShare * double(counts.total))
        return kPageTypeColour;
    if (double(counts.extreme) >= kBiLevelShare * double(counts.total))
        return kPageTypeBiLevel;
    return kPageTypeGrey;
}

int32_t roundToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::clamp(std::floor(v + 0.5), -2147483648.0, 2147483647.0));
}

/// A region from an object's shape, clipped to the page; nothing when the clip leaves it empty.
std::optional<PageRegion> clippedRegion(const ObjectShape& shape, double skew, int32_t type, int32_t width,
                                        int32_t height)
{
    PageRegion region;
    region.left = std::max(0, roundToInt(shape.centreX - 0.5 * shape.width));
    region.top = std::max(0, roundToInt(shape.centreY - 0.5 * shape.height));
    region.right = std::min(width, roundToInt(shape.centreX + 0.5 * shape.width));
    region.bottom = std::min(height, roundToInt(shape.centreY + 0.5 * shape.height));
    region.skew = skew;
    region.imageType = type;
    if (region.right <= region.left || region.bottom <= region.top)
        return std::nullopt;
    return region;
}

} // namespace

namespace leptonica {

/// The kept copy: luminance always, chroma for colour pages.
struct Images
{
    PixPtr luma;
    PixPtr chroma;
};

} // namespace leptonica

// ---- PageStatus text and the factory ---------------------------------------------------------------------

std::string_view toText(PageStatus status)
{
    switch (status) {
    case PageStatus::kOk: return "ok";
    case PageStatus::kWrongOrder: return "called out of order";
    case PageStatus::kBadSetup: return "page description not analysable";
    case PageStatus::kTooLarge: return "page too large";
    case PageStatus::kBadStrip: return "strip refused";
    case PageStatus::kNoMemory: return "out of memory";
    case PageStatus::kFailed: return "analysis failed";
    }
    return "unknown";
}

std::unique_ptr<PageAnalyser> makePageAnalyser()
{
    return std::make_unique<LeptonicaPageAnalyser>();
}

PageAnalyserFactory defaultPageAnalyserFactory()
{
    return [] { return makePageAnalyser(); };
}

// ---- The analyser ----------------------------------------------------------------------------------------

LeptonicaPageAnalyser::LeptonicaPageAnalyser()
{
    quietLeptonica();
}

LeptonicaPageAnalyser::~LeptonicaPageAnalyser() = default;

PageStatus LeptonicaPageAnalyser::begin(const PageSetup& setup)
{
    if (m_phase != Phase::kNew)
        return PageStatus::kWrongOrder;
    if (setup.width <= 0 || setup.height <= 0 || setup.resolution <= 0 ||
        (setup.depth != kPageDepthGray16 && setup.depth != kPageDepthRgb48))
        return PageStatus::kBadSetup;
    if (int64_t(setup.width) * int64_t(setup.height) > kMaxPagePixels)
        return PageStatus::kTooLarge;
    auto images = std::make_unique<leptonica::Images>();
    images->luma.reset(pixCreateNoInit(setup.width, setup.height, 8));
    if (!images->luma)
        return PageStatus::kNoMemory;
    if (setup.depth == kPageDepthRgb48) {
        images->chroma.reset(pixCreateNoInit(setup.width, setup.height, 8));
        if (!images->chroma)
            return PageStatus::kNoMemory;
    }
    pixSetResolution(images->luma.get(), setup.resolution, setup.resolution);
    m_setup = setup;
    m_images = std::move(images);
    m_linesReceived = 0;
    m_phase = Phase::kReceiving;
    return PageStatus::kOk;
}

PageStatus LeptonicaPageAnalyser::addStrip(const uint16_t* rows, int32_t lines, int64_t strideBytes)
{
    if (m_phase != Phase::kReceiving)
        return PageStatus::kWrongOrder;
    if (lines == 0)
        return PageStatus::kOk;
    const int64_t samples = m_setup.depth == kPageDepthRgb48 ? 3 : 1;
    const int64_t rowBytes = int64_t(m_setup.width) * samples * int64_t(sizeof(uint16_t));
    if (rows == nullptr || lines < 0 || lines > m_setup.height - m_linesReceived || strideBytes < rowBytes ||
        strideBytes % int64_t(sizeof(uint16_t)) != 0)
        return PageStatus::kBadStrip;
    PIX* luma = m_images->luma.get();
    const int32_t lumaWpl = pixGetWpl(luma);
    const int64_t strideSamples = strideBytes / int64_t(sizeof(uint16_t));
    for (int32_t y = 0; y < lines; ++y) {
        const uint16_t* src = rows + int64_t(y) * strideSamples;
        uint32_t* lumaLine = pixGetData(luma) + int64_t(m_linesReceived + y) * lumaWpl;
        if (samples == 1) {
            grayRowToLuma(src, m_setup.width, lumaLine);
        } else {
            PIX* chroma = m_images->chroma.get();
            uint32_t* chromaLine = pixGetData(chroma) + int64_t(m_linesReceived + y) * pixGetWpl(chroma);
            rgbRowToLumaChroma(src, m_setup.width, lumaLine, chromaLine);
        }
    }
    m_linesReceived += lines;
    return PageStatus::kOk;
}

PageStatus LeptonicaPageAnalyser::endInput()
{
    if (m_phase != Phase::kReceiving)
        return PageStatus::kWrongOrder;
    m_phase = Phase::kInputEnded;
    return PageStatus::kOk;
}

PageStatus LeptonicaPageAnalyser::analyse()
{
    if (m_phase != Phase::kInputEnded)
        return PageStatus::kWrongOrder;
    m_phase = Phase::kAnalysed;
    const PageStatus status = m_linesReceived > 0 ? analyseImages() : PageStatus::kOk;
    m_images.reset(); // the results stay; the copy is not needed any more
    if (status != PageStatus::kOk) {
        m_regions.clear();
        m_skew = 0.0;
        m_orientation = 0;
        m_blank = false;
    }
    return status;
}

std::optional<PageRegion> LeptonicaPageAnalyser::region(int32_t i) const
{
    if (i < 0 || size_t(i) >= m_regions.size())
        return std::nullopt;
    return m_regions[size_t(i)];
}

PageStatus LeptonicaPageAnalyser::analyseImages()
{
    PIX* luma = m_images->luma.get();
    PIX* chroma = m_images->chroma.get();
    // Only the lines received are analysed: the images are cut to them (their memory stays as it is).
    pixSetHeight(luma, m_linesReceived);
    if (chroma != nullptr)
        pixSetHeight(chroma, m_linesReceived);
    const int32_t width = m_setup.width, height = m_linesReceived;
    const int32_t resolution = m_setup.resolution;
    const int32_t lid = std::clamp(m_setup.lidColour, 0, 255);

    PixPtr objects = objectPixels(luma, lid);
    if (!objects)
        return PageStatus::kNoMemory;

    if (width < kMinAnalysedSide || height < kMinAnalysedSide) {
        // Too small to measure skew or orientation: one region around what differs from the bed.
        l_int32 count = 0;
        pixCountPixels(objects.get(), &count, nullptr);
        m_blank = count == 0;
        BOX* found = nullptr;
        if (count > 0 && pixClipToForeground(objects.get(), nullptr, &found) == 0 && found != nullptr) {
            BoxPtr box(found);
            l_int32 x = 0, y = 0, w = 0, h = 0;
            boxGetGeometry(box.get(), &x, &y, &w, &h);
            PixPtr mask(pixClipRectangle(objects.get(), box.get(), nullptr));
            if (!mask)
                return PageStatus::kNoMemory;
            const std::optional<int32_t> type = imageType(luma, chroma, mask.get(), x, y);
            if (!type)
                return PageStatus::kNoMemory;
            PageRegion region{x, y, x + w, y + h, 0.0, *type};
            if (m_setup.grouping == kGroupPage)
                region = PageRegion{0, 0, width, height, 0.0, region.imageType};
            m_regions.push_back(region);
        } else if (m_setup.grouping == kGroupPage) {
            m_regions.push_back(PageRegion{0, 0, width, height, 0.0, kPageTypeGrey});
        }
        return PageStatus::kOk;
    }

    // The page as text: blank or not, its skew and its orientation, at 150..300 ppi.
    m_blank = false;
    m_skew = 0.0;
    m_orientation = 0;
    PixPtr reduced;
    int32_t pageResolution = resolution;
    while (pageResolution > kOrientMaxResolution && pixGetWidth(reduced ? reduced.get() : luma) >= 2 * kMinAnalysedSide &&
           pixGetHeight(reduced ? reduced.get() : luma) >= 2 * kMinAnalysedSide) {
        reduced.reset(pixScaleAreaMap2(reduced ? reduced.get() : luma));
        if (!reduced)
            return PageStatus::kNoMemory;
        pageResolution /= 2;
    }
    PixPtr page(pixOtsuThreshOnBackgroundNorm(reduced ? reduced.get() : luma, nullptr, kNormTileX, kNormTileY,
                                              kNormBackgroundThreshold, kNormMinCount, kNormBackground,
                                              kNormSmooth, kNormSmooth, kOtsuScoreFraction, nullptr));
    reduced.reset();
    if (page) {
        const int32_t speck = std::max(1, pageResolution / kMinSpeckPerInch);
        PixPtr kept(pixSelectBySize(page.get(), speck, speck, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GTE, nullptr));
        l_float32 fraction = 1.0f;
        if (kept && pixForegroundFraction(kept.get(), &fraction) == 0)
            m_blank = fraction < kBlankFraction;
        kept.reset();
        m_skew = findSkew(page.get(), pageResolution);
        if (!m_blank && pageResolution >= kOrientMinResolution) {
            PixPtr straight;
            if (m_skew != 0.0)
                straight.reset(pixRotate(page.get(), float(m_skew / kDegreesPerRadian), L_ROTATE_SAMPLING,
                                         L_BRING_IN_WHITE, 0, 0));
            l_float32 upConfidence = 0.0f, leftConfidence = 0.0f;
            l_int32 orient = L_TEXT_ORIENT_UNKNOWN;
            if (pixOrientDetect(straight ? straight.get() : page.get(), &upConfidence, &leftConfidence, 0, 0) == 0 &&
                makeOrientDecision(upConfidence, leftConfidence, 0.0f, 0.0f, &orient, 0) == 0) {
                switch (orient) {
                case L_TEXT_ORIENT_LEFT: m_orientation = 90; break;
                case L_TEXT_ORIENT_DOWN: m_orientation = 180; break;
                case L_TEXT_ORIENT_RIGHT: m_orientation = 270; break;
                default: m_orientation = 0; break;
                }
            }
        }
    }

    if (m_setup.grouping == kGroupPage) {
        PixPtr all(pixCreate(width, height, 1));
        if (!all)
            return PageStatus::kNoMemory;
        pixSetAll(all.get());
        const std::optional<int32_t> type = imageType(luma, chroma, all.get(), 0, 0);
        if (!type)
            return PageStatus::kNoMemory;
        m_regions.push_back(PageRegion{0, 0, width, height, m_skew, *type});
        return PageStatus::kOk;
    }

    // The objects on the bed.
    const int32_t closing = std::max(1, resolution / kClosingPerInch);
    PixPtr closed(pixCloseSafeBrick(nullptr, objects.get(), closing, closing));
    if (!closed)
        return PageStatus::kNoMemory;
    objects.reset();
    BoxaPtr components(pixConnComp(closed.get(), nullptr, 8));
    if (!components)
        return PageStatus::kNoMemory;
    const int32_t minSide = std::max(1, resolution / kMinObjectPerInch);
    BoxaPtr large(boxaSelectBySize(components.get(), minSide, minSide, L_SELECT_IF_BOTH, L_SELECT_IF_GTE,
                                   nullptr));
    if (!large)
        return PageStatus::kNoMemory;
    BoxaPtr merged(boxaCombineOverlaps(large.get(), nullptr));
    if (!merged)
        return PageStatus::kNoMemory;

    struct Found
    {
        int32_t x, y, w, h;
    };
    std::vector<Found> boxes;
    for (int32_t i = 0; i < boxaGetCount(merged.get()); ++i) {
        Found f{};
        if (boxaGetBoxGeometry(merged.get(), i, &f.x, &f.y, &f.w, &f.h) == 0 && f.w > 0 && f.h > 0)
            boxes.push_back(f);
    }
    if (boxes.empty())
        return PageStatus::kOk;
    if (m_setup.grouping == kGroupAll) {
        Found all = boxes.front();
        for (const Found& f : boxes) {
            const int32_t right = std::max(all.x + all.w, f.x + f.w), bottom = std::max(all.y + all.h, f.y + f.h);
            all.x = std::min(all.x, f.x);
            all.y = std::min(all.y, f.y);
            all.w = right - all.x;
            all.h = bottom - all.y;
        }
        boxes.assign(1, all);
    }
    // The largest first when there are too many; then in reading order.
    if (boxes.size() > kMaxRegions) {
        std::stable_sort(boxes.begin(), boxes.end(), [](const Found& a, const Found& b) {
            return int64_t(a.w) * a.h > int64_t(b.w) * b.h;
        });
        boxes.resize(kMaxRegions);
    }
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const Found& a, const Found& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

    for (const Found& f : boxes) {
        BoxPtr box(boxCreate(f.x, f.y, f.w, f.h));
        if (!box)
            return PageStatus::kNoMemory;
        PixPtr clip(pixClipRectangle(closed.get(), box.get(), nullptr));
        if (!clip)
            return PageStatus::kNoMemory;
        PixPtr mask(pixFillClosedBorders(clip.get(), 4));
        if (!mask)
            return PageStatus::kNoMemory;
        pixOr(mask.get(), mask.get(), clip.get());
        ObjectShape shape;
        double skew = 0.0;
        if (m_setup.grouping == kGroupAll) {
            // One region around all objects: their box, straight.
            shape = ObjectShape{f.x + 0.5 * f.w, f.y + 0.5 * f.h, double(f.w), double(f.h)};
        } else {
            // The skew of the inner outline, drawn on a one-pixel empty border so that edges on the
            // box's sides are kept.
            PixPtr framed(pixAddBorder(mask.get(), 1, 0));
            PixPtr outline(framed ? pixExtractBoundary(framed.get(), 0) : nullptr);
            if (!outline)
                return PageStatus::kNoMemory;
            skew = findSkew(outline.get(), resolution);
            if (!ownRectangle(mask.get(), f.x, f.y, skew, shape))
                continue;
        }
        const std::optional<int32_t> type = imageType(luma, chroma, mask.get(), f.x, f.y);
        if (!type)
            return PageStatus::kNoMemory;
        if (const auto region = clippedRegion(shape, skew, *type, width, height))
            m_regions.push_back(*region);
    }
    return PageStatus::kOk;
}

} // namespace vortal
