#pragma once

#include "stages/colour/matrix/TmatrixSW.h"

namespace vortal {

/// The colour-matrix stage of the print and document chains: a `TmatrixSW` whose channel 0 applies the
/// device's print matrix (never normalised), then the saturation, with the device's print crosstalk
/// terms; channel 1 takes the device's luminance weights instead of the fixed ones. It follows the
/// device's values as they change (matrix, crosstalk, print band, luminance weights, the dark-region
/// switch) and turns the density curve off in document mode until the next `configure`. A value that is
/// missing or not finite is ignored; the previous one stays.
class TmatrPrint : public TmatrixSW
{
public:
    TmatrPrint(CollaboratorHub* hub, ImageId image);
    ~TmatrPrint() override;

    void CoReceiveMessage(int32_t id) override;
    using TmatrixSW::CoReceiveMessage;

    const Tmatrix3x3& printMatrix() const { return m_printMatrix; }
    const Tmatrix3x3& lumaMatrix() const { return m_lumaMatrix; }
    bool darkRegion() const { return m_darkRegion; }

protected:
    void makeMatrix() override;

private:
    Tmatrix3x3 m_printMatrix;
    Tmatrix3x3 m_lumaMatrix;
    bool m_darkRegion = false;
};

} // namespace vortal
