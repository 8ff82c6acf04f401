#pragma once

#include "core/base/ImageId.h"
#include "stages/colour/tone/Tlut.h"

#include <array>
#include <cstdint>

namespace vortal {

/// The clip warning of screen renders: samples at the top of the 16-bit range (65280 and up, clipped
/// highlights) and at its bottom (below 256, clipped shadows) get a signal colour, and every other pixel
/// of colour data is washed out to (v >> 2) + 16383 so that the warnings stand out. The client switches
/// the two warnings per image (`kIMhighlightClipAlarm`, `kIMshadowClipAlarm`) and chooses which channel
/// is tested (`kIMclipAlarmSensitivity`: 1 any, 2 red, 3 green, 4 blue; any other value paints nothing).
///
/// Colour image types paint highlights red and shadows green; the grey type paints highlights black and
/// shadows white; one-channel data gets 0 for highlights and 65535 for shadows. Bi-level images are
/// untouched. The common curve (clipped highlights to 0, clipped shadows to 65535) serves the device
/// folding and value lists; the strips themselves are painted as above.
class Tclip : public Tlut
{
public:
    /// Red, green, blue.
    using Colour = std::array<uint16_t, 3>;
    static constexpr uint16_t kHighlightFrom = 65280;
    static constexpr uint16_t kShadowBelow = 256;

    Tclip(CollaboratorHub* hub, ImageId image);

    Status configure(int32_t purpose) override;
    /// Forwarded upstream unchanged.
    int32_t probePixel(PixelProbe* probe) override;

    const Colour& highlightColour() const { return m_highlightColour; }
    const Colour& shadowColour() const { return m_shadowColour; }

protected:
    Status preInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

private:
    /// Three-sample pixels.
    void paintColour(std::span<uint16_t> samples, size_t pixels) const;
    void paintGrey(std::span<uint16_t> samples) const;

    ImageId m_imageId;
    bool m_highlightAlarm = false;
    bool m_shadowAlarm = false;
    int32_t m_channelMode = 1;
    int32_t m_imageType = 3;
    Colour m_highlightColour{65535, 0, 0};
    Colour m_shadowColour{0, 65535, 0};
    uint16_t m_greyHighlight = 0;
    uint16_t m_greyShadow = 65535;
};

} // namespace vortal
