#pragma once

#include "core/base/ImageId.h"
#include "stages/colour/tone/Tlut.h"

#include <array>
#include <cstdint>

namespace vortal {

/// Linearises slide scan data with the device's coefficients before the transparency photo stage: three
/// channel curves, each a start level, gamma and gain from one of two sets (normal film, and film with
/// the image's Kodachrome setting), a common level offset and a shadow band; then the darkest pixels
/// (R + 2G + B below four times the threshold, 65535 / `kIMtransparencyShadowDesat`) move towards their
/// luminance, fully grey at black.
///
/// The coefficients are global hub values that the stage follows; the curves are rebuilt at the next
/// pass start after a change. A device without Kodachrome coefficients (the whole set at its defaults,
/// outside the density mode) gets the normal ones for Kodachrome from the first build on. A grey image
/// (image type 2, or the pipe's grey flag) uses the offset alone, without gamma, gain or desaturation.
/// The first stage of an engine publishes its curves (`kIMtranspLinTable1` .. 3; 4, the common curve,
/// is always null). Only 16-bit data of three or more samples a pixel is processed (a fourth sample,
/// infrared, is left alone).
class TtransparencyLinearize : public Tlut
{
public:
    /// The coefficients of one channel.
    struct Coefficients
    {
        double level = 0.0; ///< start level (16-bit units; 8-bit units in the fixed form)
        double gain = 1.0;
        double gamma = 1.0;
        bool operator==(const Coefficients&) const = default;
    };
    using Set = std::array<Coefficients, 3>;

    /// The threshold before the hub sets one.
    static constexpr int32_t kDefaultThreshold = 436;

    TtransparencyLinearize(CollaboratorHub* hub, ImageId image);
    ~TtransparencyLinearize() override;

    void* CoPublisherGetPointer(int32_t id) override;
    using Tlut::CoPublisherGetPointer;
    void CoReceiveMessage(int32_t id) override;
    void CoReceiveMessage(int32_t id, uint32_t key) override;

    /// The grey flag (the pipe sets it for black-and-white media).
    void setMonochrome(bool grey);
    bool isMonochrome() const { return m_grey; }

    const Set& normalSet() const { return m_normal; }
    const Set& kodachromeSet() const { return m_kodachrome; }
    double levelOffset() const { return m_levelOffset; }
    int32_t bandCenter() const { return m_bandCenter; }
    int32_t bandWidth() const { return m_bandWidth; }
    bool fixedForm() const { return m_fixedForm; }
    bool densityCurveMode() const { return m_densityCurve; }
    bool desaturationOn() const { return m_desaturate; }
    int32_t threshold() const { return m_threshold; }
    bool isPublisher() const { return m_publisher; }
    bool isStale() const { return m_stale; }
    /// Curve builds since construction.
    int64_t builds() const { return m_builds; }

    /// The start index of a channel: trunc(start + 0.5) held in -32768..65534.
    static int32_t startIndex(double start);
    /// The shadow desaturation of `pixels` pixels of `stride` samples (at least three) in place, with
    /// T = 4 x threshold.
    static void desaturate(uint16_t* samples, int64_t pixels, size_t stride, int32_t threshold);

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

private:
    Ttonemap* curve(size_t c) const;
    /// The Kodachrome set takes the normal one when the device left it at its defaults; true on a change.
    bool copyKodachromeDefaults();
    void build();

    ImageId m_image;
    bool m_desaturate = true;
    bool m_grey = false;
    bool m_stale = true;
    int32_t m_threshold = kDefaultThreshold;
    Set m_normal{};
    Set m_kodachrome{};
    int32_t m_bandCenter = 0;
    int32_t m_bandWidth = 0;
    double m_levelOffset = 0.0;
    bool m_fixedForm = false;
    bool m_densityCurve = false;
    bool m_publisher = false;
    int64_t m_builds = 0;
};

} // namespace vortal
