/*
 * Keeps the tone, colour and processing settings of one image and answers for them on the hub by
 * table lookup. The constructor fills the fields from the defaults, then publishes and subscribes.
 * PutValue takes a put through its row's limit, comparison and store to an effect, which marks
 * pending work or posts a message; PutPointer handles the vector values. ReceiveMessage and
 * MarkNeedsRender turn changes made elsewhere into the same marks. Retinex work waits for the
 * analysis: a pending slot holds the request until the analysis is put as complete.
 */
#include "core/images/CImageAttributes.h"

#include "core/base/FixedPoint.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/images/AttributeValue.h"
#include "core/images/ImageLevels.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

using A = CImageAttributes;
using enum FieldType;

/// One field: its id, width, place and first value (a constant, or the default of `defaultId`).
struct ImageField
{
    int32_t id;
    FieldType type;
    uint8_t slot; ///< a LongSlot, or a RealSlot for Real
    // Not used when defaultId is set. For a Real field it is 16.16 fixed point, so 1.0 would be
    // written as 65536.
    int32_t initial;
    int32_t defaultId = 0; ///< when not 0, the field starts as this default (unkeyed get)
};

/// The fields that answer a get by their id, in field order.
constexpr std::array<ImageField, 54> kFields = {{
    {kIMneedsAnalysis, Flag, A::kNeedsAnalysisSlot, 0},
    {kIManalysisComplete, Flag, A::kAnalysisCompleteSlot, 0},
    {kIMneedsRender, Flag, A::kNeedsRenderSlot, 0},
    {kIMneedsRetinex, Flag, A::kNeedsRetinexSlot, 0},
    {kIMscanbedImage, Flag, A::kScanbedImageSlot, 0},
    {kIMautoExpose, Flag, A::kAutoExposeSlot, 0, kIMdefAutoExpose},
    {kIMdoAutoExpose, Flag, A::kDoAutoExposeSlot, 0},
    {kIMautoColor, Flag, A::kAutoColorSlot, 0, kIMdefAutoColor},
    {kIMfadedColor, Flag, A::kFadedColorSlot, 0, kIMdefFadedColor},
    {kIMdoAutoColor, Flag, A::kDoAutoColorSlot, 0},
    {kIMhighlight, Int16, A::kHighlightSlot, 0, kIMdefHighlight},
    {kIMmidtoneGamma, Int16, A::kMidtoneSlot, 0, kIMdefMidtoneGamma},
    {kIMshadow, Int16, A::kShadowSlot, 0, kIMdefShadow},
    {kIMhueHighlightX, Real, A::kHueHighlightXSlot, 0},
    {kIMhueHighlightY, Real, A::kHueHighlightYSlot, 0},
    {kIMhueMidtoneX, Real, A::kHueMidtoneXSlot, 0},
    {kIMhueMidtoneY, Real, A::kHueMidtoneYSlot, 0},
    {kIMhueShadowX, Real, A::kHueShadowXSlot, 0},
    {kIMhueShadowY, Real, A::kHueShadowYSlot, 0},
    {kIMhighlightClipAlarm, Byte, A::kHighlightClipAlarmSlot, 0, kIMdefHighlightClipAlarm},
    {kIMshadowClipAlarm, Byte, A::kShadowClipAlarmSlot, 0, kIMdefShadowClipAlarm},
    {kIMclipAlarmSensitivity, Int32, A::kClipAlarmSensitivitySlot, 1},
    {kIMenhancedColor, Flag, A::kEnhancedColorSlot, 0, kIMdefEnhancedColor},
    {kIMkodachrome, Flag, A::kKodachromeSlot, 0, kIMdefKodachrome},
    {kIMmatrixChannel, Int32, A::kMatrixChannelSlot, 0},
    {kIMsaturation, Real, A::kSaturationSlot, 0, kIMdefSaturation},
    {kIMdemoire, Flag, A::kDemoireSlot, 0, kIMdefDemoire},
    {kIMdeepPixel, Flag, A::kDeepPixelSlot, 0, kIMdefDeepPixel},
    {kIMnoiseReduction, Int32, A::kNoiseReductionSlot, 0, kIMdefNoiseReduction},
    {kIMautoThreshold, Flag, A::kAutoThresholdSlot, 0, kIMdefAutoThreshold},
    {kIMdoAutoThreshold, Flag, A::kDoAutoThresholdSlot, 0},
    {kIMblackWhiteThreshold, UInt16, A::kBlackWhiteThresholdSlot, 0, kIMdefaultBlackWhiteThreshold},
    {kIMblackWhiteScanChannel, Int32, A::kBlackWhiteScanChannelSlot, 0, kIMdefBlackWhiteScanChannel},
    {kIMautoSharpen, Flag, A::kAutoSharpenSlot, 1},
    {kIMsharpenLevel, Int32, A::kSharpenLevelSlot, 0, kIMdefSharpenLevel},
    {kIMretinex, Flag, A::kRetinexSlot, 0, kIMdefRetinex},
    {kIMretinexStrength, Real, A::kRetinexStrengthSlot, 0, kIMdefRetinexStrength},
    {kIMconvFor2400Mode, Int32, A::kConvFor2400ModeSlot, 0},
    {kIMdustAndScratchEnable, Flag, A::kDustAndScratchSlot, 0, kIMdefDustAndScratch},
    {kIMhwDustAndScratchEnable, Flag, A::kHwDustAndScratchSlot, 0, kIMdefHWDustAndScratch},
    {kIMs3L, Flag, A::kS3LSlot, 0, kIMdefS3L},
    {kIMdustAndScratchLevel, Int32, A::kDustAndScratchLevelSlot, 0, kIMdefDustAndScratchLevel},
    {kIMditherSerpentine, Flag, A::kDitherSerpentineSlot, 1},
    {kIMditherNoise, UInt16, A::kDitherNoiseSlot, 0},
    {kIMinvertColors, Flag, A::kInvertColorsSlot, 0, kIMdefInvertColors},
    {kIMblackIsZero, Flag, A::kBlackIsZeroSlot, 0, kIMdefBlackIsZero},
    {kIMneedsSourceScale, Flag, A::kNeedsSourceScaleSlot, 0},
    {kIMpaletteType, Int32, A::kPaletteTypeSlot, 0, kIMdefPaletteType},
    // Structured fields, answered by pointer; the long get answers 0.
    {kIMhueHighlightXY, Int32, A::kLongSlotCount, 0},
    {kIMhueMidtoneXY, Int32, A::kLongSlotCount, 0},
    {kIMhueShadowXY, Int32, A::kLongSlotCount, 0},
    {kIMclipRange, Int32, A::kLongSlotCount, 0},
    {kIMsharpnessEstimate, Int32, A::kLongSlotCount, 0},
    {kIMrescanPassesNeeded, Int32, A::kLongSlotCount, 0}, // computed on each get
}};

