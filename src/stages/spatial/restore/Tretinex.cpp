#include "stages/spatial/restore/Tretinex.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"
#include "stages/spatial/restore/RetinexTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace vortal {

namespace {

constexpr int32_t kPurposeOff = 3;
constexpr uint32_t kColourSamples = 3;

std::unique_ptr<uint16_t[]> newPlane(int64_t values)
{
    if (values <= 0 || static_cast<uint64_t>(values) > SIZE_MAX / sizeof(uint16_t))
        return nullptr;
    return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[static_cast<size_t>(values)]);
}

/// One row of a comparison: the pixels x0 .. x1 - 1 of the row and of its partner row.
// GCC vectorises the row with its full cost model only: the loop has no fixed trip count, which the default
// model at -O2 refuses. Clang vectorises it as it is.
#if defined(__GNUC__) && !defined(__clang__)
#define VORTAL_VECTORISE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define VORTAL_VECTORISE
#endif

VORTAL_VECTORISE void compareRow(const uint16_t* __restrict l, const uint16_t* __restrict o, const uint16_t* __restrict lq,
                const uint16_t* __restrict oq, uint16_t* __restrict n, int32_t x0, int32_t x1)
{
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t ratio = std::min(std::max(l[x] - lq[x], -Tretinex::kRatioLimit), Tretinex::kRatioLimit);
        const int32_t product = std::min(std::max(oq[x] + ratio, 0), 65535);
        n[x] = static_cast<uint16_t>((o[x] + product + 1) >> 1);
    }
}

/// N(p) := (O(p) + clamp(O(q) + clamp(L(p) - L(q))) + 1) / 2 for every pixel p whose partner q = p +
/// (dx, dy) lies inside the image. N must equal O outside that region; the caller sees to it.
void compareStep(const uint16_t* logPlane, const uint16_t* oldEst, uint16_t* newEst, int32_t width,
                 int32_t height, int32_t dx, int32_t dy)
{
    const int32_t y0 = dy > 0 ? 0 : -dy;
    const int32_t y1 = dy > 0 ? height - dy : height;
    const int32_t x0 = dx > 0 ? 0 : -dx;
    const int32_t x1 = dx > 0 ? width - dx : width;
    const ptrdiff_t shift = static_cast<ptrdiff_t>(dy) * width + dx;
    for (int32_t y = y0; y < y1; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        compareRow(logPlane + row, oldEst + row, logPlane + row + shift, oldEst + row + shift, newEst + row, x0, x1);
    }
}

/// Copies `from` into `to` where a step of (dx, dy) finds no partner: the rows or columns at the side the
/// shift points to.
void refreshBorder(const uint16_t* from, uint16_t* to, int32_t width, int32_t height, int32_t dx, int32_t dy)
{
    const size_t w = static_cast<size_t>(width);
    if (dy != 0) {
        const int32_t first = dy > 0 ? height - dy : 0;
        const int32_t count = std::abs(dy);
        std::memcpy(to + static_cast<size_t>(first) * w, from + static_cast<size_t>(first) * w,
                    static_cast<size_t>(count) * w * sizeof(uint16_t));
    }
    if (dx != 0) {
        const int32_t first = dx > 0 ? width - dx : 0;
        const size_t count = static_cast<size_t>(std::abs(dx));
        for (int32_t y = 0; y < height; ++y) {
            const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(first);
            std::memcpy(to + at, from + at, count * sizeof(uint16_t));
        }
    }
}

} // namespace

Tretinex::Tretinex(CollaboratorHub* hub, int32_t imageId) : TransformSW(hub)
{
    setName("Tretinex");
    setStageImage(ImageId(imageId));
    m_softwareWork = true;
    m_grey.setFamily(kFamilyWork16);
    m_grey.setFormat(kFmtGray16);
}

Tretinex::~Tretinex() = default;

int64_t Tretinex::maskPassBytes(int64_t width, int64_t height)
{
    return kMaskPassPlanes * std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0) *
           static_cast<int64_t>(sizeof(uint16_t));
}

Status Tretinex::configure(int32_t purpose)
{
    m_purpose = purpose;
    if (purpose == kPurposeOff) {
        m_enabled = false;
        return kErrNone;
    }
    m_enabled = imageValue(kIMretinex) != 0;
    const double strength = imageReal(kIMretinexStrength);
    // Strengths are fractions of the mask: outside 0..1 the table index could leave the table.
    m_strength = std::isfinite(strength) ? std::clamp(strength, 0.0, 1.0) : 0.0;
    return kErrNone;
}

