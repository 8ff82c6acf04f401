#include "analysis/stages/TpageAnalysis.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/FixedWideString.h"
#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/hardware/DeviceLimits.h"
#include "pipeline/frame/PixelFormat.h"
#include "platform/driver/CalibrationRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace vortal {

namespace {

/// The grouping in which the whole page is one region.
constexpr int32_t kGroupingWholePage = 3;
/// The bed's level when the feeder's page background is in use.
constexpr int32_t kPageBackgroundLid = 240;
/// The device's margins of the region of interest are in 1/300 inch.
constexpr int64_t kMarginUnitsPerInch = 300;
/// Bytes of the model texts (with their terminating NUL).
constexpr size_t kModelTextBytes = 128;

// Typed reads of the device's page-analysis values (the device attribute cache publishes them).
const RegionRecord* readRegionRecord(const Transform& stage)
{
    return static_cast<const RegionRecord*>(stage.imagePointer(kIMpageAnalysisRegion));
}
const PageRecord* readPageRecords(const Transform& stage)
{
    return static_cast<const PageRecord*>(stage.imagePointer(kIMpageAnalysisParam74));
}
const uint8_t* readPageBuffer(const Transform& stage)
{
    return static_cast<const uint8_t*>(stage.imagePointer(kIMpageAnalysisParam77));
}
const wchar_t* readWideText(const Transform& stage, int32_t id)
{
    return static_cast<const wchar_t*>(stage.imagePointer(id));
}

/// Analyser depth code of a pixel format: half the bits a pixel of the 16-bit and 8-bit grey and colour
/// forms, 0 for others.
int32_t depthOf(uint32_t format)
{
    switch (format) {
    case kFmtGray16: return kPageDepthGray16;
    case kFmtRgb48: return kPageDepthRgb48;
    case kFmtGray8: return 4;
    default: return 0;
    }
}

bool isEmpty(const TinchRect& rect)
{
    return rect.pixelRect().isEmpty();
}

/// A NUL-terminated wide text as UTF-8, at most 127 bytes (cut on a character boundary); "Unknown" when
/// there is none. At most the device's text cap of characters is read.
std::string modelText(const wchar_t* text)
{
    if (text == nullptr)
        return "Unknown";
    size_t length = 0;
    while (length < size_t(device_limits::kMaxTextChars) && text[length] != L'\0')
        ++length;
    std::string utf8 = FixedWideString(std::wstring(text, length)).path().string();
    if (utf8.size() >= kModelTextBytes) {
        size_t cut = kModelTextBytes - 1;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0u) == 0x80u)
            --cut; // never end inside a character
        utf8.resize(cut);
    }
    return utf8;
}

} // namespace

TpageAnalysis::TpageAnalysis(CollaboratorHub* hub, PageAnalyserFactory factory)
    : TransformSW(hub), m_factory(std::move(factory))
{
    setName("TpageAnalysis");
    m_softwareWork = true;
    if (m_factory)
        m_engine = m_factory();
}

TpageAnalysis::~TpageAnalysis() = default;

Status TpageAnalysis::preInit()
{
    m_needsInit = true;
    m_counter = 0;
    return kErrNone;
}

TinchRect TpageAnalysis::regionOfInterest() const
{
    // The margins: top A, top B, left A, left B, bottom A, bottom B, right A, right B.
    const RegionRecord* record = readRegionRecord(*this);
    if (record == nullptr || !record->valid || CoGetValue(kIMautoFindGrouping) != kGroupingWholePage)
        return TinchRect();
    const auto& margins = record->values;
    // Set A without the feeder's page background, set B with it. Signed 64-bit, so that a negative
    // margin cannot wrap; each edge is kept within the image.
    const size_t set = m_pageBackground == 0 ? 0 : 1;
    const int64_t r = m_inMap.xResolution(), w = m_inMap.width(), h = m_inMap.height();
    const auto scaled = [&](size_t which) { return int64_t(margins[2 * which + set]) * r / kMarginUnitsPerInch; };
    const int64_t top = std::clamp<int64_t>(scaled(0), 0, h);
    const int64_t left = std::clamp<int64_t>(scaled(1), 0, w);
    const int64_t bottom = std::clamp<int64_t>(h - scaled(2), 0, h);
    const int64_t right = std::clamp<int64_t>(w - scaled(3), 0, w);
    return TinchRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom), double(r));
}