/// When a put stores.
enum class Compare : uint8_t
{
    Always,     ///< store every put
    Changed,    ///< only when the (limited) value differs from the stored one, in the field's width
    ChangedRaw, ///< only when the value as put differs from the stored one; then store it limited
};

/// What a put that stored does next.
enum class Effect : uint8_t
{
    None,
    Render,           ///< set needs render
    Analysis,         ///< set needs analysis
    AnalysisIfOn,     ///< needs analysis |= the new flag
    RenderAndRescan,  ///< set needs render, post kIMrescanPassesNeeded keyed
    AnalysisComplete, ///< a completion with retinex pending: clear pending, set needs retinex
    ScanbedImage,     ///< a scan-bed image: clear dust and scratch and invert colours
    PostPlain,        ///< post the plain id of an automatic result keyed (no render flag)
    Retinex,          ///< without retinex pending: render when off, needs retinex when on
    RenderIfPositive, ///< needs render |= new value above 0
    RenderIfAboveOne, ///< needs render |= new value above 1
    PaletteType,      ///< analysis for type 3; the image becomes a palette image; render
    SharpenLevel,     ///< analysis when the old level was 0; render
};

// One long put: its value is limited, compared, stored, and then the effect runs. Two ids may
// share a slot, as kIMhighlight and kIMautoHighlight do, and then differ in what follows the
// store.
struct ImagePut
{
    int32_t id;
    FieldType type;
    uint8_t slot;
    Compare compare;
    Effect effect;
    int32_t limitId = 0; ///< the clamp key of the default attributes, 0 for none
    int32_t post = 0;    ///< PostPlain: the id posted
};

using enum Compare;
using enum Effect;

