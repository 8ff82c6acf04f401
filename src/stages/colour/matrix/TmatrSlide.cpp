/*
 * Keeps two device matrices with their crosstalk terms and turns the pair that fits the film into
 * the matrix the base class applies. Messages store incoming device values and, for matrices and
 * crosstalk, rebuild at once through makeMatrix; configure rebuilds too, once the image's settings
 * are read. The base class takes its fixed-point copy in preInit, so a rebuild reaches the pixels
 * with the next job.
 */
#include "stages/colour/matrix/TmatrSlide.h"

#include "core/base/MessageIds.h"
#include "stages/colour/matrix/DeviceMatrixValues.h"

namespace vortal {

TmatrSlide::TmatrSlide(CollaboratorHub* hub, ImageId image) : TmatrixSW(hub, image)
{
    setName("TmatrSlide");
    // Zero rather than identity: setCrosstalk writes only off-diagonal elements, so the diagonal
    // stays 0, and while no terms have arrived preInit finds six zeros and turns the crosstalk
    // off.
    m_slideCross.setZero();
    m_kodachromeCross.setZero();
    m_saturationMatrix.setIdentity();
    makeMatrix();
    // Each subscription to a value the device already publishes delivers it at once.
    for (int32_t id : {kIMslideMatrix, kIMkodachromeMatrix, kIMslideMatrixCross, kIMkodachromeMatrixCross,
                       kIMslideMatrixBandCenter, kIMslideMatrixBandWidth, kIMdensityCurveEnable})
        CoSubscribe(id);
}

TmatrSlide::~TmatrSlide() = default;

void TmatrSlide::CoReceiveMessage(int32_t id)
{
    switch (id) {
    case kIMslideMatrix:
    case kIMkodachromeMatrix: {
        const std::optional<ColourMatrix> nine = ReadDeviceColourMatrix(*this, id);
        if (!nine)
            return;
        Tmatrix3x3 matrix(*nine);
        // Normalised before storing, so a row of 2, 1, 1 is kept as 0.5, 0.25, 0.25 and later
        // rebuilds need not look at the density mode.
        if (CoGetValue(kIMhwDensityMode) != 0)
            matrix.normalizeRows();
        (id == kIMslideMatrix ? m_slideMatrix : m_kodachromeMatrix) = matrix;
        makeMatrix();
        return;
    }
    case kIMslideMatrixCross:
    case kIMkodachromeMatrixCross: {
        const std::optional<CrosstalkTerms> terms = ReadDeviceCrosstalk(*this, id);
        if (!terms)
            return;
        setCrosstalk(id == kIMslideMatrixCross ? m_slideCross : m_kodachromeCross, *terms);
        makeMatrix();
        return;
    }
    case kIMslideMatrixBandCenter:
        m_bandCenter = CoGetValue(id);
        return;
    case kIMslideMatrixBandWidth:
        m_bandWidth = CoGetValue(id);
        return;
    case kIMdensityCurveEnable:
        switchDarkRegion(m_darkRegion, kIMslideMatrixBandCenter, kIMslideMatrixBandWidth);
        return;
    default:
        TmatrixSW::CoReceiveMessage(id);
        return;
    }
}

Status TmatrSlide::configure(int32_t purpose)
{
    const Status status = TmatrixSW::configure(purpose);
    if (status == kErrNone) {
        m_kodachrome = imageValue(kIMkodachrome) != 0;
        makeMatrix();
    }
    return status;
}

void TmatrSlide::makeMatrix()
{
    if (m_channel != 0) {
        makeChannelMatrix();
        return;
    }
    const bool kodachrome = imageValue(kIMkodachrome) != 0;
    m_crossMatrix = kodachrome ? m_kodachromeCross : m_slideCross;
    applySaturationAfter(kodachrome ? m_kodachromeMatrix : m_slideMatrix);
    m_inHardware = false;
}

} // namespace vortal