Status Tretinex::lightness(const uint16_t* logPlane, int32_t width, int32_t height, uint16_t* estimate,
                           uint16_t* scratch, const std::function<bool()>& cancelled)
{
    const size_t values = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::fill_n(estimate, values, kStartEstimate);
    std::fill_n(scratch, values, kStartEstimate);
    // The old estimate and the new one swap after every step instead of copying the new one over the old:
    // only the pixels that the next step leaves alone need the current values copied over first.
    uint16_t* oldEst = estimate;
    uint16_t* newEst = scratch;
    for (int32_t s = width / 2; s > 0; s /= 2) {
        const std::pair<int32_t, int32_t> shifts[] = {{s, 0}, {0, s}, {-s, 0}, {0, -s},
                                                      {s, 0}, {0, s}, {-s, 0}, {0, -s}};
        for (const auto& [dx, dy] : shifts) {
            if (cancelled && cancelled())
                return kErrCancelled;
            if (std::abs(dx) >= width || std::abs(dy) >= height)
                continue; // no pixel has a partner: the step changes nothing
            refreshBorder(oldEst, newEst, width, height, dx, dy);
            compareStep(logPlane, oldEst, newEst, width, height, dx, dy);
            std::swap(oldEst, newEst);
        }
    }
    if (oldEst != estimate)
        std::memcpy(estimate, oldEst, values * sizeof(uint16_t));
    return kErrNone;
}

Status Tretinex::postInit()
{
    release();
    m_counter = 0;
    m_outMap = m_inMap;
    const uint32_t format = m_inMap.format();
    const uint32_t samples = m_inMap.samples();
    const auto level = static_cast<uint32_t>(m_inMap.level());
    m_skipTransform = !m_enabled || !isWork16(m_inMap) || format == kFmtLineArt1 || format == kFmtHalftone1 ||
                      level == static_cast<uint32_t>(kTempRes);
    if (!m_skipTransform && samples != 1 && samples != kColourSamples) {
        LogMessage(LogCategory::Pipelines, 1, "Tretinex: %u samples a pixel, passed unchanged", samples);
        m_skipTransform = true;
    }
    if (!m_skipTransform && m_purpose == 0 &&
        CoGetIndexedValue(kIMimageBufferValid, kRetinexBuffer, level, stageImage().key()) == 0)
        m_skipTransform = true;
    if (m_skipTransform)
        return kErrNone;

    m_grey = m_inMap;
    m_grey.setFamily(kFamilyWork16);
    m_grey.setFormat(kFmtGray16);
    m_dest = static_cast<TImageRecDest*>(
        CoGetIndexedPointer(kIMimageBuffer, kRetinexBuffer, static_cast<uint32_t>(m_grey.level()), stageImage().key()));
    if (m_dest == nullptr)
        return LogError(kErrNoMemory);
    m_record = m_dest->buffer();
    if (m_record == nullptr)
        return LogError(kErrNoMemory);
    // The buffer is held for the job, as a replay source holds it: a clear at a safe point waits for the
    // job's end (and discards a mask being written).
    if (maskMode()) {
        if (const Status held = m_dest->beginDirectWrite(); held != kErrNone)
            return held;
        m_hold = Hold::kWriter;
        return startMaskPass();
    }
    m_dest->beginDirectRead();
    m_hold = Hold::kReader;
    return startApplyPass();
}

Status Tretinex::startMaskPass()
{
    const int64_t bytes = maskPassBytes(m_grey.width(), m_grey.height());
    const int64_t budget = Hub() != nullptr ? Hub()->Services().wholeImageBudget : 0;
    if (bytes > budget) {
        LogMessage(LogCategory::Pipelines, 0, "Tretinex: the mask pass needs %lld bytes, the budget is %lld",
                   static_cast<long long>(bytes), static_cast<long long>(budget));
        return LogError(kErrNoMemory);
    }
    m_record->setMap(m_grey, TbufferBacked::kStoreAsIs);
    if (!m_record->hasMap())
        return LogError(kErrNoMemory);
    m_logPlane = newPlane(static_cast<int64_t>(m_grey.width()) * m_grey.height());
    if (!m_logPlane)
        return LogError(kErrNoMemory);
    return kErrNone;
}

Status Tretinex::startApplyPass()
{
    // The stored mask is read as it is: describing it anew would empty it.
    const TimageMap& stored = m_record->map();
    m_maskMissing = !m_record->hasMap() || stored.width() != m_inMap.width() ||
                    stored.height() != m_inMap.height() || stored.format() != kFmtGray16 ||
                    m_record->linesWritten() < m_inMap.height();
    if (m_maskMissing && m_purpose == 0) {
        m_skipTransform = true;
        return kErrNone;
    }
    if (!m_maskMissing) {
        const Status seek = m_record->seekLine(0);
        if (seek != kErrNone)
            return LogError(seek);
    }
    return kErrNone;
}

void Tretinex::accumulateLogMax(const TlineBuffer& buffer, int32_t lines)
{
    const RetinexTables& t = RetinexTables::get();
    const size_t width = static_cast<size_t>(m_inMap.width());
    const bool colour = m_inMap.samples() == kColourSamples;
    for (int32_t i = 0; i < lines; ++i) {
        const uint16_t* in = buffer.row16(i).data();
        uint16_t* out = m_logPlane.get() + static_cast<size_t>(m_counter + i) * width;
        if (colour) {
            for (size_t x = 0; x < width; ++x)
                out[x] = t.log[std::max({in[3 * x], in[3 * x + 1], in[3 * x + 2]})];
        } else {
            for (size_t x = 0; x < width; ++x)
                out[x] = t.log[in[x]];
        }
    }
}

