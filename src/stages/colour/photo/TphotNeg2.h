#pragma once

#include "analysis/exposure/TautoColorNegative3.h"
#include "core/base/DoublePair.h"
#include "stages/colour/photo/NegativeSampling.h"
#include "stages/colour/photo/Tphoto.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vortal {

/// The photo stage of negative film scanned with the device's density calibration; the negative rendering
/// stage follows it. It owns a `TautoColorNegative3`, whose density curves times the exposure and colour
/// gains invert the negative; the stage maps through full-size copies of the analyser's maps, taken at
/// every pass start.
///
/// Like the negative stage it samples the film border as film-base candidates (the same sampling) and
/// never locks its analyser. It differs in that the analyser decides whether the film is black and white
/// (from its last analysis; colour before the first), and such film turns grey by copying the first
/// channel outside the analysis pass only, so that the analysis sees the colours. At the end of every pass
/// it puts the analyser's three colour-cast vectors for its image where they differ from the image's
/// values. The stage keeps the frame's name "Tphoto".
class TphotNeg2 : public Tphoto
{
public:
    TphotNeg2(CollaboratorHub* hub, ImageId image);
    ~TphotNeg2() override;

    TautoAnalysis& analyser() override { return m_analyser; }
    TautoColorNegative3& negativeAnalyser() { return m_analyser; }

    /// Black and white offers nothing to the device; colour folds as a lookup-table stage does.
    int32_t offerToHardware(TscanControl* block) override;

    /// The analyser's lock (never set by this stage).
    bool analyserLocked() const { return m_analyser.isLocked(); }

    /// All three channels := channel 0 of 16-bit lines of three samples a pixel; other layouts are left
    /// alone.
    static void makeGrey(const TimageMap& map, int32_t lines, TlineBuffer& buffer);

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;
    /// The analyser's maps, built, copied into the stage's own 65536-entry tables.
    Status takeToneMaps() override;
    void sampleLine(std::span<const uint16_t> line, uint32_t samplesPerPixel, int32_t first,
                    int32_t last) override;

private:
    /// Puts each of the analyser's three cast vectors for the image when it differs from the image's value.
    void publishCastVectors();

    TautoColorNegative3 m_analyser;
    NegativeSampling<TautoColorNegative3> m_sampling;
    /// The vectors as put for the image; the image's attributes copy them.
    std::array<DoublePair, 3> m_castsPut{};
};

/// The factory's maker of kind 4.
std::unique_ptr<Tphoto> makeTphotNeg2(CollaboratorHub* hub, ImageId image);

} // namespace vortal
