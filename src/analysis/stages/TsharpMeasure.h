#pragma once

#include "analysis/stages/SharpnessMeter.h"
#include "pipeline/frame/TransformSW.h"

#include <array>
#include <cstdint>

namespace vortal {

/// A pass-through stage that measures how sharp an image is while its lines flow past and publishes the
/// result per resolution level (`kIMsharpnessEstimate`, keyed by the image: the address of its four
/// floats, levels 0..3, 1.0 until measured) for the adaptive sharpening. Two meters run side by side,
/// one on every pixel and one on every eighth; the coarse one stands in when the fine one finds too few
/// edges, and 0.00000001 when neither finds enough.
///
/// Works in the analysis passes (purposes 1 and 4) when the image's `kIMautoSharpen` is on, on 16-bit
/// working data of three samples or one, at least 35 x 35 pixels, at levels 0..3; otherwise it passes the
/// lines on and publishes nothing. A pass that ends before the last line publishes 0.1.
class TsharpMeasure : public TransformSW
{
public:
    static constexpr int32_t kMinSize = 35;
    static constexpr int32_t kLevels = 4;
    static constexpr float kNotMeasured = 0.1f;
    static constexpr float kNoEdges = 0.00000001f;

    TsharpMeasure(CollaboratorHub* hub, int32_t imageId);
    ~TsharpMeasure() override;

    Status configure(int32_t purpose) override;
    Status term() override;

    bool enabled() const { return m_enabled; }
    float sharpness() const { return m_sharpness; }
    const std::array<float, kLevels>& estimates() const { return m_estimates; }
    const SharpnessMeter& fineMeter() const { return m_fine; }
    const SharpnessMeter& coarseMeter() const { return m_coarse; }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postInit() override;

private:
    bool m_enabled = true;
    std::array<float, kLevels> m_estimates{1.0f, 1.0f, 1.0f, 1.0f};
    float m_sharpness = 1.0f;
    int32_t m_lineCount = 0;
    SharpnessMeter m_fine{1};
    SharpnessMeter m_coarse{8};
};

} // namespace vortal
