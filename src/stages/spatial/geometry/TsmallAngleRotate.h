#pragma once

#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <vector>

namespace vortal {

/// Straightens a slightly skewed scan: turns it through a small angle (degrees, positive turns the content
/// clockwise, so a line tilted counter-clockwise comes out level) with bilinear interpolation, and keeps
/// the largest upright rectangle that lies wholly inside the turned image, less 2 pixels each way, so that
/// no corner needs filling. Output pixels whose source falls outside the input are white.
///
/// Output pixel (x, y) samples the input at
///     sx = (x - outW / 2) cos + (y - outH / 2) sin + W / 2,
///     sy = (y - outH / 2) cos - (x - outW / 2) sin + H / 2,
/// mixing the four pixels around (trunc sx, trunc sy) in doubles: top = (b - a) fx + a, bottom = (d - c) fx
/// + c, value = trunc((bottom - top) fy + top), clamped to 0..65535.
///
/// Only a band of input lines is held: as many as one output line spans plus an eighth, whatever the
/// image height; the band moves down by that eighth as the output needs lower lines. Lines the upstream
/// never delivers are white; the stage never asks for lines past the input's height.
///
/// Works on 16-bit working data of one or three samples at a final resolution of at most 1200 dpi and an
/// angle other than 0; otherwise it passes lines through.
class TsmallAngleRotate : public TransformSW
{
public:
    static constexpr double kMaxAngle = 25.0;
    static constexpr int32_t kMaxResolution = 1200;

    TsmallAngleRotate(CollaboratorHub* hub, int32_t imageId);
    ~TsmallAngleRotate() override;

    /// The angle in degrees, clamped to -25..25; NaN counts as 0.
    void setAngle(double degrees);
    double angle() const { return m_angle; }
    /// The angle this job applies, after `init`: the clamped angle, or 0 when the stage steps aside.
    double appliedAngle() const { return m_appliedAngle; }

    /// The band of the running job: its lines and the lines by which it moves.
    int32_t bandLines() const { return m_bandLines; }
    int32_t bandStep() const { return m_step; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    [[nodiscard]] Status loadBand();
    /// Moves the band down until it holds input line `lowest` (or reaches the input's end).
    [[nodiscard]] Status moveBandTo(int64_t lowest);
    /// Pulls input lines into ring slots first .. first + count - 1, whitening what never comes.
    [[nodiscard]] Status pullIntoSlots(int32_t first, int32_t count);
    /// One output line from the source positions of its pixels.
    void makeLine(uint16_t* out);

    double m_angle = 0.0;
    double m_appliedAngle = 0.0;
    bool m_colour = false;
    int32_t m_outLine = 0;
    int32_t m_outWidth = 0;
    int32_t m_outHeight = 0;
    double m_cos = 0.0;
    double m_sin = 0.0;
    double m_outCentreX = 0.0;
    double m_outCentreY = 0.0;
    double m_inCentreX = 0.0;
    double m_inCentreY = 0.0;
    /// The band: a ring of m_bandLines input lines; input line y lives in slot y % m_bandLines.
    TlineBuffer m_band;
    int32_t m_bandLines = 0;
    int32_t m_bandTop = 0;
    int32_t m_step = 0;
    bool m_bandLoaded = false;
    /// Lines pulled from upstream so far; the upstream ran dry.
    int32_t m_linesPulled = 0;
    bool m_upstreamDry = false;
    int32_t m_savedOutHeight = 0;
    /// Per output column: dx cos and dx sin; per pixel of a line: the source position.
    std::vector<double> m_columnCos;
    std::vector<double> m_columnSin;
    std::vector<double> m_sourceX;
    std::vector<double> m_sourceY;
    std::vector<const uint16_t*> m_rows;
};

} // namespace vortal
