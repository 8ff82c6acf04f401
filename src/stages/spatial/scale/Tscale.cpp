/*
 * Plans the size of a scaled image and does the coarse part of the reduction by averaging boxes of
 * pixels whose sides are powers of two. A job runs configure, then the request setters, then init,
 * where decide turns the request into a target size, passes it to the two scalers and picks the
 * box factors. After that produceLines takes one box of input rows at a time from nextBox and
 * boxLine folds it into one output line through the 32-bit accumulator. m_linesIn and m_linesOut
 * keep the position in the image between calls. When no box is needed, the base class handles the
 * lines instead.
 */
#include "stages/spatial/scale/Tscale.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/CopyBytes.h"
#include "core/base/Log.h"
#include "core/base/ProfileScope.h"
#include "stages/spatial/scale/TscaleBCY.h"
#include "stages/spatial/scale/TscaleX.h"

#include <algorithm>
#include <optional>

namespace vortal {

namespace {

// With this purpose a size that comes with a resolution is taken as it stands, without keeping the
// input's aspect ratio.
constexpr int32_t kPurposeScan = 2;

/// The number of halvings that take v to 1 or below, and 2 to that power.
void powerOfTwoBelow(int32_t v, int16_t* factor, int16_t* log2)
{
    // The factor is the largest power of two not above v: 7 goes 7, 3, 1, which is two halvings
    // and a factor of 4. A v of 0 or 1 gives factor 1 and log2 0, so a target larger than the
    // input asks for no box.
    int16_t halvings = 0;
    for (int32_t n = v; n > 1; n /= 2)
        ++halvings;
    *log2 = halvings;
    *factor = static_cast<int16_t>(1 << halvings);
}

} // namespace

Tscale::Tscale(CollaboratorHub* hub, TscaleX* scaleX, TscaleBCY* scaleY)
    : TransformSW(hub), m_scaleX(scaleX), m_scaleY(scaleY)
{
    setName("Tscale");
}

Tscale::~Tscale() = default;

void Tscale::setFitRect(const TpixelRect& rect)
{
    m_fitRect = rect;
    m_haveFitRect = true;
}

void Tscale::setSize(const IntPair& size)
{
    m_size = size;
    m_haveSize = true;
}

void Tscale::setResolution(int16_t dpi)
{
    m_resolution = dpi;
    m_haveResolution = true;
}

// Has to run before the setters of a job, because it clears their flags. The enlarge and box
// reduction switches are not touched and carry over from job to job.
Status Tscale::configure(int32_t purpose)
{
    m_purpose = purpose;
    m_haveFitRect = false;
    m_haveSize = false;
    m_haveResolution = false;
    m_haveFourth = false;
    if (m_scaleX != nullptr)
        m_scaleX->resetRequest();
    if (m_scaleY != nullptr)
        m_scaleY->resetRequest();
    return kErrNone;
}

Status Tscale::init()
{
    m_linesOut = 0;
    m_linesIn = 0;
    m_inputDone = false;
    m_lastLine.clear();
    if (upstream() == nullptr)
        return LogError(kErrInvalid);
    // Optional because a stage without a hub has no profiler; when present, the scope lasts until
    // init returns, upstream's init included.
    std::optional<ProfileScope> profile;
    if (Hub() != nullptr)
        profile.emplace(Hub()->Services().profiler, getProfileSlot());
    m_linesHandled = 0;
    Status status = preInit();
    if (status == kErrNone)
        status = upstream()->init();
    if (status != kErrNone)
        return status;
    m_inMap = upstream()->getOutputMap();
    m_outMap = m_inMap;
    // The marker is replaced by the real level here and put back in postterm, so a level from
    // setOutputLevel holds for one job.
    if (m_outLevel == kInputLevel)
        m_outLevel = static_cast<int32_t>(m_inMap.level());
    m_outMap.setLevel(static_cast<uint32_t>(m_outLevel));

    status = decide();

    LogMessage(LogCategory::Pipelines, 3, "Init %c%-25s w %d   h %d   rx %d   ry %d %c%c%c%c",
               m_skipTransform ? ' ' : '*', getName().c_str(), m_outMap.width(), m_outMap.height(),
               static_cast<int>(m_outMap.xResolution()), static_cast<int>(m_outMap.yResolution()),
               m_haveFitRect ? 'B' : ' ', m_haveSize ? 'S' : ' ', m_haveResolution ? 'R' : ' ',
               m_haveFourth ? 'F' : ' ');
    return status;
}

Status Tscale::decide()
{
    // Passing lines through until the sizes are decided.
    m_skipTransform = true;
    // All requests are tested before returning, and a failure leaves the stage in pass-through
    // with neither scaler told a size.
    Status status = kErrNone;
    if (m_haveFitRect && (m_fitRect.width() < kMinPixels || m_fitRect.height() < kMinPixels))
        status = LogError(kErrBadGeometry);
    if (m_haveResolution && m_resolution < kMinResolution)
        status = LogError(kErrBadGeometry);
    if (m_haveSize && (m_size.first < kMinPixels || m_size.second < kMinPixels))
        status = LogError(kErrBadGeometry);
    const int32_t inWidth = m_inMap.width();
    const int32_t inHeight = m_inMap.height();
    const int32_t inResX = static_cast<int32_t>(m_inMap.xResolution());
    const int32_t inResY = static_cast<int32_t>(m_inMap.yResolution());
    // Every division by the input's resolution below needs one.
    if (m_haveResolution && (inResX < 1 || inResY < 1))
        status = LogError(kErrBadGeometry);
    if (status != kErrNone)
        return status;

    // The rectangle takes the height before the width, whereas m_size holds the width first; hence
    // the swapped second and first below.
    const TpixelRect input(0, 0, inHeight, inWidth);
    TpixelRect target = input;
    bool ratioMode = false;
    // The order of the cases is their precedence: a fit rectangle wins over everything, and a
    // resolution alone is used only when there is no size.
    if (m_haveFitRect) {
        target = input.fitAspect(m_fitRect);
    } else if (m_haveResolution && m_haveSize) {
        const TpixelRect size(0, 0, m_size.second, m_size.first);
        target = m_purpose == kPurposeScan ? size : input.fitAspect(size);
    } else if (m_haveResolution) {
        ratioMode = true;
        // Both sides are scaled by the x ratio, so for an input with unequal resolutions the
        // height is still wrong here and is corrected when the y scaler is told its size.
        target.scale(static_cast<double>(m_resolution) / inResX);
    } else if (m_haveSize) {
        target = input.fitAspect(TpixelRect(0, 0, m_size.second, m_size.first));
    } else {
        return LogError(kErrInvalid);
    }

    bool unchanged = false;
    // Both sides must reach the input's size for this to apply; a target larger in only one
    // direction is kept.
    if (!m_allowEnlarge && target.height() >= inHeight && target.width() >= inWidth) {
        unchanged = true;
        target = input;
    }
    if (target.width() <= 0 || target.height() <= 0)
        return LogError(kErrCancelled);

    if (m_outMap.hasSharpenScale()) {
        const double r = ratioMode ? static_cast<double>(m_resolution) / inResX
                                   : static_cast<double>(target.height()) / inHeight;
        m_outMap.setSharpenScale(m_outMap.sharpenScale() * r);
    }

    // Unequal input resolutions, or one differing from the request, lead to the checks below; the
    // sizes change only if x and y differ from each other.
    const bool nonSquare = m_haveResolution && (inResX != m_resolution || inResY != m_resolution);
    if (m_scaleX != nullptr) {
        m_scaleX->setOutputWidth(target.width());
        // In the ratio mode the target's width already has the requested resolution; only its height
        // was taken at the x resolution (below).
        if (nonSquare && !ratioMode && inResX < inResY) {
            // The product is formed in 64 bits, as a width times a resolution can exceed 32. With
            // 300 dpi across and 600 down, a target 1000 wide becomes 2000.
            const int32_t w = static_cast<int32_t>(static_cast<int64_t>(target.width()) * inResY / inResX);
            m_scaleX->setOutputWidth(w);
            LogMessage(LogCategory::Pipelines, 3, "Tscale not square - set BCX output width=%d", w);
        }
        if (m_haveResolution && !unchanged)
            m_scaleX->setResolution(m_resolution);
    }
    if (m_scaleY != nullptr) {
        m_scaleY->setOutputHeight(target.height());
        // The height is multiplied by inResX / inResY. In ratio mode, 300 dpi across and 600 down
        // with 300 requested keeps the width but halves the height, so both directions end at 300.
        if (nonSquare && (inResY < inResX || (ratioMode && inResX < inResY))) {
            const int32_t h = static_cast<int32_t>(static_cast<int64_t>(target.height()) * inResX / inResY);
            m_scaleY->setOutputHeight(h);
            LogMessage(LogCategory::Pipelines, 3, "Tscale not square - set BCY output height=%d", h);
        }
        if (m_haveResolution && !unchanged)
            m_scaleY->setResolution(m_resolution);
    }

    bool exact = false;
    int32_t q = 0;
    // Ratio mode uses one factor for both directions, taken from the x resolution: 600 to 200 dpi
    // gives q = 3 and a box of 2, leaving the rest to the scalers. Otherwise each direction gets
    // its own factor.
    if (ratioMode) {
        q = inResX / m_resolution;
        exact = inResX % m_resolution == 0;
        powerOfTwoBelow(q, &m_boxX, &m_log2BoxX);
        powerOfTwoBelow(q, &m_boxY, &m_log2BoxY);
    } else {
        powerOfTwoBelow(inWidth / target.width(), &m_boxX, &m_log2BoxX);
        powerOfTwoBelow(inHeight / target.height(), &m_boxY, &m_log2BoxY);
    }

    const uint32_t samples = m_inMap.samples();
    const bool layout = isWork16(m_inMap) && (samples == 1 || samples == 3);
    m_skipTransform = (m_boxX < 2 && m_boxY < 2) || !m_boxEnabled || !layout;
    if (!layout && m_boxEnabled && (m_boxX > 1 || m_boxY > 1))
        LogMessage(LogCategory::Pipelines, 3, "Tscale: format %u family %u passes without box reduction",
                   static_cast<unsigned>(m_inMap.format()), static_cast<unsigned>(m_inMap.family()));
    if (m_skipTransform)
        return kErrNone;

    // The box alone reaches the requested resolution, as with 600 to 150 dpi where q and the box
    // are both 4. The target size is then used directly, even where it exceeds the whole boxes in
    // the input; the edge pixels fill the difference.
    if (ratioMode && exact && q == m_boxX) {
        m_outMap.setXResolution(static_cast<uint32_t>(m_resolution));
        m_outMap.setYResolution(static_cast<uint32_t>(m_resolution));
        m_outMap.setWidth(target.width());
        m_outMap.setHeight(target.height());
    } else {
        m_outMap.setXResolution(m_outMap.xResolution() / static_cast<uint32_t>(m_boxX));
        m_outMap.setYResolution(m_outMap.yResolution() / static_cast<uint32_t>(m_boxY));
        m_outMap.setWidth(inWidth / m_boxX);
        m_outMap.setHeight(inHeight / m_boxY);
    }
    // Raising a side to the least size makes the boxes reach past the image. An input 18 pixels
    // wide with a box of 4 has four whole boxes but yields five outputs, covering 20 columns.
    if (m_outMap.width() < kMinPixels) {
        m_outMap.setWidth(kMinPixels);
        m_outMap.setHeight(inHeight / m_boxY);
    } else if (m_outMap.height() < kMinPixels) {
        m_outMap.setWidth(inWidth / m_boxX);
        m_outMap.setHeight(kMinPixels);
    }
    if (!m_boxBuffer)
        m_boxBuffer = std::make_unique<TlineBuffer>(&m_inMap);
    // Holds the rows of one box, so its height follows the box factor of this job.
    if (!m_boxBuffer->resize(m_boxY))
        return LogError(kErrNoMemory);
    return kErrNone;
}

Status Tscale::preterm()
{
    // An empty accumulator makes the next job allocate it for its own width, and an empty
    // m_lastLine keeps this image's last line out of the next one.
    m_boxBuffer.reset();
    m_accumulator = {};
    m_lastLine = {};
    return kErrNone;
}

Status Tscale::postterm()
{
    // The lines delivered, also when the input ended early.
    if (!m_skipTransform)
        m_outMap.setHeight(m_linesOut);
    m_outLevel = kInputLevel;
    return kErrNone;
}

Status Tscale::nextBox(int32_t* rows)
{
    *rows = 0;
    const int32_t remaining = m_inMap.height() - m_linesIn;
    if (remaining <= 0) {
        // Below the image: its last line again.
        if (m_lastLine.empty())
            return kErrNone;
        // One row is enough: boxLine counts it for the whole box, so the output repeats the
        // averaged last line.
        CopyBytes(m_lastLine.data(), m_boxBuffer->row16(0).data(), m_lastLine.size() * sizeof(uint16_t));
        *rows = 1;
        return kErrNone;
    }
    if (m_inputDone)
        return kErrNone;
    // The last box may be partial. With 18 lines and a box of 4, the fifth box asks for 2 rows.
    const int32_t wanted = std::min<int32_t>(m_boxY, remaining);
    int32_t got = 0;
    const Status status = pullUpstream(wanted, *m_boxBuffer, 0, &got);
    if (status != kErrNone)
        return status;
    m_linesIn += got;
    if (got < wanted)
        m_inputDone = true; // ran dry: the lines received are the image
    // Kept only when the full height has arrived. After an early end nextBox returns zero rows
    // instead, and the output stops short.
    if (got > 0 && m_linesIn >= m_inMap.height()) {
        const std::span<const uint16_t> last = m_boxBuffer->row16(got - 1);
        m_lastLine.assign(last.begin(), last.end());
    }
    *rows = got;
    return kErrNone;
}

void Tscale::boxLine(int32_t rows, uint16_t* out)
{
    const size_t samples = m_inMap.samples();
    const size_t inSamples = static_cast<size_t>(m_inMap.width()) * samples;
    uint32_t* acc = m_accumulator.data();
    const uint16_t* first = m_boxBuffer->row16(0).data();
    const int32_t shiftY = m_log2BoxY;
    // Needs both rows present; a single row in a box of 2 takes the general path, which weights it
    // twice.
    if (rows == 2 && m_boxY == 2) {
        // The usual preview box: both rows summed and shifted in one pass over the line.
        const uint16_t* second = m_boxBuffer->row16(1).data();
        for (size_t i = 0; i < inSamples; ++i)
            acc[i] = (uint32_t{first[i]} + second[i]) >> shiftY;
    } else {
        for (size_t i = 0; i < inSamples; ++i)
            acc[i] = first[i];
        // The sums cannot overflow: 32 bits hold 65536 rows of the largest 16-bit value, more than
        // a 16-bit box factor can ask for.
        for (int32_t r = 1; r < rows; ++r) {
            const uint16_t* line = m_boxBuffer->row16(r).data();
            for (size_t i = 0; i < inSamples; ++i)
                acc[i] += line[i];
        }
        // Rows of the box below the image's last line are that line.
        const int32_t missing = m_boxY - rows;
        if (missing > 0) {
            const uint16_t* last = m_boxBuffer->row16(rows - 1).data();
            for (size_t i = 0; i < inSamples; ++i)
                acc[i] += static_cast<uint32_t>(last[i]) * static_cast<uint32_t>(missing);
        }
        // Shifting before the columns are summed rounds down twice. Columns 1, 2 and 2, 3 in a 2 x
        // 2 box give 1 and 2, then 3 >> 1 = 1, although the exact mean is 2.
        for (size_t i = 0; i < inSamples; ++i)
            acc[i] >>= shiftY;
    }
    // Columns past the input's width are its last pixel.
    for (size_t i = inSamples; i < m_accumulator.size(); ++i)
        acc[i] = acc[i - samples];

    // Input columns beyond the last whole output box are ignored: 1001 columns with a box of 4 and
    // 250 outputs leave one unused.
    const int32_t outWidth = m_outMap.width();
    const size_t boxX = static_cast<size_t>(m_boxX);
    const int32_t shiftX = m_log2BoxX;
    if (samples == 3) {
        for (int32_t x = 0; x < outWidth; ++x) {
            const uint32_t* p = acc + static_cast<size_t>(x) * boxX * 3;
            uint32_t r = 0, g = 0, b = 0;
            for (size_t j = 0; j < boxX; ++j, p += 3) {
                r += p[0];
                g += p[1];
                b += p[2];
            }
            out[3 * x] = static_cast<uint16_t>(r >> shiftX);
            out[3 * x + 1] = static_cast<uint16_t>(g >> shiftX);
            out[3 * x + 2] = static_cast<uint16_t>(b >> shiftX);
        }
    } else {
        for (int32_t x = 0; x < outWidth; ++x) {
            const uint32_t* p = acc + static_cast<size_t>(x) * boxX;
            uint32_t v = 0;
            for (size_t j = 0; j < boxX; ++j)
                v += p[j];
            out[x] = static_cast<uint16_t>(v >> shiftX);
        }
    }
}

Status Tscale::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    // Allocated on the first call of a job. Its length covers the wider of the input line and the
    // output boxes, and boxLine pads up to that length.
    if (m_accumulator.empty()) {
        const size_t samples = m_inMap.samples();
        const size_t columns = std::max<size_t>(static_cast<size_t>(m_inMap.width()),
                                                static_cast<size_t>(m_outMap.width()) * m_boxX);
        try {
            m_accumulator.assign(columns * samples, 0);
        } catch (const std::bad_alloc&) {
            return LogError(kErrNoMemory);
        }
    }
    // Bounded by the request, by the room in the buffer and by the output lines still due, so the
    // call after the last line makes none.
    const int32_t wanted = std::min({*lines, buffer->lines(), m_outMap.height() - m_linesOut});
    Status status = kErrNone;
    int32_t made = 0;
    // Zero rows without an error means that the input ended early; the lines made so far are still
    // delivered.
    while (made < wanted) {
        int32_t rows = 0;
        status = nextBox(&rows);
        if (status != kErrNone || rows == 0)
            break;
        boxLine(rows, buffer->row16(made).data());
        ++made;
    }
    *lines = made;
    m_linesOut += made;
    // Reads the input to its end once the output is complete. With 23 lines and a box of 4, five
    // boxes use 20 lines and the other 3 are pulled into the box buffer and discarded. Setting
    // m_inputDone keeps this from running twice.
    if (status == kErrNone && m_linesOut >= m_outMap.height() && !m_inputDone) {
        // Lines below the last box row are dropped.
        while (m_linesIn < m_inMap.height()) {
            const int32_t chunk = std::min(m_boxBuffer->lines(), m_inMap.height() - m_linesIn);
            int32_t got = 0;
            status = pullUpstream(chunk, *m_boxBuffer, 0, &got);
            if (status != kErrNone || got == 0)
                break;
            m_linesIn += got;
        }
        m_inputDone = true;
    }
    return status;
}

} // namespace vortal
