#include "core/base/TinchRect.h"

#include "core/base/Saturate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vortal {

namespace {

constexpr double kDefaultResolution = 300.0;
/// Dots per inch -> pixels per hundredth of an inch.
constexpr double kHundredthsPerInch = 100.0;
/// Resolution at which pixel bounds are whole hundredths of an inch.
constexpr double kHundredthsResolution = 100.0;
constexpr double kQuarterTurnDegrees = 90.0;
constexpr double kHalfQuarterDegrees = 45.0;
/// Below this |sin a tan a - cos a| the inverse rotation is taken as singular (the angle is +-45 degrees).
constexpr double kSingularDenominator = 1e-9;

/// Pixels per hundredth of an inch, 0 when the resolution is not a positive finite number.
double pixelsPerHundredth(double dpi)
{
    return (std::isfinite(dpi) && dpi > 0.0) ? dpi / kHundredthsPerInch : 0.0;
}

/// Folds an angle in degrees into [-45, 45] by quarter turns. The remainder is exact, so very large angles
/// fold as well as small ones. Non-finite angles give NaN.
double foldAngle(double degrees)
{
    double folded = std::fmod(degrees, kQuarterTurnDegrees);
    if (folded > kHalfQuarterDegrees)
        folded -= kQuarterTurnDegrees;
    else if (folded < -kHalfQuarterDegrees)
        folded += kQuarterTurnDegrees;
    return folded;
}

double toRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

} // namespace

TinchRect::TinchRect()
{
    setPixels(0, 0, 0, 0, kDefaultResolution);
}

TinchRect::TinchRect(int32_t left, int32_t top, int32_t right, int32_t bottom, double resolution)
{
    setPixels(left, top, right, bottom, resolution);
}

TinchRect::TinchRect(const TpixelRect& pixels, double resolution)
{
    setPixels(pixels.left, pixels.top, pixels.right, pixels.bottom, resolution);
}

TinchRect::TinchRect(const sRect& rect)
{
    setResolutionOnly(rect.resolution);
    setInches(toHundredths(rect.centerX), toHundredths(rect.centerY), toHundredths(rect.width),
              toHundredths(rect.height));
}

void TinchRect::setResolutionOnly(double dpi)
{
    m_resolution = dpi;
    m_k = pixelsPerHundredth(dpi);
}

double TinchRect::toHundredths(double pixels) const
{
    return m_k != 0.0 ? pixels / m_k : 0.0;
}

void TinchRect::setInches(double centerX, double centerY, double width, double height)
{
    m_centerX = centerX;
    m_centerY = centerY;
    m_width = width;
    m_height = height;
    updatePixels();
}

void TinchRect::setPixels(int32_t left, int32_t top, int32_t right, int32_t bottom, double resolution)
{
    setResolutionOnly(resolution);
    const auto sumX = static_cast<double>(int64_t{left} + right);
    const auto sumY = static_cast<double>(int64_t{top} + bottom);
    const auto diffX = static_cast<double>(int64_t{right} - left);
    const auto diffY = static_cast<double>(int64_t{bottom} - top);
    setInches(toHundredths(sumX / 2), toHundredths(sumY / 2), toHundredths(diffX), toHundredths(diffY));
}

sRect TinchRect::toSRect() const
{
    return sRect(m_centerX * m_k, m_centerY * m_k, m_width * m_k, m_height * m_k, m_resolution);
}

void TinchRect::setResolution(double dpi)
{
    setResolutionOnly(dpi);
    updatePixels();
}

void TinchRect::setWidthPixels(double pixels)
{
    m_width = toHundredths(pixels);
    updatePixels();
}

void TinchRect::setHeightPixels(double pixels)
{
    m_height = toHundredths(pixels);
    updatePixels();
}

void TinchRect::scaleBy(double f)
{
    setInches(m_centerX * f, m_centerY * f, m_width * f, m_height * f);
}

void TinchRect::grow(double fx, double fy)
{
    setInches(m_centerX, m_centerY, m_width * (2 * fx + 1), m_height * (2 * fy + 1));
}

void TinchRect::updatePixels()
{
    m_left = roundAddHalf<int32_t>((m_centerX - m_width / 2) * m_k);
    m_top = roundAddHalf<int32_t>((m_centerY - m_height / 2) * m_k);
    m_right = roundAddHalf<int32_t>((m_width / 2 + m_centerX) * m_k);
    m_bottom = roundAddHalf<int32_t>((m_height / 2 + m_centerY) * m_k);
    m_pixelWidth = saturateCast<int32_t>(int64_t{m_right} - m_left);
    m_pixelHeight = saturateCast<int32_t>(int64_t{m_bottom} - m_top);
}

