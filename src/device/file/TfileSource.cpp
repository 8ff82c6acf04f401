#include "device/file/TfileSource.h"

#include "core/base/FixedPoint.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>

namespace vortal {

namespace {

constexpr uint32_t kFullPercent = 100;
constexpr double kSharpenScale = 2.0;
/// The scan area is given in 1/300 inch.
constexpr int64_t kAreaUnitsPerInch = 300;

/// The media type and format a scanner publishes for each medium of a file (0 print, 1 slide, 2 negative).
struct MediaValues
{
    int32_t type;
    int32_t format;
};
constexpr MediaValues kMediaValues[] = {{17, 3}, {11, 1}, {1, 2}};

/// The values every file answers alike. Reals are answered in 16.16.
constexpr FileValueRow kSharedRows[] = {
    {kIMhwColorMatrixAvailable, 1, false},
    {kIMsharpMapAmount0, 27, false},
    {kIMsharpMapAmount1, 32, false},
    {kIMsharpMapAmount2, 40, false},
    {kIMsharpMapAmount3, 47, false},
    {kIMsharpMapAmount4, 55, false},
    {kIMdropFourthChannel, 1, false},
    {kIMprintLinLevelCommon, 0.0, true},
    {kIMprintLinGainCommon, 1.0, true},
    {kIMprintLinGammaCommon, 1.0, true},
};
constexpr ChannelTriple kLumaWeights{0.3, 0.59, 0.11};

/// pixels x 300 / dpi, rounded, within int32.
int32_t areaUnits(int32_t pixels, uint32_t dpi)
{
    const int64_t units = (int64_t{pixels} * kAreaUnitsPerInch + dpi / 2) / std::max<uint32_t>(dpi, 1);
    return static_cast<int32_t>(std::min<int64_t>(units, INT32_MAX));
}

} // namespace

TfileSource::TfileSource(CollaboratorHub* hub, std::string_view stageName, std::string errorSource,
                         RowReset reset)
    : Tsource(hub), m_errorSource(std::move(errorSource)), m_reset(reset)
{
    setName(stageName);
}

TfileSource::~TfileSource()
{
    // Unpublished before the members go, so that nobody asks a half-destroyed source.
    for (const FileDeviceValue& v : m_values)
        CoUnpublish(v.id);
}

void TfileSource::describe(uint32_t format, int32_t width, int32_t height, uint32_t xDpi, uint32_t yDpi)
{
    m_outMap.setFamily(kFamilyNative);
    m_outMap.setFormat(format);
    m_outMap.setWidth(width);
    m_outMap.setHeight(height);
    m_outMap.setXResolution(xDpi);
    m_outMap.setYResolution(yDpi);
    m_outMap.setPercentX(kFullPercent);
    m_outMap.setPercentY(kFullPercent);
    m_outMap.setSharpenScale(kSharpenScale);
    m_inMap = m_outMap;
    m_scanArea = TpixelRect(0, 0, areaUnits(height, yDpi), areaUnits(width, xDpi));
    (void)CoPutValue(kIMfinalResolution, static_cast<int32_t>(xDpi));
}

void TfileSource::addValue(int32_t id, int32_t value)
{
    m_values.push_back({id, FileDeviceValue::Kind::kValue, value, 0.0, nullptr});
}

void TfileSource::addReal(int32_t id, double value)
{
    m_values.push_back({id, FileDeviceValue::Kind::kReal, 0, value, nullptr});
}

void TfileSource::addPointer(int32_t id, void* pointer)
{
    m_values.push_back({id, FileDeviceValue::Kind::kPointer, 0, 0.0, pointer});
}

void TfileSource::addRows(std::span<const FileValueRow> rows)
{
    for (const FileValueRow& row : rows) {
        if (row.real)
            addReal(row.id, row.value);
        else
            addValue(row.id, static_cast<int32_t>(row.value));
    }
}

void TfileSource::addCommonValues(int32_t medium, bool floatAreas)
{
    addRows(kSharedRows);
    m_lumaWeights = kLumaWeights;
    addPointer(kIMlumaWeights, m_lumaWeights.data());
    const MediaValues& media = kMediaValues[medium >= 0 && medium < 3 ? medium : 0];
    addValue(kIMmediaType, media.type);
    addValue(kIMmediaFormat, media.format);
    addPointer(kIMscanArea, &m_scanArea);
    addValue(kIMhwGeometryFlag, 0); // answered from the stored put
    const double widthInches = double(m_outMap.width()) / m_outMap.xResolution();
    const double heightInches = double(m_outMap.height()) / m_outMap.yResolution();
    if (floatAreas) {
        addValue(kIMareaWidthInches, floatToFixed(static_cast<float>(widthInches)));
        addValue(kIMareaHeightInches, floatToFixed(static_cast<float>(heightInches)));
    } else {
        addReal(kIMareaWidthInches, widthInches);
        addReal(kIMareaHeightInches, heightInches);
    }
}

void TfileSource::publishValues()
{
    CoPublish(kIMdropFourthChannel);
    for (const FileDeviceValue& v : m_values)
        if (v.id != kIMdropFourthChannel)
            CoPublish(v.id);
    CoPostMessage(kIMareaHeightInches);
    CoPostMessage(kIMareaWidthInches);
}

const FileDeviceValue* TfileSource::find(int32_t id) const
{
    const auto at = std::find_if(m_values.begin(), m_values.end(), [id](const FileDeviceValue& v) { return v.id == id; });
    return at != m_values.end() ? &*at : nullptr;
}

int32_t TfileSource::CoPublisherGetValue(int32_t id)
{
    if (id == kIMhwGeometryFlag)
        return m_geometryFlag;
    const FileDeviceValue* v = find(id);
    if (v == nullptr)
        return 0;
    switch (v->kind) {
    case FileDeviceValue::Kind::kValue:
        return v->value;
    case FileDeviceValue::Kind::kReal:
        return doubleToFixed(v->real);
    case FileDeviceValue::Kind::kPointer:
        break;
    }
    return 0;
}

void* TfileSource::CoPublisherGetPointer(int32_t id)
{
    const FileDeviceValue* v = find(id);
    return v != nullptr && v->kind == FileDeviceValue::Kind::kPointer ? v->pointer : nullptr;
}

void TfileSource::CoPublisherPutValue(int32_t id, int32_t value)
{
    if (id == kIMhwGeometryFlag)
        m_geometryFlag = static_cast<uint8_t>(value & 0xFF);
}

Status TfileSource::preInit()
{
    if (m_reset == RowReset::kAtInit)
        m_rowsDelivered = 0;
    return kErrNone;
}

Status TfileSource::postterm()
{
    if (m_reset == RowReset::kAtTerm)
        m_rowsDelivered = 0;
    return kErrNone;
}

Status TfileSource::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    (void)pumpMessages();
    if (m_rowsDelivered == 0)
        CoPostMessage(kIMscanDataStart);
    const int32_t left = std::max(m_outMap.height() - m_rowsDelivered, 0);
    const int32_t count = std::min({*lines, left, buffer->lines()});
    *lines = 0;
    if (count <= 0)
        return kErrNone;
    if (buffer->bytesPerLine() < m_outMap.bytesPerLine() || !readFileRows(m_rowsDelivered, count, *buffer))
        return LogError(kErrLineRange, m_errorSource);
    m_rowsDelivered += count;
    *lines = count;
    return kErrNone;
}

} // namespace vortal
