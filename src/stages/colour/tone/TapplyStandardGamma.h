#pragma once

#include "stages/colour/tone/Tlut.h"

#include <cstdint>
#include <memory>

namespace vortal {

/// Encodes 16-bit linear data for output with the image's gamma: the sRGB encode curve for a gamma of
/// 2.2 (within 0.05), otherwise the power curve x^(1/gamma) whose start is a straight line of slope at
/// most 16. Before the curve it removes the device's black level (`kIMdarkLevel`, or the level of the
/// dark density in the hardware density mode): values up to the level become 0, the others drop by it.
/// The black offset runs whenever `kIMdarkLevel` is above 0, also when the curve was folded into the
/// device.
///
/// The curve is the image's: it persists between jobs, changes only on messages and puts, and is
/// published keyed by the image id (`kIMstandardGammaCurve`, `kIMgamma`). A job takes the curve at its
/// start and the black level at `postInit`, so that a change at a safe point mid-job applies to the next
/// job, never to part of an image.
class TapplyStandardGamma : public Tlut
{
public:
    /// Gammas closer than this to 2.2 give the sRGB curve (on messages and `setGamma`).
    static constexpr double kSrgbWindow = 0.05;
    /// The narrower window of a put of `kIMgamma`: 2.19 < g < 2.21.
    static constexpr double kPutWindowLow = 2.19;
    static constexpr double kPutWindowHigh = 2.21;
    static constexpr double kMaxStartSlope = 16.0;

    TapplyStandardGamma(CollaboratorHub* hub, int32_t imageId);
    ~TapplyStandardGamma() override;

    /// Rebuilds the curve for the gamma (sRGB near 2.2); nothing is posted.
    void setGamma(double gamma);

    /// The image's curve as published.
    const Ttonemap* curve() const { return m_curve.get(); }
    const Ttonemap* blackTable() const { return m_blackTable.get(); }

    /// Maps the found colour through the black offset (while `kIMdarkLevel` is at least 1) and the curve.
    int32_t probePixel(PixelProbe* probe) override;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    int32_t CoPublisherGetValue(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    void* CoPublisherGetPointer(int32_t id) override;
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override;
    void CoPublisherPutValue(int32_t id, int32_t value) override;
    using Tlut::CoPublisherPutValue;
    void CoReceiveMessage(int32_t id, uint32_t key) override;
    void CoReceiveMessage(int32_t id) override;

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    /// Rule A: sRGB within 0.05 of 2.2, else the power curve with the limited start.
    void applyRuleA(double gamma);
    /// The curve's default: the default gamma, or 1.8 in the 1.8-gamma mode.
    void resetToDefault();
    /// Hands a changed curve to the lookups unless a job is running, and posts it when asked.
    void curveChanged(bool post);
    void rebuildBlackTable();
    int32_t gammaFixed() const;

    bool m_gamma18 = false;
    bool m_blackDirty = true;
    /// The published curve; the lookups use the job's copy (Tlut's common curve).
    std::unique_ptr<Ttonemap> m_curve;
    std::unique_ptr<Ttonemap> m_blackTable;
    /// `kIMdarkLevel` as the current job took it.
    int32_t m_darkLevel = 0;
    bool m_jobRunning = false;
};

} // namespace vortal