/// The long puts.
constexpr std::array<ImagePut, 51> kPuts = {{
    {kIMneedsAnalysis, Flag, A::kNeedsAnalysisSlot, Always, None},
    {kIMneedsRender, Flag, A::kNeedsRenderSlot, Always, None},
    {kIMneedsRetinex, Flag, A::kNeedsRetinexSlot, Always, None},
    {kIMneedsSourceScale, Flag, A::kNeedsSourceScaleSlot, Always, None},
    {kIManalysisComplete, Flag, A::kAnalysisCompleteSlot, Always, AnalysisComplete},
    {kIMscanbedImage, Flag, A::kScanbedImageSlot, Always, ScanbedImage},
    {kIMhighlight, Int16, A::kHighlightSlot, Changed, Render, kIMtoneLevelLimit},
    {kIMmidtoneGamma, Int16, A::kMidtoneSlot, Changed, Render, kIMtoneLevelLimit},
    {kIMshadow, Int16, A::kShadowSlot, Changed, Render, kIMtoneLevelLimit},
    {kIMautoHighlight, Int16, A::kHighlightSlot, Changed, PostPlain, kIMtoneLevelLimit, kIMhighlight},
    {kIMautoMidtoneGamma, Int16, A::kMidtoneSlot, Changed, PostPlain, kIMtoneLevelLimit, kIMmidtoneGamma},
    {kIMautoShadow, Int16, A::kShadowSlot, Changed, PostPlain, kIMtoneLevelLimit, kIMshadow},
    {kIMhueHighlightX, Real, A::kHueHighlightXSlot, Changed, Render, kIMhueOffsetLimit},
    {kIMhueHighlightY, Real, A::kHueHighlightYSlot, Changed, Render, kIMhueOffsetLimit},
    {kIMhueMidtoneX, Real, A::kHueMidtoneXSlot, Changed, Render, kIMhueOffsetLimit},
    {kIMhueMidtoneY, Real, A::kHueMidtoneYSlot, Changed, Render, kIMhueOffsetLimit},
    {kIMhueShadowX, Real, A::kHueShadowXSlot, Changed, Render, kIMhueOffsetLimit},
    {kIMhueShadowY, Real, A::kHueShadowYSlot, Changed, Render, kIMhueOffsetLimit},
    {kIMautoExpose, Flag, A::kAutoExposeSlot, Changed, AnalysisIfOn},
    {kIMdoAutoExpose, Flag, A::kDoAutoExposeSlot, Changed, AnalysisIfOn},
    {kIMautoColor, Flag, A::kAutoColorSlot, Changed, AnalysisIfOn},
    {kIMdoAutoColor, Flag, A::kDoAutoColorSlot, Changed, AnalysisIfOn},
    {kIMdoAutoThreshold, Flag, A::kDoAutoThresholdSlot, Changed, AnalysisIfOn},
    {kIMfadedColor, Flag, A::kFadedColorSlot, Changed, Analysis},
    {kIMautoThreshold, Flag, A::kAutoThresholdSlot, Changed, Analysis},
    {kIMinvertColors, Flag, A::kInvertColorsSlot, Changed, Analysis},
    {kIMautoSharpen, Flag, A::kAutoSharpenSlot, Changed, Analysis},
    {kIMenhancedColor, Flag, A::kEnhancedColorSlot, Changed, Render},
    {kIMblackIsZero, Flag, A::kBlackIsZeroSlot, Changed, Render},
    {kIMdemoire, Flag, A::kDemoireSlot, Changed, Render},
    {kIMkodachrome, Flag, A::kKodachromeSlot, Changed, RenderAndRescan},
    {kIMs3L, Flag, A::kS3LSlot, Changed, RenderAndRescan},
    {kIMdustAndScratchEnable, Flag, A::kDustAndScratchSlot, Changed, RenderAndRescan},
    {kIMhwDustAndScratchEnable, Flag, A::kHwDustAndScratchSlot, Changed, RenderAndRescan},
    {kIMdeepPixel, Flag, A::kDeepPixelSlot, Always, None},
    {kIMhighlightClipAlarm, Byte, A::kHighlightClipAlarmSlot, Changed, Render},
    {kIMshadowClipAlarm, Byte, A::kShadowClipAlarmSlot, Changed, Render},
    {kIMditherSerpentine, Byte, A::kDitherSerpentineSlot, Changed, Render},
    {kIMditherNoise, UInt16, A::kDitherNoiseSlot, Changed, Render},
    {kIMclipAlarmSensitivity, Int32, A::kClipAlarmSensitivitySlot, ChangedRaw, Render},
    {kIMnoiseReduction, Int32, A::kNoiseReductionSlot, Changed, None, kIMdefNoiseReduction},
    {kIMretinex, Flag, A::kRetinexSlot, Changed, Retinex},
    {kIMretinexStrength, Real, A::kRetinexStrengthSlot, Changed, RenderIfPositive, kIMdefRetinexStrength},
    {kIMsaturation, Real, A::kSaturationSlot, Changed, Render, kIMdefSaturation},
    {kIMmatrixChannel, Int32, A::kMatrixChannelSlot, Changed, Render},
    {kIMconvFor2400Mode, Int32, A::kConvFor2400ModeSlot, Changed, Render},
    {kIMpaletteType, Int32, A::kPaletteTypeSlot, Changed, PaletteType},
    {kIMsharpenLevel, Int32, A::kSharpenLevelSlot, ChangedRaw, SharpenLevel, kIMdefSharpenLevel},
    {kIMblackWhiteThreshold, UInt16, A::kBlackWhiteThresholdSlot, Changed, Render,
     kIMdefaultBlackWhiteThreshold},
    {kIMblackWhiteScanChannel, Int32, A::kBlackWhiteScanChannelSlot, Changed, Analysis,
     kIMdefBlackWhiteScanChannel},
    {kIMdustAndScratchLevel, Int32, A::kDustAndScratchLevelSlot, ChangedRaw, RenderIfAboveOne,
     kIMdefDustAndScratchLevel},
}};

/// The colour-cast vector puts by pointer: the plain id sets needs render, the automatic one posts the
/// plain id instead.
struct HuePut
{
    int32_t id;
    uint8_t pair; ///< 0 highlight, 1 midtone, 2 shadow
    int32_t post; ///< 0 for the plain ids
};

