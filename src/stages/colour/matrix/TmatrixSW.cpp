/*
 * Turns an image's saturation, enhanced-colour and channel settings into the matrix the base class
 * applies. configure reads them, builds the saturation matrix and only then calls the virtual
 * makeMatrix, so derived stages build theirs from fresh settings. The helpers are shared with
 * those stages: they combine device matrix and saturation, place crosstalk terms and switch
 * between density curve and band.
 */
#include "stages/colour/matrix/TmatrixSW.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vortal {

namespace {

/// Channel selections.
constexpr int32_t kChannelSaturation = 0;
constexpr int32_t kChannelLuminance = 1;
constexpr int32_t kChannelRed = 2;
constexpr int32_t kChannelBlue = 4;
constexpr int32_t kChannelIdentity = 5;

/// The fixed luminance weights of red, green and blue.
constexpr std::array<double, 3> kLumaWeights = {0.3, 0.59, 0.11};

/// Every row the same three weights.
void setRows(Tmatrix3x3& matrix, const std::array<double, 3>& row)
{
    // Equal rows give equal outputs, hence grey: with 0.3, 0.59, 0.11 the pixel (1000, 2000, 3000)
    // becomes 1810 in all three channels.
    for (int16_t r = 0; r < Tmatrix3x3::kDim; ++r)
        for (int16_t c = 0; c < Tmatrix3x3::kDim; ++c)
            matrix.setElement(r, c, row[static_cast<size_t>(c)]);
}

bool isFinite(const Tmatrix3x3& m)
{
    for (int16_t r = 0; r < Tmatrix3x3::kDim; ++r)
        for (int16_t c = 0; c < Tmatrix3x3::kDim; ++c)
            if (!std::isfinite(m.get(r, c)))
                return false;
    return true;
}

} // namespace

TmatrixSW::TmatrixSW(CollaboratorHub* hub, ImageId image) : TmatrixMult(hub)
{
    setName("TmatrixSW");
    setStageImage(image);
    CoSubscribeKeyedQuiet(kIMresetSaturation, image.key());
}

TmatrixSW::~TmatrixSW() = default;

void TmatrixSW::CoReceiveMessage(int32_t id, uint32_t)
{
    if (id == kIMresetSaturation)
        m_saturation = 1.0;
}

void TmatrixSW::CoReceiveMessage(int32_t id)
{
    if (id == kIMresetSaturation)
        m_saturation = 1.0;
}

Status TmatrixSW::configure(int32_t purpose)
{
    const Status base = TmatrixMult::configure(purpose);
    if (base != kErrNone)
        return LogError(base);
    m_channel = imageValue(kIMmatrixChannel);
    m_saturation = imageReal(kIMsaturation);
    m_enhancedColor = imageValue(kIMenhancedColor) != 0;
    m_saturationBoost = m_enhancedColor ? kEnhancedBoost : 0.0;
    // A saturation of 1.45 with enhanced colour gives 1.6 and is cut to 1.5; m_saturation itself
    // keeps the unboosted value.
    double s = m_saturation + m_saturationBoost;
    if (s > kSaturationCap)
        s = kSaturationCap;
    m_saturationMatrix.makeSaturation(s);
    makeMatrix();
    return kErrNone;
}

void TmatrixSW::makeMatrix()
{
    if (m_channel == kChannelSaturation) {
        applySaturationAfter(Tmatrix3x3());
        m_inHardware = false;
        return;
    }
    makeChannelMatrix();
}

void TmatrixSW::makeChannelMatrix()
{
    if (m_channel == kChannelLuminance) {
        setRows(m_matrix, kLumaWeights);
    } else if (m_channel >= kChannelRed && m_channel <= kChannelBlue) {
        std::array<double, 3> row{};
        // Channel 3 sets index 1, so the row is 0, 1, 0 and each output takes green.
        row[static_cast<size_t>(m_channel - kChannelRed)] = 1.0;
        setRows(m_matrix, row);
    } else if (m_channel == kChannelIdentity) {
        m_matrix.setIdentity();
    }
    m_inHardware = false;
}

void TmatrixSW::applySaturationAfter(const Tmatrix3x3& device)
{
    m_matrix = device;
    m_matrix.preMultiply(m_saturationMatrix);
    if (isFinite(m_matrix))
        return;
    double peak = 0.0;
    for (int16_t r = 0; r < Tmatrix3x3::kDim; ++r)
        for (int16_t c = 0; c < Tmatrix3x3::kDim; ++c)
            peak = std::max(peak, std::abs(device.get(r, c)));
    if (!(peak > 0.0 && std::isfinite(peak)))
        return;
    // The overflowed product is of no use, so the work starts again from the device matrix.
    // Dividing by the peak keeps the ratios: 1e308 and 5e307 become 1 and 0.5.
    for (int16_t r = 0; r < Tmatrix3x3::kDim; ++r)
        for (int16_t c = 0; c < Tmatrix3x3::kDim; ++c)
            m_matrix.setElement(r, c, device.get(r, c) / peak);
    m_matrix.preMultiply(m_saturationMatrix);
}

void TmatrixSW::setCrosstalk(Tmatrix3x3& matrix, const std::array<double, 6>& terms)
{
    // preInit reads the terms back through the same element table, so terms[2], placed at (1,0),
    // returns as cross term 2.
    for (size_t k = 0; k < terms.size(); ++k)
        matrix.setElement(kCrosstalkElements[k][0], kCrosstalkElements[k][1], terms[k]);
}

void TmatrixSW::switchDarkRegion(bool& darkRegion, int32_t bandCentreId, int32_t bandWidthId)
{
    // The switch is a state: any non-zero value is on, and a repeated value changes nothing.
    const bool on = CoGetValue(kIMdensityCurveEnable) != 0;
    if (on == darkRegion)
        return;
    darkRegion = on;
    if (on) {
        m_bandCenter = 0;
        m_bandWidth = 0;
    } else {
        m_bandCenter = CoGetValue(bandCentreId);
        m_bandWidth = CoGetValue(bandWidthId);
    }
    // Holds until the next configure, which reads the curve switch again for a render pass and
    // turns the curve off for the others.
    m_densityCurve = darkRegion;
    m_densityDirty = true;
}

} // namespace vortal
