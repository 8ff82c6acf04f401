#pragma once

#include "core/base/TpixelRect.h"
#include "core/base/sRect.h"

#include <cstdint>

namespace vortal {

/// A rectangle kept in hundredths of an inch about its centre, with its pixel bounds at a resolution.
///
/// The state is the centre, the size (hundredths of an inch) and the resolution (dots per inch); the pixel
/// bounds are derived from it by updatePixels after every change. A resolution that is not a positive
/// finite number has no pixels per hundredth: conversions from pixels then give 0 hundredths, and the pixel
/// bounds are 0, so nothing divides by zero.
class TinchRect
{
public:
    /// An empty rectangle at 300 dpi.
    TinchRect();
    TinchRect(int32_t left, int32_t top, int32_t right, int32_t bottom, double resolution);
    TinchRect(const TpixelRect& pixels, double resolution);
    explicit TinchRect(const sRect& rect);

    /// Sets the rectangle from pixel bounds at a resolution. Sums and differences of the edges are exact
    /// integers; the halving and the division by pixels per hundredth are in doubles.
    void setPixels(int32_t left, int32_t top, int32_t right, int32_t bottom, double resolution);
    /// The interface form: centre and size in pixels at the resolution.
    sRect toSRect() const;

    /// Changes the resolution; the physical rectangle stays and the pixel bounds follow.
    void setResolution(double dpi);
    void setWidthPixels(double pixels);
    void setHeightPixels(double pixels);

    /// The physical values in pixels at the resolution, unrounded.
    double widthPixels() const { return m_width * m_k; }
    double heightPixels() const { return m_height * m_k; }
    double centerXPixels() const { return m_centerX * m_k; }
    double centerYPixels() const { return m_centerY * m_k; }

    /// Multiplies centre and size by f; the resolution stays.
    void scaleBy(double f);
    /// Adds a margin of fx of the width on each side (and fy of the height); the centre stays.
    void grow(double fx, double fy);
    /// Moves (keepSize) or clips the rectangle into bounds, which are taken in whole hundredths of an inch.
    /// A rectangle wholly outside the bounds becomes a quarter-size rectangle at the bounds' centre.
    /// Returns whether it changed.
    bool fitInside(const TinchRect& bounds, bool keepSize);
    /// Makes the size the bounding box of the rectangle turned by the angle (degrees), folded into
    /// [-45, 45] by quarter turns; width and height are not swapped by the folding. 0 does nothing.
    void rotatedBoundingBox(double degrees);
    /// The inverse of rotatedBoundingBox: the size of the rectangle whose bounding box, turned by the
    /// angle, is the current size. No finite answer exists at +-45 degrees; there the result is the
    /// largest square whose turned box fits the current size. A box too far from square for the angle,
    /// which no turned rectangle makes, gives the longest line (one size 0) whose turned box fits it.
    void unrotateBounds(double degrees);
    /// Maps the rectangle into page after the page is turned by quarter turns (positive clockwise with y
    /// downward, -3..3). Nothing happens for 0 or when the rectangle does not lie within the page.
    void remapQuarterTurn(int32_t turns, const TinchRect& page);
    /// Mirrors the centre horizontally within page (taken to start at 0).
    void mirrorInPage(const TinchRect& page);

    /// Re-derives the pixel bounds: each edge is trunc(edge in hundredths x k + 0.5), on its own.
    void updatePixels();

    int32_t top() const { return m_top; }
    int32_t left() const { return m_left; }
    int32_t bottom() const { return m_bottom; }
    int32_t right() const { return m_right; }
    int32_t pixelWidth() const { return m_pixelWidth; }
    int32_t pixelHeight() const { return m_pixelHeight; }
    TpixelRect pixelRect() const { return TpixelRect(m_top, m_left, m_bottom, m_right); }

    double resolution() const { return m_resolution; }
    /// Pixels per hundredth of an inch (resolution / 100, or 0 for an unusable resolution).
    double k() const { return m_k; }
    double centerX() const { return m_centerX; }
    double centerY() const { return m_centerY; }
    double width() const { return m_width; }
    double height() const { return m_height; }

private:
    /// Sets the physical state (hundredths of an inch) and re-derives the pixels.
    void setInches(double centerX, double centerY, double width, double height);
    void setResolutionOnly(double dpi);
    /// pixels / k, or 0 when there are no pixels per hundredth.
    double toHundredths(double pixels) const;

    int32_t m_top = 0;
    int32_t m_left = 0;
    int32_t m_bottom = 0;
    int32_t m_right = 0;
    int32_t m_pixelWidth = 0;
    int32_t m_pixelHeight = 0;
    double m_resolution = 0.0;
    double m_k = 0.0;
    double m_centerX = 0.0;
    double m_centerY = 0.0;
    double m_width = 0.0;
    double m_height = 0.0;
};

} // namespace vortal
