#pragma once

#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

/// Changes the width of 16-bit lines by linear interpolation in 16.16 fixed point; the base of the cubic
/// `TscaleBCX`, supplying the frame: the requests (output width or percent, output resolution), the skip
/// decision, the input buffer and the line loop. Each output line is made from the same input line.
///
/// Works on 16-bit working data of one or three samples a pixel; other layouts, the 1-bit formats and
/// equal widths skip the stage (a requested resolution is still written into the out map).
class TscaleX : public TransformSW
{
public:
    explicit TscaleX(CollaboratorHub* hub);
    ~TscaleX() override;

    void setOutputWidth(int32_t pixels);
    void setScalePercent(double percent);
    void setResolution(int16_t dpi);
    /// Percent mode off, 100 percent, no resolution.
    void resetRequest();
    void setPointsPerInch(int16_t points) { m_pointsPerInch = points; }

    void CoReceiveMessage(int32_t id) override;
    using TransformSW::CoReceiveMessage;

    int32_t outputWidth() const { return m_outWidth; }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status preInit() override;
    Status postInit() override;
    Status postterm() override;

    virtual Status buildTables();
    virtual void scaleGrey(const TlineBuffer* in, TlineBuffer* out, int32_t lines);
    virtual void scaleRgb(const TlineBuffer* in, TlineBuffer* out, int32_t lines);

    int32_t m_linesDone = 0;
    int16_t m_pointsPerInch = 72;
    int32_t m_outWidth = 0;
    std::unique_ptr<TlineBuffer> m_inBuffer;
    std::vector<uint32_t> m_stepFrac;
    std::vector<uint32_t> m_stepAdvance;
    int16_t m_outResolution = 0;
    bool m_haveOutResolution = false;
    bool m_smallChangeRule = true;
    bool m_percentMode = false;
    double m_percent = 100.0;
};

} // namespace vortal