void Tretinex::applyMask(TlineBuffer& buffer, int32_t lines)
{
    const RetinexTables& t = RetinexTables::get();
    const size_t width = static_cast<size_t>(m_inMap.width());
    const size_t samples = m_inMap.samples();
    const size_t maskLine = static_cast<size_t>(m_record->bytesPerLine()) / sizeof(uint16_t);
    for (int32_t i = 0; i < lines; ++i) {
        uint16_t* v = buffer.row16(i).data();
        const uint16_t* m = m_maskStrip.data() + static_cast<size_t>(i) * maskLine;
        for (size_t x = 0; x < width; ++x) {
            const auto gain = static_cast<int32_t>(m[x] * m_strength + 0.5);
            for (size_t c = 0; c < samples; ++c) {
                uint16_t& s = v[x * samples + c];
                s = t.antilog[static_cast<size_t>(std::min(t.log[s] + gain, 65535))];
            }
        }
    }
}

Status Tretinex::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return kErrNone;
    *lines = static_cast<int32_t>(std::clamp<int64_t>(m_outMap.height() - m_counter, 0, *lines));
    if (buffer->empty() && *lines > 0)
        return LogError(kErrNoMemory);
    if (maskMode()) {
        accumulateLogMax(*buffer, *lines);
        m_counter += *lines;
        return kErrNone;
    }
    if (*lines == 0)
        return kErrNone; // the end of the image: no strip to pass or to log
    const auto level = static_cast<uint32_t>(m_inMap.level());
    if (m_maskMissing || CoGetIndexedValue(kIMimageBufferValid, kRetinexBuffer, level, stageImage().key()) == 0) {
        LogMessage(LogCategory::Pipelines, 0, "TRetinex - Ignoring error: no kRetinexBuffer for id=%d res=%d pipe=%d",
                   static_cast<int32_t>(stageImage().key()), static_cast<int32_t>(level), m_purpose);
        return kErrNone;
    }
    if (!m_record->hasMap())
        return LogError(kErrNoMemory);
    Status status = kErrNone;
    if (*lines >= 1) {
        const size_t bytes = static_cast<size_t>(m_record->bytesPerLine()) * static_cast<size_t>(*lines);
        if (m_maskStrip.size() * sizeof(uint16_t) < bytes)
            m_maskStrip.resize((bytes + 1) / sizeof(uint16_t));
        status = m_record->readLines(std::span<uint8_t>(reinterpret_cast<uint8_t*>(m_maskStrip.data()), bytes), *lines);
    }
    if (status != kErrNone || *lines < 1) {
        m_counter += *lines;
        return status;
    }
    applyMask(*buffer, *lines);
    m_counter += *lines;
    return kErrNone;
}

Status Tretinex::finishMaskPass()
{
    const int32_t width = m_grey.width();
    const int32_t height = m_grey.height();
    const int64_t values = static_cast<int64_t>(width) * height;
    std::unique_ptr<uint16_t[]> estimate = newPlane(values);
    std::unique_ptr<uint16_t[]> scratch = newPlane(values);
    if (!estimate || !scratch)
        return LogError(kErrNoMemory);
    const Status lit = lightness(m_logPlane.get(), width, height, estimate.get(), scratch.get(),
                                 [this] { return isCancelled(); });
    if (lit != kErrNone)
        return lit;
    scratch.reset();

    // The mask goes to the record line by line: old estimate - log where positive.
    std::vector<uint16_t> row(static_cast<size_t>(width));
    Status status = kErrNone;
    for (int32_t y = 0; y < height && status == kErrNone; ++y) {
        const uint16_t* e = estimate.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
        const uint16_t* l = m_logPlane.get() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
            row[static_cast<size_t>(x)] = static_cast<uint16_t>(std::max(e[x] - l[x], 0));
        status = m_record->writeLines(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(row.data()), row.size() * sizeof(uint16_t)), 1);
    }
    const Status closed = m_record->close();
    if (status == kErrNone)
        status = closed;
    if (status != kErrNone)
        return status;
    m_hold = Hold::kNone;
    return m_dest->endDirectWrite(true);
}

Status Tretinex::postterm()
{
    Status status = kErrNone;
    if (!m_skipTransform && m_record != nullptr) {
        if (!maskMode())
            (void)m_record->close();
        else if (m_logPlane && m_counter >= m_grey.height() && m_grey.height() > 0)
            status = finishMaskPass();
        // A pass that did not see every line stores nothing.
    }
    release();
    m_counter = 0;
    return status;
}

void Tretinex::release()
{
    // A mask pass that did not store its mask leaves none; an apply pass lets go of its reading.
    if (m_dest != nullptr && m_hold == Hold::kWriter)
        (void)m_dest->endDirectWrite(false);
    else if (m_dest != nullptr && m_hold == Hold::kReader)
        m_dest->endDirectRead();
    m_hold = Hold::kNone;
    m_logPlane.reset();
    m_maskStrip.clear();
    m_maskStrip.shrink_to_fit();
    m_record = nullptr;
    m_dest = nullptr;
    m_maskMissing = false;
}

} // namespace vortal