// The plain and the automatic id of a pair write the same element of m_hue, so the later put wins.
constexpr std::array<HuePut, 6> kHuePuts = {{
    {kIMhueHighlightXY, 0, 0},
    {kIMautoHueHighlightXY, 0, kIMhueHighlightXY},
    {kIMhueMidtoneXY, 1, 0},
    {kIMautoHueMidtoneXY, 1, kIMhueMidtoneXY},
    {kIMhueShadowXY, 2, 0},
    {kIMautoHueShadowXY, 2, kIMhueShadowXY},
}};

/// The ids whose keyed put or post marks the image for a new render (through the value holder).
constexpr std::array<int32_t, 21> kRenderWatched = {
    kIMgamma,
    kIMimageType,
    kIMpaletteGamma,
    kIMimageRefresh,
    kIMsharpenLevel,
    kIMnegLinLevelRed,
    kIMnegLinLevelGreen,
    kIMnegLinLevelBlue,
    kIMnegLinGainRed,
    kIMnegLinGainGreen,
    kIMnegLinGainBlue,
    kIMnegLinGammaRed,
    kIMnegLinGammaGreen,
    kIMnegLinGammaBlue,
    kIMtransparencyLinLevelRed,
    kIMtransparencyLinLevelGreen,
    kIMtransparencyLinLevelBlue,
    kIMtransparencyLinGammaRed,
    kIMtransparencyLinGammaGreen,
    kIMtransparencyLinGammaBlue,
    kIMtransparencyShadowDesat,
};

// The ids that arrive in ReceiveMessage, each with a case there. kIMimageType is also on the
// render list, so a change of type reaches both this object and the holder.
constexpr std::array<int32_t, 3> kSubscribed = {kIMdumpImageAttributes, kIMimageType, kIMimageRect};

/// A colour-cast coordinate by pointer must lie strictly within this distance of its limited value.
constexpr double kHueTolerance = 0.01;
// Clip alarm sensitivity is limited here and not by the default attributes; its row in kPuts has
// no limit id.
constexpr int32_t kClipSensitivityMin = 0;
constexpr int32_t kClipSensitivityMax = 4;
constexpr int32_t kPaletteTypeAnalysed = 3;
constexpr int32_t kImageTypePalette = 4;
constexpr int32_t kPipelineDocument = 1;
/// Bi-level image types: 0 and 1.
constexpr int32_t kLastBiLevelType = 1;
// Gamma given to bi-level images in document mode; other types get the default gamma there.
constexpr double kBiLevelGamma = 2.2;

// Null for an id without a long put, such as kIMclipRange, which is put by pointer, or
// kIMrescanPassesNeeded, which is computed.
const ImagePut* findPut(int32_t id)
{
    const auto* p = std::find_if(kPuts.begin(), kPuts.end(), [id](const ImagePut& x) { return x.id == id; });
    return p != kPuts.end() ? p : nullptr;
}

// Null for ids that can be put but not read back, such as kIMautoHighlight; its value is read
// through kIMhighlight.
const ImageField* findField(int32_t id)
{
    const auto* f =
        std::find_if(kFields.begin(), kFields.end(), [id](const ImageField& x) { return x.id == id; });
    return f != kFields.end() ? f : nullptr;
}

} // namespace

// Fills the fields before it publishes or subscribes, so that a get or a message does not meet a
// half-built image. The defaults are read once; changing them later does not alter this image.
CImageAttributes::CImageAttributes(CollaboratorHub* hub, uint32_t imageId, ScanConditionsReader reader)
    : cCollaborator(hub), m_imageId(imageId), m_reader(reader)
{
    for (const ImageField& f : kFields) {
        // The type is tested first because a Real slot must not be used as an index into m_longs.
        if (f.type == Real) {
            real(f.slot) = f.defaultId != 0 ? CoGetDouble(f.defaultId) : fixedToDouble(f.initial);
        } else if (f.slot < kLongSlotCount) {
            // The test above skips the structured fields, whose slot kLongSlotCount stands for
            // having no cell in m_longs.
            const int32_t value = f.defaultId != 0 ? CoGetValue(f.defaultId) : f.initial;
            m_longs[f.slot] = narrowToField(f.type, value);
        }
    }
    // An image that starts with retinex on has to be analysed first; the pending slot becomes
    // needs retinex when the analysis is put as complete.
    m_longs[kRetinexPendingSlot] = m_longs[kRetinexSlot];
    // Replaces the 0 that the table gave the slot. Automatic sharpening starts at 1 and has no
    // default id, so a new image starts out needing analysis whatever the defaults hold.
    const bool analysed = isSet(kAutoExposeSlot) || isSet(kAutoColorSlot) || isSet(kFadedColorSlot) ||
                          isSet(kAutoThresholdSlot) || isSet(kInvertColorsSlot) || isSet(kAutoSharpenSlot);
    m_longs[kNeedsAnalysisSlot] = analysed ? 1 : 0;

    for (const ImageField& f : kFields)
        CoPublishKeyed(f.id, m_imageId);
    // A second subscriber with its own callback: ids it watches lead to MarkNeedsRender, while the
    // object's own subscriptions lead to ReceiveMessage. That is how kIMimageType can have both
    // effects.
    m_holder =
        std::make_unique<Neuron2<CImageAttributes>>(hub, this, nullptr, &CImageAttributes::MarkNeedsRender);
    for (int32_t id : kRenderWatched)
        m_holder->CoSubscribeKeyedQuiet(id, m_imageId);
    for (int32_t id : kSubscribed)
        CoSubscribeKeyedQuiet(id, m_imageId);
}