PageSetup TpageAnalysis::makeSetup() const
{
    PageSetup setup;
    setup.width = m_inMap.width();
    setup.height = m_inMap.height();
    setup.depth = depthOf(m_inMap.format());
    setup.resolution = int32_t(m_inMap.xResolution());
    setup.pageBackground = m_pageBackground;
    setup.grouping = CoGetValue(kIMautoFindGrouping);
    setup.algorithm = CoGetValue(kIMautoFindAlgorithm);
    setup.useAdf = CoGetValue(kIMuseADF);
    setup.useAdfDuplex = CoGetValue(kIMuseADFDuplex);
    setup.useTransparencyUnit = CoGetValue(kIMuseQUM);
    setup.negative = CoGetValue(kIMphotNeg);
    setup.lidColour = m_pageBackground != 0 ? kPageBackgroundLid : CoGetValue(kIMscannerLidColor);
    setup.one = 1;
    setup.deviceValue70 = CoGetValue(kIMpageAnalysisParam70);
    setup.adfAreaHeight = CoGetValue(kIMareaHeightADF);
    setup.hwPageBackground = CoGetValue(kIMhwPageBackground);
    setup.adfAvailable = CoGetValue(kIMadfAvailable);
    setup.hasTransparencyUnit = CoGetValue(kIMhasQUM);

    // The device's page records: as many as it counts (0 to the cap), none without the array.
    const int32_t records = CoGetValue(kIMpageAnalysisParam73);
    setup.pageRecordCount = records;
    const PageRecord* array = readPageRecords(*this);
    if (array != nullptr &&
        device_limits::checkCount("page-analysis records", records, device_limits::kMaxPageRecords)) {
        setup.pageRecords.resize(size_t(records));
        for (size_t i = 0; i < setup.pageRecords.size(); ++i) {
            const PageRecord& from = array[i];
            setup.pageRecords[i] = DevicePageRecord{from.first, {from.pairA[0], from.pairA[1]},
                                                    {from.pairB[0], from.pairB[1]}};
        }
    }
    // The device's buffer, read up to its first NUL and never written.
    const int32_t bytes = CoGetValue(kIMpageAnalysisParam77Valid);
    const uint8_t* buffer = readPageBuffer(*this);
    if (bytes > 0 && buffer != nullptr &&
        device_limits::checkCount("page-analysis buffer", bytes, device_limits::kMaxPageBufferBytes)) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(buffer, 0, size_t(bytes)));
        setup.deviceBytes.assign(buffer, end != nullptr ? end : buffer + bytes);
    }
    setup.modelText = modelText(readWideText(*this, kIMhwModelString));
    setup.modelName = modelText(readWideText(*this, kIMhwModelName));
    return setup;
}

