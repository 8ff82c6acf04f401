#pragma once

#include "core/base/ImageId.h"
#include "stages/colour/matrix/TmatrixMult.h"

#include <array>
#include <cstdint>

namespace vortal {

/// The matrix stage of the negative-film chains and the base of the slide and print matrix stages. From
/// the image's saturation and enhanced-colour settings it builds a saturation matrix (enhanced colour adds
/// 0.15; the factor is capped at 1.5), and by the image's channel selection (`kIMmatrixChannel`) the
/// stage's matrix becomes:
///   0 the saturation matrix (in the derived stages: the device's matrix, then the saturation),
///   1 luminance grey (every row 0.3, 0.59, 0.11), 2, 3, 4 red, green or blue into all three channels,
///   5 the identity; any other value keeps the matrix it had.
/// The settings are read at `configure`, for every purpose.
class TmatrixSW : public TmatrixMult
{
public:
    /// Saturation added by enhanced colour.
    static constexpr double kEnhancedBoost = 0.15;
    /// Largest saturation factor used.
    static constexpr double kSaturationCap = 1.5;

    TmatrixSW(CollaboratorHub* hub, ImageId image);
    ~TmatrixSW() override;

    /// `kIMresetSaturation`: the saturation becomes 1.0 (the matrix follows at the next `configure`).
    void CoReceiveMessage(int32_t id, uint32_t key) override;
    void CoReceiveMessage(int32_t id) override;
    Status configure(int32_t purpose) override;

    int32_t channel() const { return m_channel; }
    double saturation() const { return m_saturation; }
    const Tmatrix3x3& saturationMatrix() const { return m_saturationMatrix; }

protected:
    void makeMatrix() override;
    /// Channel selections 1 to 5 as described above; any other keeps the matrix. Clears the fold.
    void makeChannelMatrix();
    /// The dark-region switch of the density curve (`kIMdensityCurveEnable` changed): when its state
    /// changes, on turns the curve on and clears the band, off turns the curve off and restores the band
    /// from the stage's own band values.
    void switchDarkRegion(bool& darkRegion, int32_t bandCentreId, int32_t bandWidthId);
    /// `m_matrix` := the device's matrix followed by the saturation, limited to 1.98 as a whole. A device
    /// matrix so large that the product overflows is first brought to a peak of 1 (the limit scales the
    /// result as a whole anyway), so that the result stays finite.
    void applySaturationAfter(const Tmatrix3x3& device);
    /// The six off-diagonal elements of `matrix` from crosstalk terms in the order (0,1), (0,2), (1,0),
    /// (1,2), (2,0), (2,1); the diagonal is left alone.
    static void setCrosstalk(Tmatrix3x3& matrix, const std::array<double, 6>& terms);

    int32_t m_channel = 0;
    double m_saturation = 1.0;
    double m_saturationBoost = 0.0;
    Tmatrix3x3 m_saturationMatrix;
    bool m_enhancedColor = false;
};

} // namespace vortal
