#pragma once

#include "analysis/exposure/TautoColorNegative.h"
#include "stages/colour/photo/Tphoto.h"

#include <cstdint>
#include <memory>

namespace vortal {

/// The photo stage of negative film (without the device's density calibration): its analyser's film
/// curves invert and render the negative and carry the automatic exposure and colour.
///
/// Beyond the photo frame it samples the film border outside the analysis rectangle as film-base
/// candidates (every border pixel is offered to the brightest list, one in five, counted through the
/// pass in raster order, also feeds the histograms), turns a black-and-white negative into grey
/// ((R + 2G + B) >> 2) before anything else in every chain, and never locks its analyser.
class TphotNeg : public Tphoto
{
public:
    /// Border pixels, counted through the pass, of which one in this many feeds the histograms.
    static constexpr int64_t kBorderSampleEvery = 5;

    TphotNeg(CollaboratorHub* hub, ImageId image);
    ~TphotNeg() override;

    TautoAnalysis& analyser() override { return m_analyser; }
    TautoColorNegative& negativeAnalyser() { return m_analyser; }

    /// Black and white offers nothing to the device; colour folds as a lookup-table stage does.
    int32_t offerToHardware(TscanControl* block) override;

    /// The analyser's lock (never set by this stage).
    bool analyserLocked() const { return m_analyser.isLocked(); }

    /// Grey conversions of 16-bit lines of three samples a pixel; other layouts are left alone.
    static void greyFromLuminance(const TimageMap& map, int32_t lines, TlineBuffer& buffer);
    static void greyFromFirstChannel(const TimageMap& map, int32_t lines, TlineBuffer& buffer);

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    void sampleLine(std::span<const uint16_t> line, uint32_t samplesPerPixel, int32_t first,
                    int32_t last) override;
    void setAnalyserMidtone(int32_t value) override { m_analyser.setMidtone(value); }

private:
    void sampleBorder(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel);

    TautoColorNegative m_analyser;
    /// Border pixels seen in this pass.
    int64_t m_borderCount = 0;
};

/// The factory's maker of kind 3.
std::unique_ptr<Tphoto> makeTphotNeg(CollaboratorHub* hub, ImageId image);

} // namespace vortal
