#pragma once

#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vortal {

class TbufferBacked;
class TImageRecDest;

/// Lightens shadows by a multi-scale retinex in a logarithmic domain, in two passes chosen by the chain's
/// purpose:
/// - mask mode (purposes 4 and 5): the lines pass unchanged while the stage collects the logarithm of
///   each pixel's brightest channel over the whole image; at the end of a pass that saw every line it
///   estimates the lightness by comparisons at halving distances and stores the gain mask (how far each
///   pixel lies below its estimate, in log units) in the image record's retinex buffer at the image's
///   level. A cancelled or short pass stores nothing.
/// - apply mode (0, 1 and any other purpose but 3): reads the stored mask back strip by strip and adds
///   strength x mask to every channel in the log domain. Purpose 0 switches the stage off at init when the
///   record holds no usable mask; the others pass each strip unchanged with a log line.
/// - purpose 3: off.
///
/// Works on 16-bit working data of one or three samples a pixel. A mask of another size or format than
/// the image counts as missing, and the stored mask is never re-described by an apply pass. The mask pass
/// holds three whole planes of 16-bit values (the log plane and two estimates); it refuses to start
/// (kErrNoMemory) when they would exceed the engine's whole-image budget.
class Tretinex : public TransformSW
{
public:
    /// The start of every estimate: the log of 48000.
    static constexpr uint16_t kStartEstimate = 63695;
    /// The largest log ratio one comparison takes: two octaves.
    static constexpr int32_t kRatioLimit = 8192;
    /// Whole planes the mask pass holds at once.
    static constexpr int64_t kMaskPassPlanes = 3;

    Tretinex(CollaboratorHub* hub, int32_t imageId);
    ~Tretinex() override;

    Status configure(int32_t purpose) override;

    bool enabled() const { return m_enabled; }
    double strength() const { return m_strength; }
    bool maskMode() const { return m_purpose == 4 || m_purpose == 5; }
    /// Bytes the mask pass holds for an image of this size.
    static int64_t maskPassBytes(int64_t width, int64_t height);

    /// The lightness estimate of a log plane (width x height values), as the mask pass computes it: the
    /// estimate planes start at `kStartEstimate`; eight comparison passes per scale, the scale halving from
    /// width / 2. `cancelled` is polled before every pass; when it answers true the work stops with
    /// kErrCancelled. The result replaces `estimate`, which must hold width x height values.
    static Status lightness(const uint16_t* logPlane, int32_t width, int32_t height, uint16_t* estimate,
                            uint16_t* scratch, const std::function<bool()>& cancelled);

protected:
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    Status startMaskPass();
    Status startApplyPass();
    void accumulateLogMax(const TlineBuffer& buffer, int32_t lines);
    void applyMask(TlineBuffer& buffer, int32_t lines);
    Status finishMaskPass();
    void release();

    bool m_enabled = false;
    int32_t m_purpose = 0;
    double m_strength = 0.0;
    /// How the stage holds the retinex buffer for its job.
    enum class Hold : uint8_t
    {
        kNone,
        kReader, ///< an apply pass reads the mask
        kWriter, ///< a mask pass writes it
    };

    TImageRecDest* m_dest = nullptr;
    TbufferBacked* m_record = nullptr;
    Hold m_hold = Hold::kNone;
    /// The in map as 16-bit grey: the description of the planes and of the stored mask.
    TimageMap m_grey;
    /// Apply mode: the record holds no mask that fits the image.
    bool m_maskMissing = false;
    std::unique_ptr<uint16_t[]> m_logPlane;
    /// Apply mode: the mask lines of the current strip.
    std::vector<uint16_t> m_maskStrip;
};

} // namespace vortal
