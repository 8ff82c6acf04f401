#pragma once

#include "analysis/exposure/TautoColorTransparency.h"
#include "core/base/ImageId.h"
#include "stages/colour/photo/Tphoto.h"
#include "stages/colour/photo/TtransparencySurround.h"

#include <memory>

namespace vortal {

class TdensityTables;

/// The photo tone stage of slides and other transparencies: the frame of `Tphoto` with a
/// `TautoColorTransparency`, whose red, green and blue maps it applies in every pass (the analysis pass
/// too), followed by the film-holder surround in density: each pixel loses the densities of the
/// analyser's effective white point and is lifted through a curve built from the midtone adjustment
/// (a negative midtone multiplies densities by up to 2; a positive one divides them by up to 2, but never
/// makes a value more than six times as bright), driven by its brightest channel so that the hue stays.
///
/// The surround densities and the lift are taken at each pass start, so a change of the levels during a
/// job reaches the next job. The surround is left out while automatic exposure is requested for the pass
/// and while the analyser is locked (faded colour); a probe follows the same rule. Only 16-bit RGB data
/// (three samples) is processed; everything else passes untouched.
class TphotTransparency : public Tphoto
{
public:
    TphotTransparency(CollaboratorHub* hub, ImageId image);
    ~TphotTransparency() override;

    TautoAnalysis& analyser() override { return *m_analyser; }
    TautoColorTransparency& transparencyAnalyser() { return *m_analyser; }
    /// The analyser's lock (faded colour).
    bool analyserLocked() const { return m_analyser->isLocked(); }

    /// The probe through the curves, then through the surround when the strips get it.
    int32_t probePixel(PixelProbe* probe) override;

    /// The lift curve of the last pass start (null before the first).
    const Ttonemap* liftTable() const { return m_liftTable.get(); }
    const TtransparencySurround& surround() const { return *m_surround; }
    /// True when the strips of the current pass get the surround step.
    bool surroundApplies() const;

    /// The lift curve of a midtone (-100..100) into `lift` (65536 entries).
    static void buildLift(Ttonemap& lift, int32_t midtone, const TdensityTables& tables);

protected:
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

private:
    std::unique_ptr<TautoColorTransparency> m_analyser;
    std::unique_ptr<TtransparencySurround> m_surround;
    std::unique_ptr<Ttonemap> m_liftTable;
    /// The densities and the lift were taken by a pass start.
    bool m_surroundReady = false;
};

} // namespace vortal
