#pragma once

#include "pipeline/frame/TbufferBacked.h"
#include "pipeline/frame/Tdest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace vortal {

class TfullImageSource;

/// One stored version of an image in an image record: the destination stage that fills it at the end of
/// a chain, and the factory of the sources that replay it at the head of another chain.
///
/// The pixels are kept in a file-backed buffer in the engine's temporary folder (the path that
/// `kIMtempDirName` answers, a std::filesystem::path). Lines are stored as they arrive, 16-bit working
/// data; in document mode (`kIMpipelineMode` 1) 16-bit samples are stored as their high bytes and widened
/// again on replay. A job that ends (`term`) marks the buffer filled with exactly the lines that reached
/// it, also when it was cancelled part way. Beside the pixels the buffer records which corrections its
/// content already has (mirror, quarter turns, small angle) and how it was scanned.
///
/// Readers: a source between its `init` and `term` reads the buffer. Clearing the buffer then only marks
/// it empty (no new source, not valid) and the file is deleted when the last reader ends, so that a
/// running render never loses its input; spooling waits likewise, and a job that would write into the
/// buffer while it is read fails at `init`.
///
/// Writing: from a job's `init` to its `term` the former content is being replaced, so the buffer counts
/// as empty and makes no source. A clear that arrives meanwhile is carried out at `term`, which then
/// discards what the job wrote instead of marking it filled; spooling waits for the `term` too. Each fill
/// and each clear gives the content a new version, and a source whose buffer changed between its making
/// and its `init` refuses to start (kErrNoObject) rather than replay lines it was not made for.
///
/// Used on the worker thread, or on the client's thread while it holds the engine lock.
class TImageRecDest : public Tdest
{
public:
    /// Chunks of more than this many lines are timed and their size logged.
    static constexpr int32_t kTimedChunkLines = 100;

    /// `files` carries the buffer's file operations (the system's unless a test makes them fail).
    TImageRecDest(CollaboratorHub* hub, int32_t imageId, int32_t level,
                  const FileLayer& files = SystemFileLayer());
    ~TImageRecDest() override;

    /// Always the 16-bit working family.
    uint32_t getFormatFamily() const override { return kFamilyWork16; }

    TbufferBacked* buffer() { return &m_store; }
    const TbufferBacked* buffer() const { return &m_store; }
    /// A new source replaying the stored image; null while the buffer is empty.
    std::unique_ptr<TfullImageSource> makeSource();
    /// Moves lines held in memory to the file (not while a source reads the buffer).
    [[nodiscard]] Status spoolBuffer();
    /// Empties the buffer and deletes its file, at once or, while a source reads it, when it ends.
    void clearBuffer();
    /// Takes the store's map after a stage wrote the store directly; a map with lines marks the buffer
    /// filled and spools it.
    [[nodiscard]] Status reloadMap();
    /// A stage that reads the store itself (not through a source) holds the buffer as a reader for its
    /// job, as a source does: a clear meanwhile waits for `endDirectRead`.
    void beginDirectRead() { beginRead(); }
    void endDirectRead() { endRead(); }
    /// A stage that writes the store itself holds the buffer as its writer from its `postInit` to its end:
    /// the former content is given up (the buffer counts as empty and makes no source) and a clear
    /// meanwhile discards what the stage writes. Refused (kErrWrongState) while a source reads the buffer
    /// or another job writes it.
    [[nodiscard]] Status beginDirectWrite();
    /// Ends the write: with `keep` what the stage wrote becomes the buffer's content (as `reloadMap`)
    /// unless a clear came meanwhile; without, or after such a clear, the buffer is emptied.
    [[nodiscard]] Status endDirectWrite(bool keep);
    /// Logs the level, size and file of the buffer in "Attributes".
    void logBuffer() const;

    bool isEmpty() const { return m_empty; }
    int32_t getResLevel() const { return m_level; }
    void setResLevel(int32_t level) { m_level = level; }
    bool getMirror() const { return m_mirror; }
    void setMirror(bool mirror) { m_mirror = mirror; }
    int32_t getOrientation() const { return m_orientation; }
    void setOrientation(int32_t quarterTurns) { m_orientation = quarterTurns; }
    double getRotationAngle() const { return m_rotationAngle; }
    void setRotationAngle(double degrees) { m_rotationAngle = degrees; }
    /// The rotation angle taken at the next job's `postInit` (after every upstream one), when it is only
    /// known once the chain has started: the angle a deskew stage actually applies. Used once, then
    /// dropped; an empty function drops a pending one.
    void setRotationAngleAtInit(std::function<double()> angle) { m_angleAtInit = std::move(angle); }
    /// The x resolution of the stored image, dots per inch.
    int32_t getResolution() const { return m_resolution; }
    int32_t getHeight() const { return m_inMap.height(); }
    int32_t imageId() const { return m_imageId; }
    bool getS3L() const { return m_s3l; }
    void setS3L(bool on) { m_s3l = on; }
    bool getHwDustAndScratch() const { return m_hwDustAndScratch; }
    void setHwDustAndScratch(bool on) { m_hwDustAndScratch = on; }
    void setDeepPixel(bool on) { m_deepPixel = on; }
    /// Sources reading the buffer now.
    int32_t readers() const { return m_readers; }
    /// True while a clear waits for the readers or the writing job to end.
    bool isClearPending() const { return m_clearPending; }
    /// Changes with every fill and every clear: a source is valid for the version it was made at.
    uint64_t contentVersion() const { return m_version; }

protected:
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    friend class TfullImageSource;
    void beginRead() { ++m_readers; }
    void endRead();
    void clearNow();

    CollaboratorHub* m_hub;
    TbufferBacked m_store;
    int64_t m_linesWritten = 0;
    int32_t m_imageId;
    bool m_empty = true;
    bool m_mirror = false;
    int32_t m_orientation = 0;
    double m_rotationAngle = 0.0;
    std::function<double()> m_angleAtInit;
    int32_t m_resolution = 0;
    int32_t m_level;
    bool m_s3l = false;
    bool m_hwDustAndScratch = false;
    bool m_deepPixel = true;
    /// postInit of the current job succeeded: its term stores what arrived.
    bool m_writing = false;
    int32_t m_readers = 0;
    bool m_clearPending = false;
    uint64_t m_version = 0;
};

} // namespace vortal