CImageAttributes::~CImageAttributes()
{
    for (const ImageField& f : kFields)
        CoUnpublishKeyed(f.id, m_imageId);
    for (int32_t id : kSubscribed)
        CoUnsubscribe(id);
    // The holder calls back through the plain pointer it was given, so it is removed here, before
    // the members it would write to are destroyed.
    m_holder.reset();
}

// Maps a real slot to its member and returns a reference, so that one mapping serves the
// constructor, the gets and the puts.
double& CImageAttributes::real(uint8_t slot)
{
    switch (slot) {
    case kSaturationSlot:
        return m_saturation;
    case kRetinexStrengthSlot:
        return m_retinexStrength;
    default: {
        // Hue slots come in pairs: slot / 2 picks the pair and the remainder the coordinate, so
        // slot 3 is y of m_hue[1]. The min keeps a slot beyond the last pair inside the array.
        DoublePair& pair = m_hue[std::min<size_t>(slot / 2u, m_hue.size() - 1)];
        return slot % 2u == 0 ? pair.x : pair.y;
    }
    }
}

// real() is not const because it returns a reference for writing; the cast lets a read use the
// same mapping and changes nothing.
double CImageAttributes::realValue(uint8_t slot) const
{
    return const_cast<CImageAttributes*>(this)->real(slot);
}

// A value passes unchanged when its row has no limit or when the limit id has no publisher, so
// puts still work without the default attributes.
int32_t CImageAttributes::limitLong(int32_t limitId, int32_t value) const
{
    return limitId != 0 && CoHasPublisher(limitId) ? CoLimitValue(limitId, value) : value;
}

double CImageAttributes::limitReal(int32_t limitId, double value) const
{
    return limitId != 0 && CoHasPublisher(limitId) ? CoLimitDouble(limitId, value) : value;
}

int32_t CImageAttributes::GetValue(int32_t id, uint32_t)
{
    // Answered before the table lookup, because the table's entry for this id has no cell and
    // would give 0.
    if (id == kIMrescanPassesNeeded)
        return rescanPassesNeeded();
    // The hardware option reads as on only while dust and scratch is on too. The stored flag is
    // not changed, so it shows again once dust and scratch is switched back on.
    if (id == kIMhwDustAndScratchEnable)
        return isSet(kHwDustAndScratchSlot) && isSet(kDustAndScratchSlot) ? 1 : 0;
    const ImageField* f = findField(id);
    if (f == nullptr)
        return 0;
    if (f->type == Real)
        return doubleToFixed(realValue(f->slot));
    return f->slot < kLongSlotCount ? m_longs[f->slot] : 0;
}

// The pointers address the live members, so a caller sees later puts through them. Changes belong
// in PutPointer, which applies the limits and marks the work that follows.
void* CImageAttributes::GetPointer(int32_t id, uint32_t)
{
    switch (id) {
    case kIMhueHighlightXY:
        return &m_hue[0];
    case kIMhueMidtoneXY:
        return &m_hue[1];
    case kIMhueShadowXY:
        return &m_hue[2];
    case kIMclipRange:
        return &m_clipRange;
    case kIMsharpnessEstimate:
        // Address of the first element; the caller reads m_sharpnessEstimates.size() floats, the
        // same layout that PutPointer takes.
        return m_sharpnessEstimates.data();
    default:
        return nullptr;
    }
}

