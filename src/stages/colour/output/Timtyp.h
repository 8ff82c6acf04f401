#pragma once

#include "core/base/ImageId.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"

#include <cstdint>

namespace vortal {

/// The output image type of an image's chain. It owns and publishes, keyed by its image, the image type
/// (`kIMimageType`: 0 and 1 bi-level, 2 grey, 3 colour, 4 palette) and its bits per pixel
/// (`kIMimageBitsPerPixel`: 1, 1, 8, 24, 8), decides the pixel format that the type, the deep-pixel
/// setting and the device's bit depth call for, and on 16-bit RGB working data reduces a grey or bi-level
/// image to one channel: by luminance, trunc(0.3 r + 0.59 g + 0.11 b + 0.5), or by one chosen channel
/// (`kIMblackWhiteScanChannel` 2, 3, 4 for red, green, blue; any other value means luminance). Colour and
/// palette data pass through.
///
/// A device without colour (`kIMhwColorCapable` 0) turns a colour or palette type into grey. A type put
/// outside 0..4 is refused (logged; the type stays). Before a scan the format goes to the device's
/// `TimtypControl`, unless the image is bi-level and a rotation or a final resolution above 1200 dpi needs
/// the full data.
class Timtyp : public TransformSW
{
public:
    /// Image types.
    static constexpr int32_t kTypeLineArt = 0;
    static constexpr int32_t kTypeHalftone = 1;
    static constexpr int32_t kTypeGray = 2;
    static constexpr int32_t kTypeColour = 3;
    static constexpr int32_t kTypePalette = 4;
    /// Reductions.
    static constexpr int32_t kModeLuminance = 1;
    static constexpr int32_t kModeRed = 2;
    static constexpr int32_t kModeBlue = 4;

    Timtyp(CollaboratorHub* hub, ImageId image);
    ~Timtyp() override;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    using TransformSW::CoPublisherGetValue;
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override;
    using TransformSW::CoPublisherPutValue;
    void CoReceiveMessage(int32_t id) override;
    using TransformSW::CoReceiveMessage;

    Status configure(int32_t purpose) override;
    int32_t offerToHardware(TscanControl* block) override;
    /// Gamma-encoded colour device data (formats 6, 7) becomes gamma-encoded grey (19) for a grey output.
    int32_t adjustHardwareParams(TcompressionControl* record) override;

    /// The pixel format for a type, the deep-pixel setting and the device's bit depth.
    static uint32_t outputFormatFor(int32_t type, bool deep, int32_t deviceBitDepth);
    /// Bits per pixel of a type: 1 for bi-level, 8 for grey and palette, 24 otherwise.
    static int32_t bitsPerPixelOf(int32_t type);

    int32_t imageType() const { return m_imageType; }
    uint32_t outFormat() const { return m_outFormat; }
    int32_t mode() const { return m_mode; }
    int32_t channel() const { return m_channel; }
    bool folded() const { return m_folded; }
    bool typeChangedDuringScan() const { return m_typeChangedDuringScan; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    /// The type becomes grey when the device cannot scan colour; true when it changed.
    bool greyWithoutColour();
    void decideFormat();
    /// True when this job reduces RGB working data to one channel.
    bool reduces() const;

    ImageId m_imageId;
    int32_t m_imageType = kTypeColour;
    uint32_t m_outFormat = 0;
    bool m_deep = false;
    int32_t m_mode = kModeLuminance;
    int32_t m_channel = 0;
    bool m_typeChangedDuringScan = false;
    bool m_folded = false;
    TlineBuffer m_inStrip{&m_inMap};
};

} // namespace vortal
