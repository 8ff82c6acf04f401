#include "stages/spatial/geometry/Trotate90.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ProcessTempFolder.h"
#include "pipeline/frame/PixelProbe.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace vortal {

namespace {

constexpr int16_t kQuarter = 90;
constexpr int16_t kHalf = 180;
constexpr int16_t kThreeQuarters = 270;
constexpr int32_t kTurns = 4;
constexpr int32_t kMinSide = 3;
constexpr int32_t kDocumentPipelineMode = 1;
constexpr int kDetailLevel = 3;
/// One tile of the turn: input rows (pixels of an output line) by output lines (pixels of an input row).
/// Each output line of a tile is written in one run, from its input column read down (or up) the rows;
/// the tile's cache lines of those rows, 512 x 16 pixels of 6 bytes, stay within the second-level cache
/// from one output line to the next.
constexpr int64_t kRowTile = 512;
constexpr int64_t kLineTile = 16;

/// Where one block of input rows goes in the output of a quarter turn.
struct TurnBlock
{
    const uint16_t* in = nullptr; ///< first sample of input row `yFirst`
    int64_t inStride = 0;         ///< samples from one input row to the next
    int64_t yFirst = 0;
    int64_t yCount = 0;
    uint16_t* out = nullptr;      ///< first sample of output line `jFirst`
    int64_t outStride = 0;
    int64_t jFirst = 0;
    int64_t jCount = 0;
    int64_t width = 0;            ///< input width W
    int64_t height = 0;           ///< input height H
    bool clockwise = true;        ///< 90 (else 270)
};

/// Output lines jFirst .. jFirst + jCount - 1, at the pixels that input rows yFirst .. yFirst + yCount - 1
/// give them: 90 takes input pixel (x = j, y) to output pixel i = H - 1 - y of line j; 270 takes input
/// pixel (x = W - 1 - j, y) to pixel i = y. Worked in tiles; within one, each output line's pixels are
/// written in increasing order, walking its input column up the rows at 90 and down them at 270.
template <int64_t Spp>
void turnRows(const TurnBlock& b)
{
    const int64_t step = b.clockwise ? -b.inStride : b.inStride;
    for (int64_t y0 = 0; y0 < b.yCount; y0 += kRowTile) {
        const int64_t y1 = std::min(y0 + kRowTile, b.yCount);
        const int64_t rows = y1 - y0;
        // The tile's first row walked and the output pixel it gives.
        const int64_t yStart = b.clockwise ? y1 - 1 : y0;
        const int64_t iStart = b.clockwise ? b.height - b.yFirst - y1 : b.yFirst + y0;
        for (int64_t j0 = 0; j0 < b.jCount; j0 += kLineTile) {
            const int64_t j1 = std::min(j0 + kLineTile, b.jCount);
            for (int64_t j = j0; j < j1; ++j) {
                const int64_t x = b.clockwise ? b.jFirst + j : b.width - 1 - (b.jFirst + j);
                const uint16_t* column = b.in + yStart * b.inStride + x * Spp;
                uint16_t* to = b.out + j * b.outStride + iStart * Spp;
                for (int64_t k = 0; k < rows; ++k, to += Spp) {
                    const uint16_t* from = column + k * step;
                    for (int64_t c = 0; c < Spp; ++c)
                        to[c] = from[c];
                }
            }
        }
    }
}

void turnRows(const TurnBlock& block, uint32_t samples)
{
    if (samples == 3)
        turnRows<3>(block);
    else
        turnRows<1>(block);
}

/// Pixel i of `to` := pixel width - 1 - i of `from` (the two must not overlap).
template <int64_t Spp>
void reversedLine(const uint16_t* from, uint16_t* to, int64_t width)
{
    const uint16_t* p = from + (width - 1) * Spp;
    for (int64_t i = 0; i < width; ++i, p -= Spp, to += Spp)
        for (int64_t c = 0; c < Spp; ++c)
            to[c] = p[c];
}

void reversedLine(const uint16_t* from, uint16_t* to, int64_t width, uint32_t samples)
{
    if (samples == 3)
        reversedLine<3>(from, to, width);
    else
        reversedLine<1>(from, to, width);
}

/// The pixels of a line in reverse order, in place.
void reverseInPlace(uint16_t* line, int64_t width, uint32_t samples)
{
    for (int64_t i = 0, k = width - 1; i < k; ++i, --k)
        for (uint32_t c = 0; c < samples; ++c)
            std::swap(line[i * samples + c], line[k * samples + c]);
}

int64_t linesOf(int64_t bytes, int64_t bytesPerLine, int64_t most)
{
    const int64_t lines = bytesPerLine > 0 ? bytes / bytesPerLine : most;
    return std::clamp<int64_t>(lines, 1, std::max<int64_t>(most, 1));
}

} // namespace

