#pragma once

#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"
#include "core/base/ProcessTempFolder.h"
#include "platform/os/FileLayer.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vortal {

class TtiffFile;

/// Holds back the first line of its output until it has pulled the whole image through the stages above
/// it, so that a measurement upstream sees every line before the stage below processes the first one.
/// It stands before adaptive sharpening and works only while that is on; otherwise it is bypassed.
///
/// Images of up to 41,943,040 samples are held in memory; larger ones in an uncompressed little-endian
/// TIFF "qzp<hex>.tmp" (16 bits per sample, one strip) written by the engine's TIFF codec into the
/// per-process temporary folder, made exclusively for each job and deleted at `term`. The whole image is
/// pulled on the first request, in pieces of the caller's line count; an upstream that ends early ends
/// the spool at the first pull that yields no lines, and only the lines that came are delivered.
/// Upstream errors and the cancel status pass through unchanged.
///
/// Works when the input is 16-bit working data of three samples or one, at least 35 x 35 pixels, with
/// the image's `kIMautoSharpen` and `kIMsharpenLevel` both set, and the volume has room for twice the
/// image; otherwise the stage passes lines through.
class TimageSpool : public TransformSW
{
public:
    /// Fewest pixels of width and height for the stage to work.
    static constexpr int32_t kMinSide = 35;
    /// Samples up to which an image is held in memory (divided by the samples per pixel).
    static constexpr int64_t kMemorySamples = 41943040;
    /// The image's bytes must stay below this to be spooled at all.
    static constexpr int64_t kMaxImageBytes = 2147483647;
    /// Disk space asked for, in multiples of the image's bytes.
    static constexpr int32_t kDiskFactor = 2;
    static constexpr const char* kFilePrefix = "qzp";
    static constexpr const char* kFileSuffix = ".tmp";

    /// `folder` is where spool files are made; empty means the engine's per-process temporary folder.
    /// The layer and folder must outlive the stage.
    TimageSpool(CollaboratorHub* hub, int32_t imageId, const FileLayer& files = SystemFileLayer(),
                std::filesystem::path folder = {});
    ~TimageSpool() override;

    Status configure(int32_t purpose) override;
    Status getImage(int32_t* lines, TlineBuffer* buffer) override;

    /// Makes a new, empty spool file with a unique name in the spool folder (held open from the first
    /// need on, and for a folder of its own also locked as a process folder); empty when that fails.
    std::filesystem::path tempFileName();
    /// The spool file of the running job; empty when none.
    const std::filesystem::path& fileName() const { return m_fileName; }
    /// True when the current job's image goes to a file rather than memory.
    bool usesFile() const;
    int64_t linesDelivered() const { return m_counter; }
    /// Moves the memory limit (samples, before division by the samples per pixel) from its standard
    /// kMemorySamples, so that the file case can be tried on small images.
    void setMemorySampleLimit(int64_t samples) { m_memorySamples = samples; }

protected:
    Status postInit() override;
    /// Closes and deletes the spool; the framework terminates the stages above in any case.
    Status preterm() override;

private:
    [[nodiscard]] Status spoolWholeImage(int32_t pieceLines, TlineBuffer* buffer);
    [[nodiscard]] Status startFile();
    [[nodiscard]] Status deliver(int32_t lines, TlineBuffer* buffer);
    bool wantsToWork() const;
    /// The spool folder's path, held from here on; empty when it is refused (the reason is logged).
    std::filesystem::path folder();
    const FolderHandle& folderHandle() const;
    void removeFile();

    const FileLayer& m_files;
    std::filesystem::path m_folder;
    /// The folder handed in, held once checked; or else the process folder, held.
    PrivateFolder m_givenFolder;
    ProcessFolder m_processFolder;
    std::filesystem::path m_fileName;
    std::string m_shortName;
    std::unique_ptr<TtiffFile> m_tiff;
    std::unique_ptr<TlineBuffer> m_image;
    int16_t m_autoSharpen = 0;
    int64_t m_memorySamples = kMemorySamples;
    bool m_spooled = false;
    /// Lines that came from upstream (the image's height unless it ended early).
    int64_t m_linesSpooled = 0;
};

} // namespace vortal
