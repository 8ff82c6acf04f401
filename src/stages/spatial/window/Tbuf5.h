#pragma once

#include "pipeline/frame/TransformSW.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vortal {

/// Base of the stages that compute an output line from five neighbouring input lines (the vertical
/// scaler, smoothing, descreening, sharpening). It keeps a rolling window of five one-line buffers L0
/// (two lines above the centre) to L4 (two below) whose pointers rotate, hands the window to the stage's
/// row kernel and advances it by as many lines as the kernel asks (0, 1 or more).
///
/// The centre L2 is always the input line that the kernel's advances lead to: the first line stands in
/// for the lines above the image, the last line for those below it. Once the input is exhausted the window
/// goes on rotating, replicating the last line, without pulling. An upstream that runs dry before its map
/// height ends the image there: the lines received are the image, and the output lines whose centre line
/// arrived are delivered.
///
/// The constructor leaves the stage skipped: a derived stage that has work clears the flag.
class Tbuf5 : public TransformSW
{
public:
    static constexpr size_t kWindowLines = 5;

    explicit Tbuf5(CollaboratorHub* hub);
    ~Tbuf5() override;

    virtual void setOption(uint8_t option) { m_option = option; }

    int32_t outputLines() const { return m_outLines; }
    int32_t inputLines() const { return m_inLines; }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postInit() override;
    Status postterm() override;

    /// Writes one output line from the window and returns how many lines the window advances after it.
    virtual int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                               const uint16_t* l3, const uint16_t* l4) = 0;

    int16_t m_kernelStatus = 0;
    std::array<std::unique_ptr<TlineBuffer>, kWindowLines> m_window;
    int32_t m_outLines = 0;
    int32_t m_inLines = 0;
    int32_t m_advance = 0;
    int32_t m_endCount = 0;
    uint8_t m_option = 0;

private:
    /// Fills the window for the first output line: the first line in L0, L1 and L2, then lines 1 and 2.
    Status fillWindow();
    /// Rotates the window by one line and brings the next input line into L4 (or the last line again).
    Status advanceWindow();
    /// Pulls one line into L4; false when none came.
    Status pullInto(TlineBuffer& line, bool* came);
    void copyLine(const TlineBuffer& from, TlineBuffer& to) const;

    /// Index of the input line in L2.
    int32_t m_centre = 0;
    /// True once the input holds no further line (its map height reached, or it ran dry).
    bool m_inputDone = false;
};

} // namespace vortal