namespace {

/// One axis of fitInside: edges in hundredths, bounds in whole hundredths. Returns whether it changed.
bool fitAxis(double& low, double& high, double size, double boundLow, double boundHigh, bool keepSize)
{
    bool changed = false;
    if (boundLow > low) {
        changed = true;
        low = boundLow;
        if (keepSize) {
            high = low + size;
            if (boundHigh < high)
                high = boundHigh;
        }
    }
    if (boundHigh < high) {
        changed = true;
        high = boundHigh;
        if (keepSize) {
            low = high - size;
            if (boundLow > low)
                low = boundLow;
        }
    }
    return changed;
}

} // namespace

bool TinchRect::fitInside(const TinchRect& bounds, bool keepSize)
{
    TinchRect whole = bounds;
    whole.setResolution(kHundredthsResolution);

    double left = m_centerX - m_width / 2;
    double right = m_centerX + m_width / 2;
    double top = m_centerY - m_height / 2;
    double bottom = m_centerY + m_height / 2;
    const bool xChanged = fitAxis(left, right, m_width, whole.left(), whole.right(), keepSize);
    bool yChanged = fitAxis(top, bottom, m_height, whole.top(), whole.bottom(), keepSize);

    double centerX = m_centerX;
    double centerY = m_centerY;
    double width = m_width;
    double height = m_height;
    if (xChanged) {
        width = right - left;
        centerX = (right + left) / 2;
    }
    if (yChanged) {
        height = bottom - top;
        centerY = (bottom + top) / 2;
    }
    if (width < 0 || height < 0) {
        constexpr double kFallbackFraction = 4.0;
        centerX = bounds.centerX();
        centerY = bounds.centerY();
        width = bounds.width() / kFallbackFraction;
        height = bounds.height() / kFallbackFraction;
        yChanged = true;
    }
    setInches(centerX, centerY, width, height);
    return xChanged || yChanged;
}

void TinchRect::rotatedBoundingBox(double degrees)
{
    if (degrees == 0.0 || !std::isfinite(degrees))
        return;
    const double a = toRadians(foldAngle(degrees));
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double hw = m_width / 2;
    const double hh = m_height / 2;
    const double width = 2 * std::max(std::fabs(hw * c + hh * s), std::fabs(-hw * c + hh * s));
    const double height = 2 * std::max(std::fabs(hh * c - hw * s), std::fabs(hh * c + hw * s));
    setInches(m_centerX, m_centerY, width, height);
}

void TinchRect::unrotateBounds(double degrees)
{
    if (degrees == 0.0 || !std::isfinite(degrees))
        return;
    const double a = toRadians(foldAngle(degrees));
    const double c = std::fabs(std::cos(a));
    const double s = std::fabs(std::sin(a));
    const double t = std::fabs(std::tan(a));
    const double denominator = s * t - c;
    double width = 0.0;
    double height = 0.0;
    if (std::fabs(denominator) < kSingularDenominator) {
        // Turned by 45 degrees every rectangle of the same width + height has the same square box, so the
        // size is not determined: take the largest square whose turned box fits inside the current size.
        width = height = std::min(m_width, m_height) / (c + s);
    } else {
        width = (t * m_height - m_width) / denominator;
        height = (m_height - width * s) / c;
    }
    // A box too far from square for the angle is made by no turned rectangle: the formula gives one
    // negative size and an other that, turned, overflows the box. Take instead the longest line whose
    // turned box fits: a line of length l turned by a spans l c x l s (along its own axis) and l s x l c.
    if (width < 0.0) {
        width = 0.0;
        height = std::max(0.0, std::min(m_width / s, m_height / c));
    } else if (height < 0.0) {
        height = 0.0;
        width = std::max(0.0, std::min(m_width / c, m_height / s));
    }
    setInches(m_centerX, m_centerY, width, height);
}

void TinchRect::remapQuarterTurn(int32_t turns, const TinchRect& page)
{
    if (turns == 0)
        return;
    TinchRect pageHere = page;
    pageHere.setResolution(m_resolution);
    if (m_top < pageHere.top() || m_bottom > pageHere.bottom() || m_left < pageHere.left() ||
        m_right > pageHere.right())
        return;

    const double pageW = page.width();
    const double pageH = page.height();
    switch (turns) {
    case 1:
    case -3:
        setInches(pageH - m_centerY, m_centerX, m_height, m_width);
        break;
    case 2:
    case -2:
        setInches(pageW - m_centerX, pageH - m_centerY, m_width, m_height);
        break;
    case 3:
    case -1:
        setInches(m_centerY, pageW - m_centerX, m_height, m_width);
        break;
    default:
        break;
    }
}

void TinchRect::mirrorInPage(const TinchRect& page)
{
    setInches(page.width() - m_centerX, m_centerY, m_width, m_height);
}

} // namespace vortal
