#pragma once

#include "analysis/exposure/TautoColorPositive.h"
#include "core/base/ImageId.h"

#include <cstdint>

namespace vortal {

/// The analyser of reflective prints and document prints: the positive analysis plus
/// - a print white and black level from the scanner's calibration (device highlight and shadow) and the
///   document feeder, which brightness 0 and cleared levels stand for;
/// - brightness and contrast on the client's -127..128 scale, published for its image through the hub
///   (`kIMbrightness`, `kIMcontrast`; a put also puts the resulting `kIMhighlight` or `kIMshadow`);
/// - the brightness-step command 1..5 (`kIMprintBrightnessStep`);
/// - a fourth, common tone map for one-channel data (stretch, output range and midtone, no colour).
///
/// Its hub values are keyed by the image of the stage that owns it and withdrawn when it goes.
class TautoColorPrint : public TautoColorPositive
{
public:
    /// The white level that brightness 0 stands for until the device says otherwise.
    static constexpr int32_t kDefaultPrintWhite = 52428;

    TautoColorPrint(CollaboratorHub* hub, ImageId image);
    ~TautoColorPrint() override;

    // --- Hub ---------------------------------------------------------------------------------------------
    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    using TautoColorPositive::CoPublisherGetValue;
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override;
    using TautoColorPositive::CoPublisherPutValue;
    void CoReceiveMessage(int32_t id) override;
    using TautoColorPositive::CoReceiveMessage;

    // --- Analyser -------------------------------------------------------------------------------------
    /// Back to the print defaults: the print white, midtone 0, the print black with the feeder.
    void clearAdjustments() override;
    void buildToneMaps(int32_t dump) override;

    /// The common curve; null when its memory could not be had.
    Ttonemap* getCommonMap();
    void setBrightness(int32_t b);
    void setContrast(int32_t c);
    int32_t getBrightness();
    int32_t getContrast();
    /// The brightness-step command: restores the levels, then steps 1..5 set the highlight and midtone.
    void brightnessStepCommand(int32_t step, uint32_t key);

    int32_t printWhite() const { return m_printWhite; }
    int32_t printBlack() const { return m_printBlack; }
    int32_t brightnessStep() const { return m_brightnessStep; }
    bool adfMode() const { return m_adfMode != 0; }
    ImageId image() const { return m_image; }

private:
    void readDeviceHighlight();
    void readDeviceShadow();
    void followFeeder();

    ImageId m_image;
    uint8_t m_adfMode = 0;
    int32_t m_printWhite = kDefaultPrintWhite;
    int32_t m_printBlack = 0;
    int32_t m_brightnessStep = 3;
    Ttonemap m_commonMap{65536, Ttonemap::kPlain};
};

} // namespace vortal