Trotate90::Trotate90(CollaboratorHub* hub, int32_t imageId, const FileLayer& files, std::filesystem::path folder)
    : TransformSW(hub), m_files(files), m_folder(std::move(folder)), m_chunk(&m_inMap)
{
    setName("Trotate90");
    setStageImage(ImageId(imageId));
    m_softwareWork = true;
}

Trotate90::~Trotate90()
{
    release();
}

void Trotate90::setAngle(int32_t degrees)
{
    const int32_t turns = ((degrees / kQuarter) % kTurns + kTurns) % kTurns;
    m_angle = static_cast<int16_t>(turns * kQuarter);
}

std::filesystem::path Trotate90::fileName() const
{
    return m_store != nullptr ? m_store->FileName() : std::filesystem::path{};
}

std::filesystem::path Trotate90::folder()
{
    if (!m_folder.empty())
        return m_folder;
    if (!m_processFolder.isHeld())
        m_processFolder = ProcessTempFolder(); // logs a refusal
    return m_processFolder.path();
}

void Trotate90::release()
{
    if (m_store != nullptr)
        (void)m_store->closeAndRemove(); // a file that cannot be deleted is left to the stale clean-up
    m_store.reset();
    m_image.reset();
    m_imageBytes.release();
    m_outBlock.reset();
    (void)m_chunk.resize(0);
    m_blockLines = 0;
}

Status Trotate90::preInit()
{
    m_skipTransform = false;
    m_imageRead = false;
    m_linesDone = 0;
    release();
    return kErrNone;
}

Status Trotate90::postInit()
{
    if (m_inMap.width() < kMinSide)
        return LogError(kErrInvalid);
    if (m_angle == 0) {
        m_skipTransform = true;
        return kErrNone;
    }
    const uint32_t samples = m_inMap.samples();
    if (!isWork16(m_inMap) || (samples != 1 && samples != 3)) {
        LogMessage(LogCategory::Pipelines, kDetailLevel,
                   "Trotate90: format %u with %u samples is not turned", m_inMap.format(), samples);
        m_skipTransform = true;
        return kErrNone;
    }

    m_newWidth = m_inMap.width();
    m_newHeight = m_inMap.height();
    if (m_angle != kHalf) {
        std::swap(m_newWidth, m_newHeight);
        m_outMap.setWidth(m_newWidth);
        m_outMap.setHeight(m_newHeight);
        const uint32_t resX = m_inMap.xResolution();
        const uint32_t resY = m_inMap.yResolution();
        if (resX != resY) {
            m_outMap.setXResolution(resY);
            m_outMap.setYResolution(resX);
            LogMessage(LogCategory::Pipelines, kDetailLevel,
                       "TRotate90 swapping res SRC resX=%d resY=%d DST resX=%d resY=%d", static_cast<int>(resX),
                       static_cast<int>(resY), static_cast<int>(resY), static_cast<int>(resX));
        }
    }
    if (m_outMap.width() < kMinSide)
        return LogError(kErrInvalid);

    // Memory or file by size: an allocation that succeeds proves nothing on a system that overcommits.
    const int64_t inBytes = int64_t{m_inMap.height()} * m_inMap.bytesPerLine();
    bool toFile = inBytes > m_limits.maxInMemoryBytes;
    if (!toFile) {
        // Every line is either read or whitened before any is delivered; the buffer's pages are made at
        // once, in huge pages where the system grants them, so that reading the input into it takes no
        // page faults and turning it few misses of the address translation.
        m_imageBytes = LargeBuffer::allocate(static_cast<size_t>(std::max<int64_t>(inBytes, 1)));
        if (!m_imageBytes) {
            LogMessage(LogCategory::Pipelines, 1, "Trotate90: no memory for %lld bytes, using a file",
                       static_cast<long long>(inBytes));
            toFile = true;
        } else {
            m_image = std::make_unique<TlineBuffer>(&m_inMap, m_inMap.height(), m_imageBytes.data());
        }
    }
    if (toFile) {
        const std::filesystem::path where = folder();
        if (where.empty())
            return LogError(kErrTempFile, "Trotate90: no temporary folder");
        m_store = std::make_unique<TbufferBacked>(m_files);
        m_store->SetDirectory(where);
        m_store->SetFilePrefix(kFilePrefix);
        const bool document = CoGetValue(kIMpipelineMode) == kDocumentPipelineMode;
        m_store->setMap(m_inMap, document ? TbufferBacked::kStoreHighBytes : TbufferBacked::kStoreAsIs);
        // Made now, so that a folder that takes no file fails the job at its start.
        if (m_store->CreateBackingFile() != kErrNone)
            return LogError(kErrTempFile, "Trotate90: no temporary file in " + where.string());
    }
    return kErrNone;
}

