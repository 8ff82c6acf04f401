#pragma once

#include "pipeline/frame/TransformSW.h"
#include "stages/spatial/filter/NoiseEst.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vortal {

/// Sharpens 16-bit photographs by an amount and kernel size chosen per image from how sharp the image
/// already is: the sharpness estimate S of its resolution level (`kIMsharpnessEstimate`, published by
/// the measuring stage and copied at `configure`) and the user's sharpen level s (`kIMsharpenLevel`). A
/// soft image gets larger kernels and more gain, a sharp one smaller kernels.
///
/// Each sample is compared with the means of boxes around it in eight directions at two scales (squares
/// touching the centre at a corner, bars above, below, left and right); opposite boxes form pairs whose
/// differences are cored by thresholds that follow the local noise (`NoiseEst`), then gained, clipped and
/// limited against overshoot. Box means come from running-sum rows, so the cost does not grow with the
/// kernel. Rows beyond the image are mirrored (row r is line |r| above, 2H - 1 - r below).
///
/// Skipped when `kIMautoSharpen` is off, s is 0, the data is not 16-bit working data of three samples or
/// one, the image is under 35 x 35 pixels, or the estimate is the neutral 1.0 or was never computed
/// (0 or below, not a number, or a level outside 0..3). A set-up whose buffers cannot be had passes the
/// lines through. An upstream that ends early ends the image there: its last line is mirrored, and an
/// image that ends under 35 lines (or inside the first window) is passed through.
class Tautosharp : public TransformSW
{
public:
    static constexpr int32_t kMinSize = 35;
    static constexpr int32_t kLevels = 4;

    /// One row of the kernel table: the square and bar sizes of the inner set, then of the outer set.
    struct Kernels
    {
        int32_t a, b, c, d;
    };
    static constexpr std::array<Kernels, 5> kKernelTable{
        {{5, 7, 0, 3}, {7, 11, 3, 5}, {13, 19, 5, 7}, {25, 35, 7, 11}, {25, 35, 13, 19}}};

    /// What the set-up derives from S and s.
    struct Plan
    {
        int32_t k = 0;
        float gain = 0.0f;
        int32_t mode = 1;
        float th0 = 8192.0f;
        Kernels kernels{};
        int32_t windowLines = 5;
    };
    static Plan planFor(float sharpness, int32_t strength);

    Tautosharp(CollaboratorHub* hub, int32_t imageId);
    ~Tautosharp() override;

    Status configure(int32_t purpose) override;
    Status term() override;

    bool enabled() const { return m_enabled; }
    float sharpness() const { return m_sharpness; }
    const Plan& plan() const { return m_plan; }

protected:
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    /// Sizes the ring, the running sums and the estimator; false when they cannot be had.
    virtual bool allocateBuffers();

private:
    struct Gains
    {
        int32_t same, opposite;
    };

    Status setUp(TlineBuffer* buffer, int32_t wanted, int32_t* delivered);
    Status pullLine(int32_t line, bool* came);
    /// The input line of window row r (mirrored at the top and at the end of the image).
    int32_t lineOfRow(int32_t r) const;
    uint16_t* ringLine(int32_t line);
    /// The ring holds the window, and never fewer lines than the smallest image sharpened.
    int32_t ringLines() const { return std::max(m_plan.windowLines, kMinSize); }
    /// Row r enters the window: the noise estimator and the running sums take it.
    void enterRow(int32_t r);
    const double* sumRow(int32_t r) const;
    void makeLine(int32_t j, uint16_t* out);
    void release();

    bool m_enabled = true;
    int32_t m_strength = 0;
    Status m_status = kErrNone;
    std::optional<std::array<float, kLevels>> m_estimates;
    float m_sharpness = 0.1f;
    bool m_setupDone = false;
    bool m_skipLogged = false;
    float m_lambda = 1.5f;
    Plan m_plan;
    int32_t m_linesDone = 0;
    /// The image's height as far as known: the map's, or the lines that came when the upstream ran dry.
    int32_t m_height = 0;
    int32_t m_linesIn = 0;
    bool m_inputEnded = false;
    /// The image ended under 35 lines or inside the first window: the ring's lines pass as they came.
    bool m_passRing = false;
    std::unique_ptr<TlineBuffer> m_inBuffer;
    std::vector<std::vector<double>> m_sums;
    NoiseEst m_noise;
    Gains m_innerGains{};
    Gains m_outerGains{};
};

} // namespace vortal
