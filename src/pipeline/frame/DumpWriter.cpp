/*
 * Writes a diagnostic image as a plain-strip TIFF through TtiffFile, behind the DumpWriter
 * interface. makeTiffDumpWriter hands a writer out only after open has given the file its layout,
 * so a caller never holds a half-prepared one. The caller then writes the directory, sends the
 * rows in bands and closes the file, with finishShort before close when fewer rows came than were
 * announced.
 */
#include "pipeline/frame/DumpWriter.h"

#include "pipeline/files/tiff/TtiffFile.h"

#include <algorithm>

namespace vortal {

namespace {

// A dump's photometric values are the file's.
static_assert(DumpLayout::kPhotometricGray == kTiffPhotometricMinIsBlack &&
              DumpLayout::kPhotometricRgb == kTiffPhotometricRgb &&
              DumpLayout::kPhotometricPalette == kTiffPhotometricPalette);

/// A dump as one uncompressed little-endian TIFF strip. Rows arrive bytesPerRow apart, which may include
/// line padding that the file does not hold; such rows are written one at a time.
class TiffDumpWriter : public DumpWriter
{
public:
    TiffDumpWriter(const std::filesystem::path& file, const DumpLayout& layout)
        : m_file(file, kTiffLittleEndian, TiffOpenMode::kCreate), m_layout(layout)
    {}
    bool open()
    {
        if (!m_file.isOpen() || !m_file.isWriter())
            return false;
        TiffPlainLayout plain;
        plain.width = static_cast<int32_t>(m_layout.width);
        plain.height = static_cast<int32_t>(m_layout.height);
        plain.bitsPerSample = m_layout.bitsPerSample;
        plain.samples = m_layout.samples;
        plain.photometric = m_layout.photometric;
        plain.xResolution = m_layout.xResolution;
        plain.yResolution = m_layout.yResolution;
        m_file.setPlainStripLayout(plain);
        if (m_layout.photometric == DumpLayout::kPhotometricPalette)
            return m_file.setColorMap(paddedColorMap());
        return true;
    }
    bool writeDirectory() override { return m_file.writeDirectory(); }
    bool writeRows(const uint8_t* data, int64_t firstRow, int64_t count) override
    {
        // Asked only after open has set the layout. A source stride below the file's row length is
        // refused, because each row would then take in bytes of the next.
        const int64_t fileRow = m_file.rowBytes();
        if (fileRow <= 0 || fileRow > m_layout.bytesPerRow)
            return false;
        if (fileRow == m_layout.bytesPerRow)
            return m_file.writeRows({data, static_cast<size_t>(fileRow * count)},
                                    static_cast<int32_t>(firstRow), static_cast<int32_t>(count));
        // Stepping by the source stride while passing only fileRow bytes drops the padding: five
        // 24-bit pixels in a padded line have a stride of 16 but give 15 bytes to the file.
        for (int64_t row = 0; row < count; ++row)
            if (!m_file.writeRows({data + row * m_layout.bytesPerRow, static_cast<size_t>(fileRow)},
                                  static_cast<int32_t>(firstRow + row), 1))
                return false;
        return true;
    }
    bool finishShort(int64_t lines) override
    {
        // The length is replaced before finishWrite, so that the file is completed with the rows
        // it really has.
        m_file.setImageLength(static_cast<int32_t>(lines));
        return m_file.finishWrite();
    }
    Status close() override { return m_file.close() == kTiffOk ? kErrNone : kErrCloseFailed; }

private:
    /// The codec takes 2^bits entries per colour; missing entries are black.
    std::vector<uint16_t> paddedColorMap() const
    {
        // Depths above 8 are held at 256 entries per colour; a depth of 4 gives 16.
        const size_t entries = size_t{1} << std::min<uint16_t>(m_layout.bitsPerSample, 8);
        const size_t given = m_layout.colorMap.size() / 3;
        std::vector<uint16_t> map(3 * entries, 0);
        // The colour planes start at different offsets in the two maps, so the data cannot be
        // copied in one piece: with 16 entries given and 256 wanted, the first green moves from
        // index 16 to index 256. Surplus entries are dropped.
        for (size_t colour = 0; colour < 3; ++colour)
            for (size_t i = 0; i < std::min(given, entries); ++i)
                map[colour * entries + i] = m_layout.colorMap[colour * given + i];
        return map;
    }

    TtiffFile m_file;
    DumpLayout m_layout;
};

} // namespace

std::unique_ptr<DumpWriter> makeTiffDumpWriter(const std::filesystem::path& file, const DumpLayout& layout)
{
    auto writer = std::make_unique<TiffDumpWriter>(file, layout);
    if (!writer->open())
        return nullptr;
    return writer;
}

} // namespace vortal
