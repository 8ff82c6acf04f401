#pragma once

#include "core/base/ProcessTempFolder.h"
#include "pipeline/frame/TbufferBacked.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"
#include "platform/os/FileLayer.h"
#include "platform/os/LargeBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vortal {

/// Turns the image by a quarter turn, clockwise: 90, 180 or 270 degrees.
///
/// A turn needs every input line before the first output line, so the first pull reads the whole input:
/// into memory up to `kMaxInMemoryBytes`, above that into a file-backed store "qzg<hex>.tmp" in the engine's
/// per-process temporary folder, made at `init` and removed at `term` (or when the stage goes),
/// so that no job leaves a file behind. In document mode (`kIMpipelineMode` 1) the store keeps the high
/// bytes of the samples only, as the document buffers do.
///
/// Output line j, pixel i, from an input of W x H pixels:
/// - 90:  input pixel (x = j, y = H - 1 - i): input column j from the bottom up;
/// - 270: input pixel (x = W - 1 - j, y = i): input column W - 1 - j from the top down;
/// - 180: input pixel (x = W - 1 - i, y = H - 1 - j).
/// The quarter turns swap width and height, and the resolutions when they differ.
///
/// An upstream that ends early leaves the lines that never came white (logged); stale lines never show.
/// Works on 16-bit working data of one or three samples; other layouts pass through (logged).
class Trotate90 : public TransformSW
{
public:
    /// Largest input kept in memory; larger inputs go through the file.
    static constexpr int64_t kMaxInMemoryBytes = int64_t{256} << 20;
    /// Bytes of the strips in which the input is read.
    static constexpr int64_t kChunkBytes = 10485760;
    /// File path: bytes of a block of output lines, and of the stored lines read at a time to build it.
    static constexpr int64_t kOutBlockBytes = 209715200;
    static constexpr int64_t kReadBytes = 41943040;
    static constexpr const char* kFilePrefix = "qzg";

    /// The sizes above, movable so that tests can try the file path and its blocks on small images.
    struct Limits
    {
        int64_t maxInMemoryBytes = kMaxInMemoryBytes;
        int64_t chunkBytes = kChunkBytes;
        int64_t outBlockBytes = kOutBlockBytes;
        int64_t readBytes = kReadBytes;
    };

    /// `folder` is where the store's file is made; empty means the engine's per-process temporary folder.
    /// The layer must outlive the stage.
    Trotate90(CollaboratorHub* hub, int32_t imageId, const FileLayer& files = SystemFileLayer(),
              std::filesystem::path folder = {});
    ~Trotate90() override;

    /// Any whole number of degrees: the quarter turns (degrees / 90, toward zero) folded into 0..3.
    void setAngle(int32_t degrees);
    int16_t angle() const { return m_angle; }

    void setLimits(const Limits& limits) { m_limits = limits; }
    /// True when the current job keeps its input in the file.
    bool usesFile() const { return m_store != nullptr; }
    /// The store's file of the running job; empty when there is none.
    std::filesystem::path fileName() const;

    /// Maps the position of the output into the input for the stages above, then puts it back.
    int32_t probePixel(PixelProbe* probe) override;

protected:
    Status preInit() override;
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    [[nodiscard]] Status readWholeInput();
    [[nodiscard]] Status storeLines(const TlineBuffer& from, int32_t first, int32_t count);
    [[nodiscard]] Status deliverFromMemory(int32_t first, int32_t count, TlineBuffer& out);
    [[nodiscard]] Status deliverFromFile(int32_t first, int32_t count, TlineBuffer& out);
    [[nodiscard]] Status buildBlock(int32_t first);
    std::filesystem::path folder();
    void release();

    const FileLayer& m_files;
    std::filesystem::path m_folder;
    ProcessFolder m_processFolder; ///< the engine's per-process folder, held while the stage uses it
    Limits m_limits;
    int16_t m_angle = 0;
    int32_t m_newWidth = 0;
    int32_t m_newHeight = 0;
    bool m_imageRead = false;
    int32_t m_linesDone = 0;
    /// The whole input (memory path) over its memory, mapped for the job alone.
    LargeBuffer m_imageBytes;
    std::unique_ptr<TlineBuffer> m_image;
    /// The strip used while reading the input.
    TlineBuffer m_chunk;
    /// File path: the stored input, a block of output lines and its first line.
    std::unique_ptr<TbufferBacked> m_store;
    std::unique_ptr<TlineBuffer> m_outBlock;
    int32_t m_blockFirst = 0;
    int32_t m_blockLines = 0;
};

} // namespace vortal