// Runs one row of kPuts. A return before the switch means that nothing changed, so no work is
// marked and no message is posted.
void CImageAttributes::PutValue(int32_t id, int32_t value, uint32_t)
{
    const ImagePut* put = findPut(id);
    if (put == nullptr)
        return;

    int32_t stored = 0; // the value now kept, for the effects (reals: unused)
    double storedReal = 0.0;
    if (put->type == Real) {
        // Reals arrive as 16.16 fixed point, so 98304 stands for 1.5. The limit is applied to the
        // converted value.
        const double limited = limitReal(put->limitId, fixedToDouble(value));
        double& cell = real(put->slot);
        // Compared after limiting: once the field holds the limit, a put beyond it changes
        // nothing.
        if (put->compare != Always && cell == limited)
            return;
        cell = limited;
        storedReal = limited;
    } else {
        int32_t& cell = longField(put->slot);
        const int32_t previous = cell;
        int32_t next = 0;
        if (put->compare == ChangedRaw) {
            // Compares the value before it is limited. With a clip alarm sensitivity of 4, a put
            // of 9 passes this test, is clamped to 4 and still marks a render; a row with Changed
            // would have stopped there.
            if (value == previous)
                return;
            next = id == kIMclipAlarmSensitivity ? std::clamp(value, kClipSensitivityMin, kClipSensitivityMax)
                                                 : limitLong(put->limitId, value);
        } else {
            // Narrowed before the comparison, so a value that ends up as the one already stored
            // counts as no change.
            next = narrowToField(put->type, limitLong(put->limitId, value));
            if (put->compare == Changed && next == previous)
                return;
        }
        // The narrowing here serves the ChangedRaw rows, whose value has been limited but not yet
        // brought to the field's width.
        cell = narrowToField(put->type, next);
        stored = cell;
        // Done here because the switch below no longer knows the previous value. Leaving level 0
        // asks for an analysis in addition to the render.
        if (put->effect == SharpenLevel && previous == 0)
            m_longs[kNeedsAnalysisSlot] = 1;
    }

    switch (put->effect) {
    case None:
        break;
    case Render:
    case SharpenLevel:
        m_longs[kNeedsRenderSlot] = 1;
        break;
    case Analysis:
        m_longs[kNeedsAnalysisSlot] = 1;
        break;
    case AnalysisIfOn:
        // Combined with the flag instead of assigned, so that switching a setting off does not
        // cancel an analysis that another setting has asked for.
        m_longs[kNeedsAnalysisSlot] |= stored;
        break;
    case RenderAndRescan:
        m_longs[kNeedsRenderSlot] = 1;
        // The number of passes is computed on each get, so the post carries no value; a listener
        // has to ask for it again.
        postKeyed(kIMrescanPassesNeeded);
        break;
    case AnalysisComplete:
        // With retinex pending, putting the analysis as complete moves the request on: pending
        // goes from 1 to 0 and needs retinex becomes 1. A second completion finds nothing pending
        // and adds nothing. A put of 0 just stores the flag.
        if (value != 0 && isSet(kRetinexPendingSlot)) {
            m_longs[kRetinexPendingSlot] = 0;
            m_longs[kNeedsRetinexSlot] = 1;
        }
        break;
    case ScanbedImage:
        if (value != 0) {
            // Written straight into the cells, so the effects of these two settings do not run: no
            // analysis or render is marked and no rescan message is posted.
            m_longs[kDustAndScratchSlot] = 0;
            m_longs[kInvertColorsSlot] = 0;
        }
        break;
    case PostPlain:
        // The automatic id has written the plain id's slot, so the post names the plain id, whose
        // get now answers the new value.
        postKeyed(put->post);
        break;
    case Retinex:
        // While a request is pending, the end of the analysis will raise needs retinex, so nothing
        // is marked now. Otherwise switching on asks for retinex work and switching off for a
        // render without it.
        if (!isSet(kRetinexPendingSlot))
            m_longs[stored == 0 ? kNeedsRenderSlot : kNeedsRetinexSlot] = 1;
        break;
    case RenderIfPositive:
        if (storedReal > 0.0)
            m_longs[kNeedsRenderSlot] = 1;
        break;
    case RenderIfAboveOne:
        // Levels 0 and 1 are stored without asking for a render; from 2 on the image is marked.
        if (stored > 1)
            m_longs[kNeedsRenderSlot] = 1;
        break;
    case PaletteType:
        if (stored == kPaletteTypeAnalysed)
            m_longs[kNeedsAnalysisSlot] = 1;
        // This object subscribes to kIMimageType itself, so the put can come back through
        // ReceiveMessage, which may set the gamma. The test spares an image that already is a
        // palette image that round.
        if (CoGetValueKeyed(kIMimageType, m_imageId) != kImageTypePalette) {
            (void)CoPutValueKeyed(kIMimageType, kImageTypePalette, m_imageId);
            m_longs[kNeedsRenderSlot] = 1;
        }
        break;
    }
}

// Serves the values too large for a long. The pointer's type depends on the id: an IntPair for the
// clip range, floats for the sharpness estimates and a DoublePair for the hue ids. The data is
// copied, so the caller keeps its buffer.
void CImageAttributes::PutPointer(int32_t id, void* pointer, uint32_t)
{
    if (pointer == nullptr)
        return;
    if (id == kIMclipRange) {
        // Stored without a limit or a comparison, so a put that repeats the current range marks a
        // render as well.
        m_clipRange = *static_cast<const IntPair*>(pointer);
        m_longs[kNeedsRenderSlot] = 1;
        return;
    }
    if (id == kIMsharpnessEstimate) {
        const auto* estimates = static_cast<const float*>(pointer);
        // The caller must supply as many floats as the array holds. No pending flag is set.
        std::copy(estimates, estimates + m_sharpnessEstimates.size(), m_sharpnessEstimates.begin());
        return;
    }
    const auto* hue =
        std::find_if(kHuePuts.begin(), kHuePuts.end(), [id](const HuePut& h) { return h.id == id; });
    if (hue == kHuePuts.end())
        return;

    const auto& wanted = *static_cast<const DoublePair*>(pointer);
    // Both coordinates share one limit. When the limit has no publisher the two pairs are equal,
    // and any finite vector is accepted.
    const DoublePair limited(limitReal(kIMhueOffsetLimit, wanted.x), limitReal(kIMhueOffsetLimit, wanted.y));
    // A coordinate more than the tolerance outside the limit refuses the whole vector; so does one that is
    // not a number, which no distance can place within the limit.
    auto acceptable = [](double coordinate, double bounded) {
        return std::isfinite(coordinate) && std::fabs(coordinate - bounded) < kHueTolerance;
    };
    // With a limit of 1.0, for example, a coordinate of 1.005 is accepted and stored as 1.0, while
    // 1.02 refuses the vector even if the other coordinate is in range.
    if (!acceptable(wanted.x, limited.x) || !acceptable(wanted.y, limited.y))
        return;
    DoublePair& cell = m_hue[hue->pair];
    // A vector that matches the stored one after limiting ends here, without a render mark or a
    // post.
    if (cell.x == limited.x && cell.y == limited.y)
        return;
    cell = limited;
    // As with the automatic tone values, an automatic result announces the plain id and leaves the
    // render flag alone.
    if (hue->post != 0)
        postKeyed(hue->post);
    else
        m_longs[kNeedsRenderSlot] = 1;
}

