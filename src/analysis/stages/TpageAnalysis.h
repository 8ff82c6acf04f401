#pragma once

// The page-analysis stage: a pass-through stage at the end of the page-analysis chain that hands the
// 16-bit strips passing through it to our page analyser (src/platform/page/), which finds the photos and
// pages lying on a scan-bed capture, their skew, the page's orientation and whether it is blank.
//
// Before the first strip it gives the analyser a setup taken from the image, the device and the user's
// settings; after the chain has run, the page-analysis job calls analyse() and asks for each region. With
// all automatic options off and the whole page as the grouping, with a user's selection, or with an image
// it cannot analyse, the stage is skipped and answers one region (the selection, or the whole image).

#include "core/base/TinchRect.h"
#include "pipeline/frame/TransformSW.h"
#include "platform/page/PageAnalyser.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

class TpageAnalysis : public TransformSW
{
public:
    /// The largest skew, in degrees either way, that a region is straightened by; beyond it a region
    /// stays as found (exactly 20 is straightened).
    static constexpr double kMaxStraightenDegrees = 20.0;
    /// Regions taken from one analysis.
    static constexpr int32_t kMaxRegions = 256;

    explicit TpageAnalysis(CollaboratorHub* hub, PageAnalyserFactory factory = defaultPageAnalyserFactory());
    ~TpageAnalysis() override;

    /// Runs the analysis of the lines received, with the engine's lock let go. kErrCancelled when a cancel
    /// came meanwhile; a skipped stage does nothing.
    Status analyse();
    /// The quarter turns (clockwise) that make the page upright, 0..3; 0 when skipped or not asked for.
    int32_t orientation() const;
    /// 1 for a blank page, else 0; 0 when skipped or not asked for.
    int16_t blankPageValue() const;
    /// The regions found, or 1 for a selection (and for a skipped stage).
    int32_t regionCount() const;
    /// Degrees (positive: the clockwise turn that straightens the region); 0 when skipped, when
    /// straightening is off or beyond kMaxStraightenDegrees.
    double regionSkew(int32_t i) const;
    /// The image type of region i: the analyser's with automatic type on, else the default image type.
    int32_t regionImageType(int32_t i) const;
    /// Region i at the in map's resolution: the found region's bounding box on the bed (its own rectangle
    /// turned by its skew as regionSkew gives it), or the selection fitted into the image.
    TinchRect regionRect(int32_t i) const;

    /// The rectangle of a selection or region of interest; empty when there is none.
    const TinchRect& analysisRect() const { return m_analysisRect; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    /// The setup handed to the analyser (image, device and settings).
    PageSetup makeSetup() const;
    /// The region of interest from the device's margins, or an empty rectangle.
    TinchRect regionOfInterest() const;
    /// Region i as the analyser answered it (checked and clipped), if there is one.
    const PageRegion* foundRegion(int32_t i) const;

    PageAnalyserFactory m_factory;
    std::unique_ptr<PageAnalyser> m_engine;
    /// The analyser has been given a setup (a second job needs a new one).
    bool m_engineUsed = false;
    /// The analyser took the setup: strips go to it.
    bool m_feeding = false;
    TinchRect m_analysisRect;
    bool m_needsInit = false;
    int32_t m_adfAvailable = 0;
    int32_t m_pageBackground = 0;
    /// The analyser's regions, checked: at most kMaxRegions, inside the image, none empty, finite skews.
    std::vector<PageRegion> m_regions;
    /// The region count last reported by the analyser; 0 at construction and at each set-up.
    int32_t m_regionCount = 0;
    int32_t m_orientationDegrees = 0;
    int32_t m_blankPage = 0;
};

} // namespace vortal