Status Trotate90::storeLines(const TlineBuffer& from, int32_t first, int32_t count)
{
    if (count <= 0)
        return kErrNone;
    const std::span<const uint8_t> bytes(from.row8(first).data(),
                                         static_cast<size_t>(count * from.bytesPerLine()));
    return m_store->writeLines(bytes, count);
}

Status Trotate90::readWholeInput()
{
    const int32_t height = m_inMap.height();
    const auto chunkLines =
        static_cast<int32_t>(linesOf(m_limits.chunkBytes, m_inMap.bytesPerLine(), height));
    if (!m_chunk.resize(chunkLines))
        return LogError(kErrNoMemory);

    int32_t row = 0;
    while (row < height) {
        const int32_t wanted = std::min(chunkLines, height - row);
        int32_t got = 0;
        if (m_image != nullptr) {
            if (const Status pulled = pullUpstream(wanted, *m_image, row, &got); pulled != kErrNone)
                return pulled;
        } else {
            if (const Status pulled = pullUpstream(wanted, m_chunk, 0, &got); pulled != kErrNone)
                return pulled;
            if (const Status stored = storeLines(m_chunk, 0, got); stored != kErrNone)
                return LogError(stored);
        }
        row += got;
        if (got < wanted)
            break;
        (void)pumpMessages();
    }

    if (row < height) {
        LogMessage(LogCategory::Pipelines, 1, "Trotate90: the input ended after %d of %d lines; the rest is white",
                   row, height);
        if (m_image != nullptr) {
            std::memset(m_image->row8(row).data(), TlineBuffer::kFillByte,
                        static_cast<size_t>((height - row) * m_image->bytesPerLine()));
        } else {
            std::memset(m_chunk.data(), TlineBuffer::kFillByte,
                        static_cast<size_t>(m_chunk.lines() * m_chunk.bytesPerLine()));
            for (; row < height;) {
                const int32_t count = std::min(chunkLines, height - row);
                if (const Status stored = storeLines(m_chunk, 0, count); stored != kErrNone)
                    return LogError(stored);
                row += count;
            }
        }
    }
    (void)m_chunk.resize(0);
    if (m_store != nullptr && m_store->isWriting()) {
        if (const Status closed = m_store->close(); closed != kErrNone)
            return LogError(closed);
    }
    m_imageRead = true;
    return kErrNone;
}

Status Trotate90::deliverFromMemory(int32_t first, int32_t count, TlineBuffer& out)
{
    const uint32_t samples = m_inMap.samples();
    const int64_t inStride = m_image->bytesPerLine() / 2;
    const int64_t outStride = out.bytesPerLine() / 2;
    const int64_t width = m_inMap.width();
    const int64_t height = m_inMap.height();
    if (m_angle == kHalf) {
        for (int32_t k = 0; k < count; ++k)
            reversedLine(m_image->row16(height - 1 - (first + k)).data(), out.row16(k).data(), width, samples);
        return kErrNone;
    }
    const TurnBlock block{m_image->row16(0).data(), inStride, 0,    height, out.row16(0).data(),
                          outStride,                first,    count, width,  height,
                          m_angle == kQuarter};
    turnRows(block, samples);
    return kErrNone;
}

