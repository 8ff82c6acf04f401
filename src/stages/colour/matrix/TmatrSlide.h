#pragma once

#include "stages/colour/matrix/TmatrixSW.h"

namespace vortal {

/// The colour-matrix stage of the transparency chains: a `TmatrixSW` whose channel 0 applies the
/// device's slide matrix (or, for Kodachrome film, its Kodachrome matrix) with its crosstalk terms, then
/// the saturation. It follows the device's values as they change: the two matrices (rows normalised to a
/// sum of 1 while the device works in density), their crosstalk, the slide band and the dark-region
/// switch of the density curve. A value that is missing or not finite is ignored; the previous one stays.
class TmatrSlide : public TmatrixSW
{
public:
    TmatrSlide(CollaboratorHub* hub, ImageId image);
    ~TmatrSlide() override;

    void CoReceiveMessage(int32_t id) override;
    using TmatrixSW::CoReceiveMessage;
    Status configure(int32_t purpose) override;

    const Tmatrix3x3& slideMatrix() const { return m_slideMatrix; }
    const Tmatrix3x3& kodachromeMatrix() const { return m_kodachromeMatrix; }
    bool darkRegion() const { return m_darkRegion; }

protected:
    void makeMatrix() override;

private:
    Tmatrix3x3 m_slideMatrix;
    Tmatrix3x3 m_slideCross;
    Tmatrix3x3 m_kodachromeMatrix;
    Tmatrix3x3 m_kodachromeCross;
    bool m_darkRegion = false;
    bool m_kodachrome = false;
};

} // namespace vortal