Status TpageAnalysis::postInit()
{
    const TinchRect* selection = ReadInchRect(*this, kIMselectionRect, m_imageOfStage.key());
    m_analysisRect = selection != nullptr ? *selection : TinchRect();

    const bool optionsOff = CoGetValue(kIMautoStraighten) == 0 && CoGetValue(kIMautoOrientation) == 0 &&
                            CoGetValue(kIMautoRemoveBlankPages) == 0 &&
                            CoGetValue(kIMautoFindGrouping) == kGroupingWholePage;
    // With the feeder's page background the bed's level is that of the background (makeSetup).
    m_adfAvailable = CoGetValue(kIMadfAvailable);
    m_pageBackground = m_adfAvailable != 0 ? CoGetValue(kIMhwPageBackground) : 0;

    const int32_t w = m_inMap.width(), h = m_inMap.height();
    const double r = m_inMap.xResolution();
    const TinchRect wholeImage(0, 0, w, h, r);
    // Only 16-bit grey and colour are analysed; anything else (bi-level lines among them) is taken as a
    // skipped stage, whose one region is the whole image.
    const uint32_t format = m_inMap.format();
    const bool analysable = format == kFmtGray16 || format == kFmtRgb48;
    if (isEmpty(m_analysisRect))
        m_analysisRect = regionOfInterest();
    if ((optionsOff || !analysable) && isEmpty(m_analysisRect))
        m_analysisRect = wholeImage;
    if (optionsOff || !analysable) {
        if (!optionsOff)
            LogMessage(LogCategory::Pipelines, 3, "TpageAnalysis: format %u not analysed", format);
        m_skipTransform = true;
        return kErrNone;
    }
    if (!m_needsInit)
        return kErrNone;

    m_outMap = m_inMap;
    m_counter = 0;
    m_skipTransform = false;
    m_regions.clear();
    m_regionCount = 0;
    m_orientationDegrees = 0;
    m_blankPage = 0;
    if (m_engineUsed && m_factory)
        m_engine = m_factory(); // an analyser serves one page
    m_engineUsed = true;
    m_feeding = false;
    if (!m_engine)
        return LogError(kErrNoMemory);
    const PageStatus began = m_engine->begin(makeSetup());
    if (began != PageStatus::kOk) {
        // A page the analyser refuses (too large, for one) is skipped: the whole image, or the selection.
        LogMessage(LogCategory::Pipelines, 3, "TpageAnalysis: page %d x %d not analysed: %s", w, h,
                   std::string(toText(began)).c_str());
        if (isEmpty(m_analysisRect))
            m_analysisRect = wholeImage;
        m_skipTransform = true;
        return kErrNone;
    }
    m_feeding = true;
    return kErrNone;
}

Status TpageAnalysis::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // Only what a successful pull delivered reaches the analyser.
    if (m_skipTransform || !m_feeding || *lines <= 0)
        return kErrNone;
    const int32_t count = std::min(*lines, buffer->lines());
    const PageStatus status = m_engine->addStrip(buffer->row16(0).data(), count, buffer->bytesPerLine());
    if (status != PageStatus::kOk) {
        // The rest of the page would be misplaced: the analyser gets no more of it.
        LogMessage(LogCategory::Pipelines, 3, "TpageAnalysis: strip of %d lines refused: %s", count,
                   std::string(toText(status)).c_str());
        m_feeding = false;
        return kErrNone;
    }
    m_counter += count;
    return kErrNone;
}

Status TpageAnalysis::postterm()
{
    if (m_engine)
        (void)m_engine->endInput();
    return kErrNone;
}

