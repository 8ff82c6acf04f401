#pragma once

// Our page-analysis layer: finds the objects (photos, pages) lying on a scan-bed capture, with their skew,
// the page orientation, whether the page is blank and the kind of image each object holds.
//
// One analyser serves one capture, in this order:
//   begin(setup)                      the page's description and the device's values, once
//   addStrip(rows, lines, stride)     the 16-bit lines from the top, in strips of any height
//   endInput()                        no more lines
//   analyse()                         the analysis itself
//   regionCount(), orientation(), templateType(), blankPage(), skew(), region(i)
//                                     the results, which stay until the analyser is destroyed
//
// The layer keeps an 8-bit copy of what it is given and never holds on to the caller's memory. It knows
// nothing of the engine: it answers its own result codes, and its answers are checked by whoever uses them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortal {

/// What an operation of the layer answers.
enum class PageStatus : int32_t {
    kOk = 0,
    kWrongOrder,  ///< called out of the order above (a strip before begin, analyse before endInput, ...)
    kBadSetup,    ///< a size, depth or resolution the layer cannot analyse
    kTooLarge,    ///< more pixels than kMaxPagePixels
    kBadStrip,    ///< lines past the page's height, a stride below the row, or no data; nothing was read
    kNoMemory,    ///< the copy or a working image could not be had
    kFailed,      ///< the analysis could not be carried out
};

std::string_view toText(PageStatus status);

/// Pixel layouts that the analysis reads (the depth field of the setup: half the bits per pixel).
inline constexpr int32_t kPageDepthGray16 = 8; ///< one 16-bit sample a pixel
inline constexpr int32_t kPageDepthRgb48 = 24; ///< three 16-bit samples a pixel, red first

/// The largest page the layer accepts (256 Mpixel); it keeps two bytes a pixel.
inline constexpr int64_t kMaxPagePixels = int64_t{256} << 20;

/// How objects become regions.
inline constexpr int32_t kGroupPerObject = 1; ///< one region around each object (any unknown mode too)
inline constexpr int32_t kGroupAll = 2;       ///< one region around all objects
inline constexpr int32_t kGroupPage = 3;      ///< one region, the whole image

/// Region image types (as the engine's image types).
inline constexpr int32_t kPageTypeBiLevel = 0;
inline constexpr int32_t kPageTypeGrey = 2;
inline constexpr int32_t kPageTypeColour = 3;

/// One record of the device's page table: a word and two pairs of words, in the device's meaning.
struct DevicePageRecord
{
    uint32_t word = 0;
    uint32_t first[2] = {0, 0};
    uint32_t second[2] = {0, 0};

    bool operator==(const DevicePageRecord&) const = default;
};

/// Everything the analysis is told before the first line. The numbers are the parameter numbers of the
/// analysis library's interface that each field stands for.
struct PageSetup
{
    int32_t width = 0;            ///< 2: pixels a line
    int32_t height = 0;           ///< 3: lines
    int32_t depth = 0;            ///< 4: kPageDepthGray16 or kPageDepthRgb48 (4 for 8-bit grey, 0 others)
    int32_t resolution = 0;       ///< 5: dots per inch
    int32_t pageBackground = 0;   ///< 7: the feeder's page background, 0 without a feeder
    int32_t grouping = kGroupPerObject; ///< 8: kGroup...
    int32_t algorithm = 0;        ///< 1: recorded; there is one algorithm
    int32_t useAdf = 0;           ///< 61
    int32_t useAdfDuplex = 0;     ///< 62
    int32_t useTransparencyUnit = 0; ///< 63
    int32_t negative = 0;         ///< 65
    int32_t lidColour = 255;      ///< 66: 8-bit level of the empty bed (lid or page background)
    int32_t one = 1;              ///< 67: always 1
    int32_t deviceValue70 = 0;    ///< 70: the device's value, passed on
    int32_t adfAreaHeight = 0;    ///< 71: the feeder's area height
    int32_t hwPageBackground = 0; ///< 72
    int32_t adfAvailable = 0;     ///< 75
    int32_t hasTransparencyUnit = 0; ///< 76
    int32_t pageRecordCount = 0;  ///< 73: as the device reported it
    std::vector<DevicePageRecord> pageRecords; ///< 74: the records themselves (at most pageRecordCount)
    std::vector<uint8_t> deviceBytes;    ///< 77: the device's byte buffer, up to its first NUL
    std::string modelText = "Unknown";   ///< 68: UTF-8
    std::string modelName = "Unknown";   ///< 69: UTF-8

    bool operator==(const PageSetup&) const = default;
};

/// One region found: its own rectangle about its centre, in pixels of the analysed image (extents along
/// its own axes, so turning it by skew gives the object on the bed), the skew and the image type.
struct PageRegion
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;  ///< exclusive
    int32_t bottom = 0; ///< exclusive
    /// Degrees; positive is the clockwise turn on screen (y downward) that straightens the object.
    double skew = 0.0;
    int32_t imageType = kPageTypeGrey;

    bool operator==(const PageRegion&) const = default;
};

class PageAnalyser
{
public:
    virtual ~PageAnalyser() = default;

    virtual PageStatus begin(const PageSetup& setup) = 0;
    /// `lines` rows of the page's layout, the first at `rows`, each `strideBytes` after the one before.
    virtual PageStatus addStrip(const uint16_t* rows, int32_t lines, int64_t strideBytes) = 0;
    virtual PageStatus endInput() = 0;
    virtual PageStatus analyse() = 0;

    virtual int32_t regionCount() const = 0; ///< 9
    /// 12: the clockwise turn in degrees that makes the page upright: 0, 90, 180 or 270 (0 when unknown).
    virtual int32_t orientation() const = 0;
    virtual int32_t templateType() const = 0; ///< 64
    virtual int32_t blankPage() const = 0;    ///< 79: 1 for a blank page, else 0
    /// The skew of the whole page, degrees in (-45, 45], signed as PageRegion::skew.
    virtual double skew() const = 0;
    /// Region i of 0..regionCount()-1; nothing outside that range.
    virtual std::optional<PageRegion> region(int32_t i) const = 0;
};

using PageAnalyserFactory = std::function<std::unique_ptr<PageAnalyser>()>;

/// The analyser over Leptonica.
std::unique_ptr<PageAnalyser> makePageAnalyser();
/// A factory making makePageAnalyser's analysers.
PageAnalyserFactory defaultPageAnalyserFactory();

} // namespace vortal
