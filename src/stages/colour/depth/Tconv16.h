#pragma once

#include "pipeline/frame/DumpWriter.h"
#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace vortal {

class TbufferBacked;
class TImageRecDest;
class Ttonemap;

/// Base of the stage right after the scan source: turns every pixel format a source delivers into the
/// 16-bit working formats, linearises gamma-encoded 8-bit device data through a tone table (indexed by
/// the byte x 256), splits the infrared sample of 16-bit colour-with-infrared data into the image record's
/// infrared buffer, and, while the setting "RawFile" is on, dumps the converted data of every job.
///
/// Conversions: 8-bit samples x 256; 10- and 12-bit samples x 64 and x 16, saturating (those of the
/// colour formats arrive high byte first); 16-bit samples copied; the bi-level formats copied. Colour
/// with an 8-bit infrared sample gives its three colour samples, device YCbCr (three bytes, Cb and Cr
/// centred on 128) the table entries of its three colour indices. An in format without a conversion is
/// refused at `postInit` (22).
///
/// Raw dumps: "Tconv16dat<nnn>.tif" (or ".raw" with a ".txt" beside it for images of 2 GiB and more) in
/// the folder "RawFiles" of the private temporary folder, the first free index of 000..499, index 000
/// again (overwritten) when all are taken. A dump that cannot be written is removed.
///
/// The pulling and the folding into the device belong to the subclass (`TunCompress`).
class Tconv16 : public TransformSW
{
public:
    /// Raw dump files: indexes 000 to 499.
    static constexpr int32_t kRawDumpCount = 500;
    /// Images of this many bytes and more are dumped headerless.
    static constexpr int64_t kRawModeBytes = 0x7FFFFFFF;

    /// How the in format is converted (decided at `postInit`).
    enum class Conversion : uint8_t;

    Tconv16(CollaboratorHub* hub, int32_t imageId);
    ~Tconv16() override;

    Status configure(int32_t purpose) override;
    Status refreshMaps() override;

    /// Converts `lines` lines of `in` (laid out as the in map) into `out` (as the out map) and counts them.
    Status convertStrip(const TlineBuffer* in, TlineBuffer* out, int32_t lines);

    /// Switches the raw dumps on into `folder` (off when empty), as the setting does.
    void setRawDumpFolder(std::filesystem::path folder) { m_dumpFolder = std::move(folder); }
    const std::filesystem::path& rawDumpFolder() const { return m_dumpFolder; }
    /// The writer of the dump TIFFs; the file codec's unless a test gives another.
    void setRawDumpWriterFactory(DumpWriterFactory factory) { m_dumpFactory = std::move(factory); }
    /// The current job's dump file (empty when none).
    const std::filesystem::path& rawDumpFile() const { return m_dumpFile; }
    int32_t rawDumpIndex() const { return m_dumpIndex; }
    bool toneFoldBlocked() const { return m_blockToneFold; }
    int64_t linesDone() const { return m_counter; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status postterm() override;

    /// Appends the converted lines of a strip to the raw dump; kErrDiskSpace when they cannot be written.
    Status dumpStrip(const TlineBuffer* out, int32_t lines);

    /// Makes the linearisation table when missing; false when it cannot be had.
    bool ensureLinearTable();

    std::unique_ptr<TlineBuffer> m_inStrip;
    /// The layout in which the upstream fills `m_inStrip`: the in map (device YCbCr as three bytes).
    TimageMap m_readMap;
    TbufferBacked* m_irBuffer = nullptr;
    TImageRecDest* m_irDest = nullptr;
    bool m_blockToneFold = true;
    std::unique_ptr<Ttonemap> m_linearTable;
    int32_t m_purpose = 0;

private:
    void openRawDump();
    Status closeRawDump();
    void discardRawDump();

    Conversion m_conversion;
    std::vector<uint16_t> m_irLines;

    std::filesystem::path m_dumpFolder;
    std::filesystem::path m_dumpFile;
    int32_t m_dumpIndex = 0;
    std::FILE* m_rawFile = nullptr;
    std::unique_ptr<DumpWriter> m_dumpWriter;
    DumpWriterFactory m_dumpFactory = makeTiffDumpWriter;
    bool m_rawMode = false;
    int64_t m_dumpLines = 0;
    /// The image length the dump was opened with.
    int64_t m_dumpHeight = 0;
};

} // namespace vortal
