#pragma once

#include "core/base/IntPair.h"
#include "pipeline/files/save/SaveTarget.h"
#include "pipeline/files/save/SaveTypes.h"
#include "pipeline/frame/TpipeSequencer.h"
#include "platform/imaging/ImagingKit.h"

#include <memory>
#include <string>

namespace vortal {

class TFile;
class TfullImageSource;

/// The save job: replays the image record's buffer through the save chain of the image's pipe and writes
/// the final image to the file the client named, as the final file type (`kIMfinalFileType`) says: BMP
/// through `TBMPFile` chunk by chunk (types 3 and 12), every other format through the imaging kit, whose
/// save pulls the rows one line at a time through the job's line callback.
///
/// The writers fill a temporary file in the target's folder (`SaveTarget`), renamed over the target only
/// when everything succeeded: a failed or cancelled save removes the temporary, names the target in
/// `kIMsaveFailedFile` and leaves an existing target as it was. Before a kit save the volume must have
/// 1.25 times the image's bytes (plus the existing file's for an append), else 21 before anything is
/// written. Bi-level and palette images saved as JPEG go through the kit twice (a TIFF first, reloaded,
/// converted and saved as JPEG), colour JPEG files carry the scan metadata.
class TsaveToFileSequencer : public TpipeSequencer
{
public:
    /// Bytes per chunk of the BMP path.
    static constexpr int32_t kSaveBudget = 0x40000;

    /// `pipe` builds the save chain (`Tpipe::buildSaveChain`). `layer` is the file layer of every write
    /// (the system's unless a test gives one).
    TsaveToFileSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level, std::wstring fileName,
                         int32_t saveType, const FileLayer& layer = SystemFileLayer());
    ~TsaveToFileSequencer() override;

    int32_t getProgress() override;
    void CoReceiveMessage(int32_t id) override;
    using cCollaborator::CoReceiveMessage;

    /// Pulls one line from the chain into `row` (at most `bytes` of it); false when none came, the job
    /// being cancelled or the chain failing or running dry (the status says why).
    bool pullLine(uint8_t* row, int64_t bytes);
    /// The kit's line callback: `lines` rows from the chain, or -100 at the first that does not come.
    static int32_t saveLineCallback(const KitBitmap& bitmap, uint8_t* buffer, int32_t row, int32_t lines,
                                    void* user);
    /// Engine code of a kit result (logged when not 0).
    static Status mapKitError(int32_t result);
    /// True when the target's volume has room for 1.25 times the image (and the file an append keeps), or
    /// cannot be asked; otherwise raises 21 with the bytes needed and available.
    bool checkDiskSpace();
    /// Hands the scan metadata to the kit for its next save: 1, or the first failing tag call's result.
    int32_t writeSaveTags();
    /// The palette of the output format (2, 16 or 256 entries) into the bitmap; none for other formats.
    void buildPalette(const TimageMap& map, KitBitmap& bitmap);

    int32_t saveType() const { return m_saveType; }
    int32_t kitFormat() const { return m_kitFormat; }
    int32_t quality() const { return m_quality; }
    bool appendAllowed() const { return m_appendAllowed; }
    Status status() const { return m_status; }
    int32_t rowsPulled() const { return m_rowsPulled; }
    ImagingKit& kit() { return m_kit; }
    /// The destination (while the chain exists).
    TFile* destination() const { return m_destination.get(); }

protected:
    Status init() override;
    Status doWork() override;
    Status term(Status status) override;
    Status buildPipe() override;

private:
    bool usesKit() const { return m_saveType != kSaveBmp && m_saveType != kSaveBmpDeep; }
    /// The kit path: the whole save in one step.
    Status saveThroughKit();
    /// The second kit pass (conversions, a shortened image).
    void secondPass(bool bilevel, bool indexed, int32_t finalFormat, KitSaveOptions& first);
    Status setTypeRow(int32_t imageType);
    void putFailedFile();
    std::filesystem::path path() const;

    std::wstring m_fileName;
    int32_t m_saveType;
    Status m_status = kErrNone;
    int32_t m_kitFormat = 0;
    int32_t m_quality = 0;
    bool m_appendAllowed = false;
    uint32_t m_familyRequest = 0;
    std::unique_ptr<TfullImageSource> m_source;
    std::unique_ptr<TFile> m_destination;
    TimageMap m_outputMap;
    std::unique_ptr<TlineBuffer> m_line;
    int32_t m_rowsPulled = 0;
    const FileLayer& m_layer;
    SaveTarget m_target;
    ImagingKit m_kit;
    bool m_failedFileNamed = false;
    std::wstring m_failedFile;
};

} // namespace vortal
