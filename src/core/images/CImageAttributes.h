#pragma once

#include "core/base/DoublePair.h"
#include "core/base/IntPair.h"
#include "core/base/Neuron2.h"
#include "core/base/cCollaborator.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vortal {

/// What an image buffer records of the scan that filled it, as far as the rescan verdict needs it.
struct ScanConditions
{
    bool s3l = false;              ///< scanned with S3L
    bool hwDustAndScratch = false; ///< scanned with infrared dust and scratch removal
};

/// Reads the scan conditions of the buffer that `kIMimageBuffer` answers. The record that owns the buffers
/// knows their type and provides the reader.
using ScanConditionsReader = ScanConditions (*)(const void* buffer);

/// The processing settings of one image and the flags that say which work it still needs, published keyed
/// by its image id.
///
/// A new image starts from the engine-wide defaults (CDefaultImageAttributes), whose clamp rules also limit
/// these values. Puts turn changes into work: a change of what the rendering does sets needs render, a
/// change of what the automatic analysis measures sets needs analysis, retinex sets needs retinex. The
/// model reads the flags on its idle tick. The rescan verdict `kIMrescanPassesNeeded` answers how many
/// scans the final output still needs. Reals cross the hub as 16.16.
///
/// The fields and the put rules are tables in the source file, read by one interpreter each.
class CImageAttributes : public cCollaborator
{
public:
    /// Reads the defaults, publishes every id keyed by the image id and subscribes. Without a reader the
    /// buffer counts as scanned with neither option, so the verdict asks for the option passes.
    CImageAttributes(CollaboratorHub* hub, uint32_t imageId, ScanConditionsReader reader = nullptr);
    ~CImageAttributes() override;

    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    using cCollaborator::CoReceiveMessage;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override { return GetValue(id, key); }
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override { return GetPointer(id, key); }
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override { PutValue(id, value, key); }
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t key) override
    {
        PutPointer(id, pointer, key);
    }
    void CoReceiveMessage(int32_t id, uint32_t key) override { ReceiveMessage(id, key); }

    int32_t GetValue(int32_t id, uint32_t key);
    void* GetPointer(int32_t id, uint32_t key);
    void PutValue(int32_t id, int32_t value, uint32_t key);
    void PutPointer(int32_t id, void* pointer, uint32_t key);
    void ReceiveMessage(int32_t id, uint32_t key);

    /// The value holder's receiver: any keyed put or post of a watched id marks the image for a new render.
    void MarkNeedsRender(int32_t id, uint32_t key);

    /// The long fields, by their place in the field storage.
    enum LongSlot : uint8_t
    {
        kNeedsAnalysisSlot,
        kAnalysisCompleteSlot,
        kNeedsRenderSlot,
        kNeedsRetinexSlot,
        kScanbedImageSlot,
        kAutoExposeSlot,
        kDoAutoExposeSlot,
        kAutoColorSlot,
        kFadedColorSlot,
        kDoAutoColorSlot,
        kHighlightSlot,
        kMidtoneSlot,
        kShadowSlot,
        kHighlightClipAlarmSlot,
        kShadowClipAlarmSlot,
        kClipAlarmSensitivitySlot,
        kEnhancedColorSlot,
        kKodachromeSlot,
        kMatrixChannelSlot,
        kDemoireSlot,
        kDeepPixelSlot,
        kNoiseReductionSlot,
        kAutoThresholdSlot,
        kDoAutoThresholdSlot,
        kBlackWhiteThresholdSlot,
        kBlackWhiteScanChannelSlot,
        kAutoSharpenSlot,
        kSharpenLevelSlot,
        kRetinexSlot,
        kRetinexPendingSlot,
        kConvFor2400ModeSlot,
        kDustAndScratchSlot,
        kHwDustAndScratchSlot,
        kS3LSlot,
        kDustAndScratchLevelSlot,
        kDitherSerpentineSlot,
        kDitherNoiseSlot,
        kInvertColorsSlot,
        kBlackIsZeroSlot,
        kNeedsSourceScaleSlot,
        kPaletteTypeSlot,
        kLongSlotCount
    };

    /// The real fields: the three colour casts (x, y each), saturation and retinex strength.
    enum RealSlot : uint8_t
    {
        kHueHighlightXSlot,
        kHueHighlightYSlot,
        kHueMidtoneXSlot,
        kHueMidtoneYSlot,
        kHueShadowXSlot,
        kHueShadowYSlot,
        kSaturationSlot,
        kRetinexStrengthSlot,
        kRealSlotCount
    };

private:
    double& real(uint8_t slot);
    double realValue(uint8_t slot) const;
    int32_t& longField(uint8_t slot) { return m_longs[slot]; }
    bool isSet(uint8_t slot) const { return m_longs[slot] != 0; }
    /// The clamp rule of the default attributes for the key; the value unchanged when nobody publishes it.
    int32_t limitLong(int32_t limitId, int32_t value) const;
    double limitReal(int32_t limitId, double value) const;
    int32_t rescanPassesNeeded() const;
    void postKeyed(int32_t id) { CoPostMessageKeyed(id, m_imageId); }
    void dump() const;

    uint32_t m_imageId;
    ScanConditionsReader m_reader;
    std::unique_ptr<Neuron2<CImageAttributes>> m_holder;
    std::array<int32_t, kLongSlotCount> m_longs{};
    std::array<DoublePair, 3> m_hue{};
    double m_saturation = 0.0;
    double m_retinexStrength = 0.0;
    IntPair m_clipRange;
    std::array<float, 4> m_sharpnessEstimates{};
};

} // namespace vortal