// Called by the holder, whose subscriptions carry this image's key, so neither the id nor the key
// needs a test.
void CImageAttributes::MarkNeedsRender(int32_t, uint32_t)
{
    m_longs[kNeedsRenderSlot] = 1;
}

void CImageAttributes::ReceiveMessage(int32_t id, uint32_t key)
{
    // Messages for other images are dropped here, so the cases below can use m_imageId throughout.
    if (key != m_imageId)
        return;
    switch (id) {
    case kIMimageType: {
        // The message brings just an id and a key, so the type is read back from the hub.
        const int32_t type = CoGetValueKeyed(kIMimageType, m_imageId);
        const bool document = CoGetValue(kIMpipelineMode) == kPipelineDocument;
        // A bi-level type asks for an analysis in any pipeline mode, while the gamma is touched in
        // document mode alone. kIMgamma is on the render list, so putting it marks a render too.
        if (type >= 0 && type <= kLastBiLevelType) {
            if (document)
                (void)CoPutValueKeyed(kIMgamma, doubleToFixed(kBiLevelGamma), m_imageId);
            m_longs[kNeedsAnalysisSlot] = 1;
        } else if (document) {
            (void)CoPutValueKeyed(kIMgamma, CoGetValue(kIMdefGamma), m_imageId);
        }
        break;
    }
    case kIMimageRect: {
        // Reads the settings by their published ids, so the answers are the ones an outside caller
        // would get.
        auto on = [this](int32_t flagId) { return CoGetValueKeyed(flagId, m_imageId) != 0; };
        // The analysis belongs to the area inside the rectangle, so a new rectangle asks for a new
        // one if at least one setting that relies on it is on.
        if (on(kIMautoExpose) || on(kIMfadedColor) || on(kIMautoColor) || on(kIMautoThreshold) ||
            on(kIMretinex) || on(kIMinvertColors) || on(kIMautoSharpen))
            m_longs[kNeedsAnalysisSlot] = 1;
        // Retinex has to wait for that new analysis, so the request goes back to pending until the
        // analysis is put as complete.
        if (on(kIMretinex))
            m_longs[kRetinexPendingSlot] = 1;
        break;
    }
    case kIMdumpImageAttributes:
        dump();
        break;
    default:
        break;
    }
}

// Works out how many more scan passes the current settings call for, from 0 to 2, by comparing
// them with the conditions under which the image buffer was scanned.
int32_t CImageAttributes::rescanPassesNeeded() const
{
    const void* buffer = CoGetIndexedPointer(kIMimageBuffer, kImageBuffer, kFullRes, m_imageId);
    // Without a full-resolution buffer there is no earlier scan to compare with, so the answer is
    // 0.
    if (buffer == nullptr)
        return 0;
    const ScanConditions used = m_reader != nullptr ? m_reader(buffer) : ScanConditions{};

    // The output resolution is final resolution times scale: 300 at scale 1.5 asks for 450, so a
    // capture at 300 needs a pass and a capture at 600 does not.
    const int32_t resolutionPass =
        CoGetValue(kIMactualCaptureResolution) < CoGetValueKeyed(kIMoutputResolution, m_imageId) ? 1 : 0;
    // Each option that is on now but was not used in the scan counts as one pass. Switching an
    // option off adds none.
    int32_t optionPasses = 0;
    if (isSet(kS3LSlot) && !used.s3l)
        ++optionPasses;
    // The hardware option counts under the same condition that its get answers 1, and one further
    // setting rules it out.
    if (isSet(kHwDustAndScratchSlot) && isSet(kDustAndScratchSlot) && !isSet(kKodachromeSlot) &&
        !used.hwDustAndScratch)
        ++optionPasses;
    // The larger of the two and not the sum: a resolution that is too low together with one
    // missing option gives 1, and with both options missing 2.
    const int32_t verdict = std::max(resolutionPass, optionPasses);
    // When passes are needed but rescanning is ruled out, an error is logged and the caller is
    // told 0. When none are needed the setting is not consulted.
    if (verdict != 0 && CoGetValue(kIMnoRescan) != 0) {
        (void)LogError(kErrInvalid);
        return 0;
    }
    return verdict;
}