Status Trotate90::buildBlock(int32_t first)
{
    const auto most = static_cast<int32_t>(linesOf(m_limits.outBlockBytes, m_outMap.bytesPerLine(), m_newHeight));
    if (m_outBlock == nullptr)
        m_outBlock = std::make_unique<TlineBuffer>(&m_outMap);
    if (!m_outBlock->resize(most))
        return LogError(kErrNoMemory);
    m_blockFirst = first;
    m_blockLines = std::min(most, m_newHeight - first);

    const int32_t height = m_inMap.height();
    const auto readLines = static_cast<int32_t>(linesOf(m_limits.readBytes, m_inMap.bytesPerLine(), height));
    if (!m_chunk.resize(readLines))
        return LogError(kErrNoMemory);
    if (const Status sought = m_store->seekLine(0); sought != kErrNone)
        return LogError(sought);
    for (int32_t row = 0; row < height;) {
        const int32_t count = std::min(readLines, height - row);
        const std::span<uint8_t> bytes(m_chunk.data(), static_cast<size_t>(count * m_chunk.bytesPerLine()));
        if (const Status read = m_store->readLines(bytes, count); read != kErrNone)
            return LogError(read);
        const TurnBlock block{m_chunk.row16(0).data(), m_chunk.bytesPerLine() / 2, row, count,
                              m_outBlock->row16(0).data(), m_outBlock->bytesPerLine() / 2, first,
                              m_blockLines, m_inMap.width(), height, m_angle == kQuarter};
        turnRows(block, m_inMap.samples());
        row += count;
        (void)pumpMessages();
    }
    (void)m_chunk.resize(0);
    return kErrNone;
}

Status Trotate90::deliverFromFile(int32_t first, int32_t count, TlineBuffer& out)
{
    const uint32_t samples = m_inMap.samples();
    const int64_t height = m_inMap.height();
    const auto lineBytes = static_cast<size_t>(std::min(m_outMap.bytesPerLine(), out.bytesPerLine()));
    if (m_angle == kHalf) {
        for (int32_t k = 0; k < count; ++k) {
            const std::span<uint8_t> line = out.row8(k).first(static_cast<size_t>(m_inMap.bytesPerLine()));
            if (const Status read = m_store->readLine(line, height - 1 - (first + k)); read != kErrNone)
                return LogError(read);
            reverseInPlace(out.row16(k).data(), m_inMap.width(), samples);
        }
        return kErrNone;
    }
    for (int32_t k = 0; k < count;) {
        const int32_t j = first + k;
        if (m_blockLines <= 0 || j < m_blockFirst || j >= m_blockFirst + m_blockLines) {
            if (const Status built = buildBlock(j); built != kErrNone)
                return built;
        }
        const int32_t here = std::min(count - k, m_blockFirst + m_blockLines - j);
        for (int32_t n = 0; n < here; ++n)
            std::memcpy(out.row8(k + n).data(), m_outBlock->row8(j - m_blockFirst + n).data(), lineBytes);
        k += here;
    }
    return kErrNone;
}

Status Trotate90::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform) {
        const Status pulled = Transform::produceLines(lines, buffer);
        m_linesDone += *lines;
        return pulled;
    }
    const int32_t count = std::min({*lines, buffer->lines(), m_newHeight - m_linesDone});
    *lines = 0;
    if (count <= 0)
        return kErrNone;
    if (!m_imageRead) {
        if (const Status read = readWholeInput(); read != kErrNone)
            return read;
    }
    (void)pumpMessages();
    const Status delivered = m_image != nullptr ? deliverFromMemory(m_linesDone, count, *buffer)
                                                : deliverFromFile(m_linesDone, count, *buffer);
    if (delivered != kErrNone)
        return delivered;
    *lines = count;
    m_linesDone += count;
    return kErrNone;
}

Status Trotate90::postterm()
{
    if (!m_skipTransform)
        m_outMap.setHeight(m_newHeight);
    release();
    return kErrNone;
}

int32_t Trotate90::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr)
        return 0;
    if (probe == nullptr || m_skipTransform || m_angle == 0 || probe->x < 0 || probe->y < 0)
        return upstream()->probePixel(probe);
    const int32_t x = probe->x;
    const int32_t y = probe->y;
    const int32_t width = m_inMap.width();
    const int32_t height = m_inMap.height();
    if (m_angle == kQuarter) {
        probe->x = y;
        probe->y = height - 1 - x;
    } else if (m_angle == kThreeQuarters) {
        probe->x = width - 1 - y;
        probe->y = x;
    } else {
        probe->x = width - 1 - x;
        probe->y = height - 1 - y;
    }
    const int32_t answer = upstream()->probePixel(probe);
    probe->x = x;
    probe->y = y;
    return answer;
}

} // namespace vortal
