#include "core/images/CDefaultImageAttributes.h"

#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"

#include <algorithm>

namespace vortal {

namespace {

/// What a put of a default does.
enum class DefaultPut : uint8_t
{
    Store,            ///< store in the field's width
    StoreClamped,     ///< clamp by the id's own rule, then store (reals: clamp the 16.16 form)
    StoreIfAvailable, ///< store only when the guard id answers non-zero
    StoreUnlessUseBC, ///< store only while use brightness and contrast is 0
    StoreAndUseBC,    ///< set use brightness and contrast, clear auto expose and faded colour, store
    Ignore,
};

struct DefaultField
{
    int32_t id;
    FieldType type;
    double initial; ///< the starting value (exact for every integer field)
    DefaultPut put;
    int32_t guard = 0; ///< StoreIfAvailable: the device capability that must be non-zero
};

using enum FieldType;
using enum DefaultPut;

/// The defaults, in field order, with their put rules.
constexpr std::array<DefaultField, CDefaultImageAttributes::kFieldCount> kFields = {{
    {kIMdefImageType, Int32, 3, Store},
    {kIMdefPaletteType, Int32, 1, Store},
    {kIMdefDustAndScratch, Flag, 0, Store},
    {kIMdefHWDustAndScratch, Flag, 0, StoreIfAvailable, kIMhwDustAndScratchAvailable},
    {kIMdefS3L, Flag, 0, StoreIfAvailable, kIMs3LAvailable},
    {kIMdefAutoExpose, Flag, 0, StoreUnlessUseBC},
    {kIMdefAutoColor, Flag, 0, Store},
    {kIMdefEnhancedColor, Flag, 0, Store},
    {kIMdefFadedColor, Flag, 0, StoreUnlessUseBC},
    {kIMdefAutoThreshold, Flag, 1, Store},
    {kIMdefaultBlackWhiteThreshold, UInt16, 28160, StoreClamped},
    {kIMdefRetinex, Flag, 0, Store},
    {kIMdefKodachrome, Flag, 0, Store},
    {kIMdefDemoire, Flag, 0, Store},
    {kIMdefDeepPixel, Flag, 0, Store},
    {kIMhistogramEnable, Flag, 0, Store},
    {kIMdefNoiseReduction, Int32, 2, Store}, // its clamp rule is for per-image puts only
    {kIMdefShadowClipAlarm, Byte, 0, Store},
    {kIMdefHighlightClipAlarm, Byte, 0, Store},
    {kIMdefHighlight, Int16, 27, StoreClamped},
    {kIMdefMidtoneGamma, Int16, 0, StoreClamped},
    {kIMdefShadow, Int16, 0, StoreClamped},
    {kIMdefWhiteLevel, Int32, 0, Store},
    {kIMdefBlackLevel, Int32, 0, Store},
    {kIMdefBrightness, Int32, 0, StoreAndUseBC},
    {kIMdefContrast, Int32, 0, StoreAndUseBC},
    {kIMdefBlackIsZero, Flag, 1, Store},
    {kIMdefInvertColors, Flag, 0, Store},
    {kIMdefBlackWhiteScanChannel, Int32, 1, StoreClamped},
    {kIMdefSharpenLevel, Int32, 2, StoreClamped},
    {kIMdefDustAndScratchLevel, Int32, 2, StoreClamped},
    {kIMdefGamma, Real, 2.2, Store}, // no clamp: consumers guard what their arithmetic needs
    {kIMdefSaturation, Real, 1.0, StoreClamped},
    {kIMdefRetinexStrength, Real, 0.25, StoreClamped},
    {kIMdefFinalResolution, Int32, 200, StoreClamped},
    {kIMdefScale, Real, 1.0, StoreClamped},
    {kIMdefUseBrightnessContrast, Flag, 0, Ignore}, // set only as a side effect of brightness or contrast
}};

/// Ids published that hold no value: keys of a clamp rule only.
constexpr std::array<int32_t, 2> kClampKeys = {kIMtoneLevelLimit, kIMhueOffsetLimit};

enum class ClampKind : uint8_t
{
    LongRange,      ///< low..high on the long value
    RealRange,      ///< low..high on the value as a double
    Saturation,     ///< RealRange, then strictly inside kSaturationSnap of 1.0 -> exactly 1.0
    NoiseReduction, ///< 0 and 2 stay; any other value -> 2
    ScanChannel,    ///< 0 and 5 -> 1; any other -> 1 on a grey-only device, else unchanged
};

struct ClampRule
{
    int32_t id;
    ClampKind kind;
    double low;
    double high;
};

using enum ClampKind;

constexpr double kToneLevelLimit = 100.0;

/// The value ranges of the engine.
constexpr std::array<ClampRule, 14> kClampRules = {{
    {kIMdefaultBlackWhiteThreshold, LongRange, 0, 65535},
    {kIMdefFinalResolution, LongRange, 12, 999999},
    {kIMdefScale, RealRange, 0.1, 6.0},
    {kIMdefNoiseReduction, NoiseReduction, 0, 2},
    {kIMdefHighlight, LongRange, -kToneLevelLimit, kToneLevelLimit},
    {kIMdefShadow, LongRange, -kToneLevelLimit, kToneLevelLimit},
    {kIMdefMidtoneGamma, LongRange, -kToneLevelLimit, kToneLevelLimit},
    {kIMtoneLevelLimit, LongRange, -kToneLevelLimit, kToneLevelLimit},
    {kIMhueOffsetLimit, RealRange, -1.0, 1.0},
    {kIMdefBlackWhiteScanChannel, ScanChannel, 1, 1},
    {kIMdefSharpenLevel, LongRange, 0, 4},
    {kIMdefDustAndScratchLevel, LongRange, 1, 3},
    {kIMdefSaturation, Saturation, 0.0, 1.5},
    {kIMdefRetinexStrength, RealRange, 0.0, 1.0},
}};

/// A saturation strictly within this distance of 1.0 becomes exactly 1.0.
constexpr double kSaturationSnap = 0.005;
constexpr double kUnitSaturation = 1.0;
/// The noise reduction levels that exist; any other is replaced by the first of kNoiseReductionFallback.
constexpr int32_t kNoiseReductionOff = 0;
constexpr int32_t kNoiseReductionFallback = 2;
/// Scan channels that never stand; and the one that replaces them.
constexpr int32_t kScanChannelNone = 0;
constexpr int32_t kScanChannelInvalid = 5;
constexpr int32_t kScanChannelGrey = 1;

const ClampRule* findClampRule(int32_t id)
{
    const auto* rule =
        std::find_if(kClampRules.begin(), kClampRules.end(), [id](const ClampRule& r) { return r.id == id; });
    return rule != kClampRules.end() ? rule : nullptr;
}

int32_t clampLong(int32_t value, double low, double high)
{
    if (value < low)
        return static_cast<int32_t>(low);
    if (value > high)
        return static_cast<int32_t>(high);
    return value;
}

/// Clamps a 16.16 value as a double; a value already in range comes back bit for bit.
int32_t clampFixed(int32_t fixed, double low, double high)
{
    const double value = fixedToDouble(fixed);
    if (value < low)
        return doubleToFixed(low);
    if (value > high)
        return doubleToFixed(high);
    return fixed;
}

} // namespace

CDefaultImageAttributes::CDefaultImageAttributes(CollaboratorHub* hub) : cCollaborator(hub)
{
    for (size_t i = 0; i < kFieldCount; ++i) {
        if (kFields[i].type == Real)
            m_cells[i].real = kFields[i].initial;
        else
            m_cells[i].integer = static_cast<int32_t>(kFields[i].initial);
    }
    for (const DefaultField& field : kFields)
        CoPublish(field.id);
    for (int32_t key : kClampKeys)
        CoPublish(key);
}

CDefaultImageAttributes::~CDefaultImageAttributes()
{
    for (const DefaultField& field : kFields)
        CoUnpublish(field.id);
    for (int32_t key : kClampKeys)
        CoUnpublish(key);
}

size_t CDefaultImageAttributes::fieldIndex(int32_t id)
{
    const auto* field =
        std::find_if(kFields.begin(), kFields.end(), [id](const DefaultField& f) { return f.id == id; });
    return static_cast<size_t>(field - kFields.begin());
}

int32_t CDefaultImageAttributes::GetValue(int32_t id) const
{
    const size_t i = fieldIndex(id);
    if (i == kFieldCount)
        return 0;
    return kFields[i].type == Real ? doubleToFixed(m_cells[i].real) : m_cells[i].integer;
}

bool CDefaultImageAttributes::isSet(int32_t id) const
{
    return GetValue(id) != 0;
}

void CDefaultImageAttributes::storeLong(int32_t id, int32_t value)
{
    const size_t i = fieldIndex(id);
    if (i < kFieldCount)
        m_cells[i].integer = narrowToField(kFields[i].type, value);
}

void CDefaultImageAttributes::storeFixed(int32_t id, int32_t fixed)
{
    const size_t i = fieldIndex(id);
    if (i < kFieldCount)
        m_cells[i].real = fixedToDouble(fixed);
}

void CDefaultImageAttributes::PutValue(int32_t id, int32_t value)
{
    const size_t i = fieldIndex(id);
    if (i == kFieldCount)
        return;
    const DefaultField& field = kFields[i];
    auto store = [&](int32_t v) { field.type == Real ? storeFixed(id, v) : storeLong(id, v); };

    switch (field.put) {
    case Store:
        store(value);
        break;
    case StoreClamped:
        store(CoPublisherLimitValue(id, value));
        break;
    case StoreIfAvailable:
        if (CoGetValue(field.guard) != 0)
            store(value);
        break;
    case StoreUnlessUseBC:
        if (!isSet(kIMdefUseBrightnessContrast))
            store(value);
        break;
    case StoreAndUseBC:
        storeLong(kIMdefUseBrightnessContrast, 1);
        storeLong(kIMdefAutoExpose, 0);
        storeLong(kIMdefFadedColor, 0);
        store(value);
        break;
    case Ignore:
        break;
    }
}

int32_t CDefaultImageAttributes::CoPublisherLimitValue(int32_t id, int32_t proposed)
{
    const ClampRule* rule = findClampRule(id);
    if (rule == nullptr)
        return proposed;

    switch (rule->kind) {
    case LongRange:
        return clampLong(proposed, rule->low, rule->high);
    case RealRange:
        return clampFixed(proposed, rule->low, rule->high);
    case Saturation: {
        const int32_t clamped = clampFixed(proposed, rule->low, rule->high);
        const double value = fixedToDouble(clamped);
        const bool nearOne =
            value > kUnitSaturation - kSaturationSnap && value < kUnitSaturation + kSaturationSnap;
        return nearOne ? doubleToFixed(kUnitSaturation) : clamped;
    }
    case NoiseReduction:
        return proposed == kNoiseReductionOff || proposed == kNoiseReductionFallback
                   ? proposed
                   : kNoiseReductionFallback;
    case ScanChannel:
        if (proposed == kScanChannelNone || proposed == kScanChannelInvalid)
            return kScanChannelGrey;
        return CoGetValue(kIMhwColorCapable) == 0 ? kScanChannelGrey : proposed;
    }
    return proposed;
}

} // namespace vortal
