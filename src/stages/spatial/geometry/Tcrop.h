#pragma once

#include "core/base/TinchRect.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"

#include <cstdint>

namespace vortal {

/// Cuts a rectangle out of the image as the lines stream through: the lines above it are pulled and
/// dropped, each line of it keeps the rectangle's span, and what the rectangle covers outside the image is
/// white (0xFF bytes). The rectangle (`TinchRect`, hundredths of an inch about its centre) is placed at the
/// input's resolutions: its left and right at the x resolution, its top and bottom at the y resolution.
///
/// Output pixel p of output line o is input pixel (left + p, top + o): a rectangle that starts left of or
/// above the image keeps its positions, so its first pixels or lines are white; one that reaches past the
/// right edge or below the image is white there. 4-bit and 1-bit lines are cut bit by bit.
///
/// Input and crop must both be at least 5 x 5 pixels (else `kErrBadGeometry`), the resolutions at least 1
/// dpi. A stage without a crop request steps aside.
class Tcrop : public TransformSW
{
public:
    static constexpr int32_t kMinSide = 5;

    explicit Tcrop(CollaboratorHub* hub);
    ~Tcrop() override;

    void setCrop(bool crop) { m_crop = crop; }
    void setCropRect(const TinchRect& rect) { m_cropRect = rect; }
    bool crop() const { return m_crop; }
    const TinchRect& cropRect() const { return m_cropRect; }

    /// The pixel bounds of the running job (right and bottom exclusive).
    int32_t left() const { return m_left; }
    int32_t top() const { return m_top; }
    int32_t right() const { return m_right; }
    int32_t bottom() const { return m_bottom; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    /// Pulls and drops input lines until line `line` is next (or the input ends).
    [[nodiscard]] Status skipTo(int64_t line);
    void cutLine(const uint8_t* in, uint8_t* out, int64_t outBytes) const;

    bool m_crop = false;
    TinchRect m_cropRect;
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    int32_t m_cropWidth = 0;
    int32_t m_cropHeight = 0;
    /// Input lines pulled so far; output lines made.
    int64_t m_linesIn = 0;
    int64_t m_linesOut = 0;
    bool m_upstreamDry = false;
    TlineBuffer m_lineBuffer;
};

} // namespace vortal