Status TpageAnalysis::analyse()
{
    if (m_skipTransform || !m_engine)
        return kErrNone;
    Stopwatches* stopwatches = Hub() != nullptr ? &Hub()->Services().stopwatches : nullptr;
    const int32_t watch = stopwatches ? stopwatches->start(LogCategory::Pipelines, "Merrin") : -1;
    PageStatus status = PageStatus::kOk;
    {
        // The analysis takes long and touches nothing of the engine: the client may have the lock meanwhile.
        std::optional<EngineLock::LetGo> letGo;
        if (Hub() != nullptr)
            letGo.emplace(Hub()->Services().lock);
        status = m_engine->analyse();
    }
    if (stopwatches)
        stopwatches->stop(watch, LogCategory::Pipelines, "Merrin");
    if (isCancelled())
        return kErrCancelled;
    if (status != PageStatus::kOk)
        LogMessage(LogCategory::Pipelines, 3, "TpageAnalysis: analysis failed: %s",
                   std::string(toText(status)).c_str());

    // The analyser's answers are checked as outside input: a bounded count, regions clipped into the
    // image, empty ones dropped, non-finite skews taken as none.
    m_regions.clear();
    const int32_t found = status == PageStatus::kOk ? std::clamp(m_engine->regionCount(), 0, kMaxRegions) : 0;
    const int32_t w = m_inMap.width(), h = m_inMap.height();
    for (int32_t i = 0; i < found; ++i) {
        std::optional<PageRegion> region = m_engine->region(i);
        if (!region)
            continue;
        region->left = std::clamp(region->left, 0, w);
        region->right = std::clamp(region->right, 0, w);
        region->top = std::clamp(region->top, 0, h);
        region->bottom = std::clamp(region->bottom, 0, h);
        if (region->right <= region->left || region->bottom <= region->top)
            continue;
        if (!std::isfinite(region->skew))
            region->skew = 0.0;
        m_regions.push_back(*region);
    }
    m_regionCount = int32_t(m_regions.size());
    m_orientationDegrees = status == PageStatus::kOk ? m_engine->orientation() : 0;
    m_blankPage = status == PageStatus::kOk ? m_engine->blankPage() : 0;
    LogMessage(LogCategory::Pipelines, 3, "TpageAnalysis: %d of %d regions, orientation %d, blank %d",
               m_regionCount, found, m_orientationDegrees, m_blankPage);
    (void)CoPutValue(kIMqumTemplate, status == PageStatus::kOk ? m_engine->templateType() : 0);
    return kErrNone;
}

int32_t TpageAnalysis::orientation() const
{
    if (m_skipTransform || CoGetValue(kIMautoOrientation) == 0)
        return 0;
    switch (m_orientationDegrees) {
    case 90: return 1;
    case 180: return 2;
    case 270: return 3;
    default: return 0;
    }
}

int16_t TpageAnalysis::blankPageValue() const
{
    if (m_skipTransform || CoGetValue(kIMautoRemoveBlankPages) == 0)
        return 0;
    return int16_t(std::clamp(m_blankPage, -32768, 32767));
}

int32_t TpageAnalysis::regionCount() const
{
    return isEmpty(m_analysisRect) ? m_regionCount : 1;
}

const PageRegion* TpageAnalysis::foundRegion(int32_t i) const
{
    if (m_skipTransform || i < 0 || size_t(i) >= m_regions.size())
        return nullptr;
    return &m_regions[size_t(i)];
}

double TpageAnalysis::regionSkew(int32_t i) const
{
    const PageRegion* region = foundRegion(i);
    if (region == nullptr || CoGetValue(kIMautoStraighten) == 0 ||
        std::abs(region->skew) > kMaxStraightenDegrees)
        return 0.0;
    return region->skew;
}

int32_t TpageAnalysis::regionImageType(int32_t i) const
{
    const PageRegion* region = foundRegion(i);
    if (region == nullptr || CoGetValue(kIMautoType) == 0)
        return CoGetValue(kIMdefImageType);
    return region->imageType;
}

TinchRect TpageAnalysis::regionRect(int32_t i) const
{
    const double r = m_inMap.xResolution();
    if (!isEmpty(m_analysisRect)) {
        const int32_t w = m_inMap.width(), h = m_inMap.height();
        TinchRect rect = m_analysisRect;
        rect.setResolution(r);
        (void)rect.fitInside(TinchRect(0, 0, w, h, r), false);
        // The fit works in whole hundredths of an inch, which may reach a pixel past the image.
        return TinchRect(std::clamp(rect.left(), 0, w), std::clamp(rect.top(), 0, h), std::clamp(rect.right(), 0, w),
                         std::clamp(rect.bottom(), 0, h), r);
    }
    const PageRegion* region = foundRegion(i);
    if (region == nullptr)
        return TinchRect(0, 0, 0, 0, r);
    TinchRect rect(region->left, region->top, region->right, region->bottom, r);
    rect.rotatedBoundingBox(regionSkew(i));
    return rect;
}

} // namespace vortal
