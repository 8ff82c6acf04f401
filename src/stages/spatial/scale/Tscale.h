#pragma once

#include "core/base/IntPair.h"
#include "core/base/TpixelRect.h"
#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

class TscaleX;
class TscaleBCY;

/// The first of the three scaling stages of a chain (`Tscale`, then `TscaleBCY` and `TscaleBCX` in either
/// order). It decides the size of the scaled image from the request (a rectangle to fit into, a size, an
/// output resolution, or a size with a resolution), reduces the image by a power of two in each direction
/// with a box average, and tells the two interpolating scalers the width and height that remain.
///
/// The box average sums the box's lines sample by sample, shifts the sums right by log2 of the box
/// height, then sums the box's columns and shifts by log2 of its width (two floors). Columns past the
/// input's width and rows past its last line are its edge pixels, so a box output raised to the least
/// size, or rounded up to the exact target, never reads outside the image nor averages a part box.
///
/// Works on 16-bit working data of one or three samples a pixel; other layouts pass through, logged.
/// Replaces the framework's `init` and `getImage`; `term` is the framework's.
class Tscale : public TransformSW
{
public:
    /// The level of the input, as an out level.
    static constexpr int32_t kInputLevel = 4;
    /// Least size of a request and of the box output, pixels.
    static constexpr int32_t kMinPixels = 5;
    /// Least requested resolution, dots per inch.
    static constexpr int16_t kMinResolution = 12;

    Tscale(CollaboratorHub* hub, TscaleX* scaleX, TscaleBCY* scaleY);
    ~Tscale() override;

    void setFitRect(const TpixelRect& rect);
    void setSize(const IntPair& size);
    void setResolution(int16_t dpi);
    void setAllowEnlarge(bool allow) { m_allowEnlarge = allow; }
    void setBoxReduction(bool enabled) { m_boxEnabled = enabled; }
    void setOutputLevel(int32_t level) { m_outLevel = level; }

    /// Keeps the purpose and forgets the previous job's requests (also those of the two scalers).
    Status configure(int32_t purpose) override;
    Status init() override;

    int16_t boxX() const { return m_boxX; }
    int16_t boxY() const { return m_boxY; }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status preterm() override;
    Status postterm() override;

private:
    /// Steps 4 to 14 of the initialisation: sizes, scalers, box factors, out map, box buffer.
    Status decide();
    /// Makes one output line from the box rows in the box buffer (`rows` of them, the last one standing in
    /// for the rest of the box) into `out`.
    void boxLine(int32_t rows, uint16_t* out);
    /// Pulls the next box rows; *rows is what came (the last line again once the image is through).
    Status nextBox(int32_t* rows);

    TscaleX* m_scaleX;
    TscaleBCY* m_scaleY;
    int32_t m_purpose = 0;
    TpixelRect m_fitRect;
    bool m_haveFitRect = false;
    IntPair m_size;
    bool m_haveSize = false;
    int16_t m_resolution = 0;
    bool m_haveResolution = false;
    bool m_haveFourth = false; ///< a fourth request that nothing sets; shown in the log line
    bool m_allowEnlarge = false;
    bool m_boxEnabled = true;
    int16_t m_boxX = 1;
    int16_t m_boxY = 1;
    int16_t m_log2BoxX = 0;
    int16_t m_log2BoxY = 0;
    int32_t m_outLevel = kFullRes;
    std::unique_ptr<TlineBuffer> m_boxBuffer;
    std::vector<uint32_t> m_accumulator;
    int32_t m_linesOut = 0;
    int32_t m_linesIn = 0;
    bool m_inputDone = false;
    /// The image's last line, kept once it came, for the box rows below it.
    std::vector<uint16_t> m_lastLine;
};

} // namespace vortal