// Logs the cells directly and not through GetValue, so the figures are the stored ones, without
// the conditions a get may apply.
void CImageAttributes::dump() const
{
    constexpr auto kCat = LogCategory::Attributes;
    LogLine(kCat, 1, "");
    LogMessage(kCat, 1, "ImageAtributes - ImageID %d", static_cast<int32_t>(m_imageId));
    LogMessage(kCat, 1, "ScanbedImage  %d", m_longs[kScanbedImageSlot]);
    LogLine(kCat, 1, " ---- Enables ----");
    LogMessage(kCat, 1, "Dust&Scratch  %d", m_longs[kDustAndScratchSlot]);
    LogMessage(kCat, 1, "AutoExpose    %d", m_longs[kAutoExposeSlot]);
    LogMessage(kCat, 1, "AutoColor     %d", m_longs[kAutoColorSlot]);
    LogMessage(kCat, 1, "EnhancedColor %d", m_longs[kEnhancedColorSlot]);
    LogMessage(kCat, 1, "Threshold     %d", m_longs[kAutoThresholdSlot]);
    LogMessage(kCat, 1, "FadedColor    %d", m_longs[kFadedColorSlot]);
    LogMessage(kCat, 1, "Retinex       %d", m_longs[kRetinexSlot]);
    LogMessage(kCat, 1, "Kodachrome    %d", m_longs[kKodachromeSlot]);
    LogMessage(kCat, 1, "HighlightClip %d", m_longs[kHighlightClipAlarmSlot]);
    LogMessage(kCat, 1, "ShadowClip    %d", m_longs[kShadowClipAlarmSlot]);
    LogMessage(kCat, 1, "Demoire       %d", m_longs[kDemoireSlot]);
    LogMessage(kCat, 1, "DeepPixel     %d", m_longs[kDeepPixelSlot]);
    LogMessage(kCat, 1, "AutoSharpen   %d", m_longs[kAutoSharpenSlot]);
    LogMessage(kCat, 1, "S3L           %d", m_longs[kS3LSlot]);
    LogMessage(kCat, 1, "InvertImage   %d", m_longs[kInvertColorsSlot]);
    LogMessage(kCat, 1, "BlackIsZero   %d", m_longs[kBlackIsZeroSlot]);
    LogLine(kCat, 1, " ---- Settings ----");
    LogMessage(kCat, 1, "SharpenLevel  %d", m_longs[kSharpenLevelSlot]);
    LogMessage(kCat, 1, "Highlight     %d", m_longs[kHighlightSlot]);
    LogMessage(kCat, 1, "Midtone       %d", m_longs[kMidtoneSlot]);
    LogMessage(kCat, 1, "Shadow        %d", m_longs[kShadowSlot]);
    LogMessage(kCat, 1, "HueHighlight  (x)%f   (y)%f", m_hue[0].x, m_hue[0].y);
    LogMessage(kCat, 1, "HueMidtone    (x)%f   (y)%f", m_hue[1].x, m_hue[1].y);
    LogMessage(kCat, 1, "HueShadow     (x)%f   (y)%f", m_hue[2].x, m_hue[2].y);
    LogMessage(kCat, 1, "Saturation    %f", m_saturation);
    LogMessage(kCat, 1, "Smoothing     %d", m_longs[kNoiseReductionSlot]);
    LogMessage(kCat, 1, "MatrixChannel %d", m_longs[kMatrixChannelSlot]);
    LogMessage(kCat, 1, "LineArtThresh %d", m_longs[kBlackWhiteThresholdSlot]);
    LogMessage(kCat, 1, "LineArtChanel %d", m_longs[kBlackWhiteScanChannelSlot]);
    LogMessage(kCat, 1, "SharpenLevel  %d", m_longs[kSharpenLevelSlot]);
    LogLine(kCat, 1, "SharpnessEstimate");
    // The array is indexed by level, so it must hold at least kStoredResLevels estimates.
    for (int32_t level = 0; level < kStoredResLevels; ++level)
        LogMessage(kCat, 1, " %s    %f", ResLevelName(level),
                   static_cast<double>(m_sharpnessEstimates[static_cast<size_t>(level)]));
    LogMessage(kCat, 1, "RetinexStrgth %f", m_retinexStrength);
    LogMessage(kCat, 1, "ClipRange     (x) %d   (y) %d", m_clipRange.first, m_clipRange.second);
    LogMessage(kCat, 1, "ClipAlarmSens  %d", m_longs[kClipAlarmSensitivitySlot]);
    LogMessage(kCat, 1, "DustNScrtchLvl %d", m_longs[kDustAndScratchLevelSlot]);
    LogMessage(kCat, 1, "PaletteType    %d", m_longs[kPaletteTypeSlot]);
}

} // namespace vortal
