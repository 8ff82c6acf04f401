#pragma once

#include "stages/spatial/filter/Tsharp.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

class Ttonemap;

/// Sharpens 16-bit images by passing each sample's Laplacian through a response table built per image
/// from a sharpening amount in percent that the device publishes per sharpen level
/// (`kIMsharpMapAmount0` .. `kIMsharpMapAmount4`); a negative amount softens instead. The strength is
/// (|amount| / 100)^1.5 (a negative amount: -0.5 times that), scaled by the square root of the in map's
/// sharpen scale when the map carries one (a negative or non-finite scale leaves it unscaled); the change
/// for a Laplacian d is min(trunc(d x |strength|), 16384) with the sign of d (for d < 0 the entry of
/// -d - 1) and of the strength. With `kIMsharpMapFlag` set, images of type 0 are not sharpened.
///
/// An amount 0 skips the stage; so do images under 5 x 5 pixels and data that is not 16-bit working data
/// of one or three samples.
class TsharpMap : public Tsharp
{
public:
    static constexpr int32_t kMaxChange = 16384;
    static constexpr int32_t kLaplacianReach = 65535;

    TsharpMap(CollaboratorHub* hub, int32_t imageId);
    ~TsharpMap() override;

    /// The strength of the last `postInit`.
    double strength() const { return m_strength; }
    /// The change for a Laplacian d (-65536 .. 65535) at index d + 65536; empty outside a job.
    const std::vector<int32_t>& deltaTable() const { return m_deltaTable; }

    /// The strength for an amount, with the map's sharpen scale when `scaled`.
    static double strengthFor(int32_t amount, bool scaled, double sharpenScale);

protected:
    Status postInit() override;
    Status postterm() override;
    // Every kernel mode runs the table: one grey kernel and one colour kernel.
    int16_t sharpGrey1(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                       const uint16_t* l4) override;
    int16_t sharpGrey4(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                       const uint16_t* l4) override;
    int16_t sharpGrey2(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                       const uint16_t* l4) override;
    int16_t sharpGrey3(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                       const uint16_t* l4) override;
    int16_t sharpRgb1(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                      const uint16_t* l4) override;
    int16_t sharpRgb4(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                      const uint16_t* l4) override;
    int16_t sharpRgb2(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                      const uint16_t* l4) override;
    int16_t sharpRgb3(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                      const uint16_t* l4) override;

private:
    int16_t mapLine(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, uint32_t samples);

    std::unique_ptr<Ttonemap> m_responseMap;
    std::vector<int32_t> m_deltaTable;
    double m_strength = 0.0;
};

/// One line of the table-driven sharpening: out = c + delta[65536 + clamp(lap, -65535, 65535)], clamped.
void sharpMapRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                 uint32_t samples, const int32_t* deltaTable);

} // namespace vortal
