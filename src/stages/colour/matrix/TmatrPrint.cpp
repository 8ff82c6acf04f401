/*
 * Keeps the print matrix, its crosstalk terms and the luminance weights in step with the device's
 * published values and derives the stage's working matrix from them. Each accepted record is
 * stored first and makeMatrix then rebuilds the result; a rejected one leaves both as they were.
 * The choice of matrix depends on m_channel.
 */
#include "stages/colour/matrix/TmatrPrint.h"

#include "core/base/MessageIds.h"
#include "stages/colour/matrix/DeviceMatrixValues.h"

namespace vortal {

namespace {

/// `kIMpipelineMode` of the document chains.
constexpr int32_t kDocumentMode = 1;

} // namespace

TmatrPrint::TmatrPrint(CollaboratorHub* hub, ImageId image) : TmatrixSW(hub, image)
{
    setName("TmatrPrint");
    // These values have to be in place before the subscriptions, which can deliver messages and so
    // run makeMatrix while the constructor is still at work.
    m_crossMatrix.setZero();
    const double luma[9] = {0.3, 0.59, 0.11, 0.3, 0.59, 0.11, 0.3, 0.59, 0.11};
    m_lumaMatrix.set(luma);
    // Each subscription to a value the device already publishes delivers it at once.
    for (int32_t id : {kIMprintMatrix, kIMprintMatrixCross, kIMprintMatrixBandCenter, kIMprintMatrixBandWidth,
                       kIMlumaWeights, kIMdensityCurveEnable, kIMpipelineMode})
        CoSubscribe(id);
}

TmatrPrint::~TmatrPrint() = default;

void TmatrPrint::CoReceiveMessage(int32_t id)
{
    switch (id) {
    case kIMprintMatrix:
        if (const std::optional<ColourMatrix> nine = ReadDeviceColourMatrix(*this, id)) {
            m_printMatrix.set(*nine);
            makeMatrix();
        }
        return;
    case kIMprintMatrixCross:
        if (const std::optional<CrosstalkTerms> terms = ReadDeviceCrosstalk(*this, id)) {
            setCrosstalk(m_crossMatrix, *terms);
            makeMatrix();
        }
        return;
    case kIMlumaWeights:
        if (const std::optional<ChannelTriple> w = ReadDeviceLumaWeights(*this)) {
            // Every row gets the same weights, so all three outputs are the same weighted sum, a
            // grey. With 0.3, 0.59 and 0.11, which add up to 1, a neutral pixel keeps its value.
            for (int16_t r = 0; r < Tmatrix3x3::kDim; ++r)
                for (int16_t c = 0; c < Tmatrix3x3::kDim; ++c)
                    m_lumaMatrix.setElement(r, c, (*w)[static_cast<size_t>(c)]);
            makeMatrix();
        }
        return;
    case kIMprintMatrixBandCenter:
        // The band is not part of the matrix, so storing it needs no rebuild.
        m_bandCenter = CoGetValue(id);
        return;
    case kIMprintMatrixBandWidth:
        m_bandWidth = CoGetValue(id);
        return;
    case kIMdensityCurveEnable:
        switchDarkRegion(m_darkRegion, kIMprintMatrixBandCenter, kIMprintMatrixBandWidth);
        return;
    case kIMpipelineMode:
        // Document mode switches the curve off; any other mode leaves the flag as it is.
        if (CoGetValue(kIMpipelineMode) == kDocumentMode)
            m_densityCurve = false;
        return;
    default:
        TmatrixSW::CoReceiveMessage(id);
        return;
    }
}

void TmatrPrint::makeMatrix()
{
    if (m_channel == 0) {
        applySaturationAfter(m_printMatrix);
        m_inHardware = false;
    } else if (m_channel == 1) {
        m_matrix = m_lumaMatrix;
        m_inHardware = false;
    } else {
        makeChannelMatrix();
    }
}

} // namespace vortal
