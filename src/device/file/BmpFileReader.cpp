/*
 * Opens a BMP file, decodes its headers from raw bytes and accepts it only when all its rows lie
 * inside the file. The constructor runs these checks once and drops a file that fails; row
 * requests then rely on the stored size, orientation and pixel offset. Callers count rows from the
 * top of the picture, and the row arithmetic maps that to the order in the file.
 */
#include "device/file/BmpFileReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace vortal {

namespace {

constexpr uint16_t kBmpSignature = 0x4D42; // "BM"
constexpr uint16_t kSupportedBitCount = 24;
constexpr uint32_t kCompressionRgb = 0;
constexpr int32_t kBytesPerPixel = 3;
constexpr uint32_t kDefaultDpi = 72;
constexpr double kMinDpi = 1.0;
constexpr double kMaxDpi = 9600.0;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, since a top byte of 128 or more shifted
    // by 24 does not fit a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

BmpFileReader::BmpFileReader(const std::filesystem::path& path)
{
    try {
        m_file = std::make_unique<ReadOnlyFile>(path);
    } catch (const std::bad_alloc&) {
        // The reader stays constructed but neither open nor valid, so callers have to ask before
        // using it.
        return;
    }
    if (!m_file->isOpen()) {
        m_file.reset();
        return;
    }
    m_valid = validate();
    if (!m_valid)
        close();
}

bool BmpFileReader::validate()
{
    if (m_file->size() < kHeaderBytes || !m_file->readAt(0, m_headers))
        return false;
    const uint8_t* file = m_headers.data();
    const uint8_t* info = file + kFileHeaderBytes;
    m_type = le16(file);
    m_fileSizeField = le32(file + 2);
    m_pixelOffset = le32(file + 10);
    m_infoSize = le32(info);
    m_widthField = static_cast<int32_t>(le32(info + 4));
    m_heightField = static_cast<int32_t>(le32(info + 8));
    m_bitCount = le16(info + 14);
    m_compression = le32(info + 16);
    m_xPelsPerMeter = static_cast<int32_t>(le32(info + 24));
    m_yPelsPerMeter = static_cast<int32_t>(le32(info + 28));
    m_coloursUsed = le32(info + 32);

    if (m_type != kBmpSignature || m_infoSize != kInfoHeaderBytes || m_bitCount != kSupportedBitCount ||
        m_compression != kCompressionRgb)
        return false;
    // INT32_MIN is refused because the negation below has no 32-bit result for it.
    if (m_widthField <= 0 || m_heightField == 0 || m_heightField == INT32_MIN)
        return false;
    m_width = m_widthField;
    m_bottomUp = m_heightField > 0;
    m_height = m_bottomUp ? m_heightField : -m_heightField;

    // Every size in 64 bits: width < 2^31 and height < 2^31 keep the products far from overflow.
    const uint64_t fileSize = m_file->size();
    const uint64_t pixelBytes = uint64_t(m_height) * uint64_t(bytesPerRow());
    const uint64_t palette = 4 * uint64_t(paletteEntries());
    // For a 2 x 2 image a row takes 8 bytes and there is no palette, so the file needs at least 16
    // + 54 = 70 bytes.
    if (uint64_t{m_fileSizeField} != fileSize || fileSize < pixelBytes + palette + kHeaderBytes)
        return false;
    return uint64_t{m_pixelOffset} >= kHeaderBytes + palette && uint64_t{m_pixelOffset} + pixelBytes <= fileSize;
}

int64_t BmpFileReader::bytesPerRow() const
{
    // Rounds the row's bits up to whole 32-bit words: a width of 5 gives (120 + 31) / 32 = 4
    // words, or 16 bytes for 15 bytes of pixels.
    return (int64_t{m_bitCount} * m_width + 31) / 32 * 4;
}

int64_t BmpFileReader::paletteEntries() const
{
    if (m_coloursUsed != 0)
        return m_coloursUsed;
    return m_bitCount < 9 ? int64_t{1} << m_bitCount : 0;
}

uint64_t BmpFileReader::rowOffset(int32_t row) const
{
    // In a bottom-up file of 10 rows, image row 0 is file row 9 and image row 9 is file row 0.
    const int64_t fileRow = m_bottomUp ? int64_t{m_height} - 1 - row : row;
    return uint64_t{m_pixelOffset} + uint64_t(fileRow) * uint64_t(bytesPerRow());
}

uint32_t BmpFileReader::dpiOf(int32_t pelsPerMeter)
{
    if (pelsPerMeter == 0)
        return kDefaultDpi;
    // 11811 pixels per metre gives 11816 x 0.0254 + 0.5 = 300.6, which truncates to 300.
    const double dpi = (double(pelsPerMeter) + 5.0) * 254.0 / 10000.0 + 0.5;
    if (!(dpi >= kMinDpi && dpi < kMaxDpi + 1.0))
        return kDefaultDpi;
    return static_cast<uint32_t>(dpi);
}

bool BmpFileReader::readRows(int32_t first, int32_t count, std::span<uint8_t> destination, int64_t stride)
{
    // The sum is taken in 64 bits so that a large first row plus count cannot wrap past the check.
    if (!isOpen() || !m_valid || first < 0 || count < 0 || int64_t{first} + count > m_height)
        return false;
    if (count == 0)
        return true;
    const int64_t pixels = int64_t{kBytesPerPixel} * m_width;
    const int64_t padding = bytesPerRow() - pixels;
    // The last row needs only its pixels, not a full stride: 3 rows of 15 bytes at stride 16 need
    // 2 x 16 + 15 = 47 bytes.
    if (stride < pixels || uint64_t(int64_t{count - 1} * stride + pixels) > destination.size())
        return false;
    // The range's rows lie side by side in the file, the lowest of them first: one scattered read puts
    // each row's pixels straight into its destination row (bottom-up rows in reverse) and drops the
    // padding into a spare few bytes.
    try {
        m_pieces.resize(size_t(count) * (padding > 0 ? 2 : 1));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t piece = 0;
    for (int32_t k = 0; k < count; ++k) {
        // For 3 bottom-up rows the file delivers destination rows 2, 1 and 0 in turn.
        const int32_t y = m_bottomUp ? count - 1 - k : k;
        m_pieces[piece++] = destination.subspan(size_t(y) * size_t(stride), size_t(pixels));
        if (padding > 0)
            m_pieces[piece++] = std::span<uint8_t>(m_padding.data(), size_t(padding));
    }
    // The read starts at the row with the smallest file offset, which for a bottom-up file is the
    // last image row asked for.
    return m_file->readScattered(rowOffset(m_bottomUp ? first + count - 1 : first), m_pieces);
}

void BmpFileReader::close()
{
    if (m_file)
        m_file->close();
    // Validity is left as it was, which is why a row request tests for an open file as well.
    m_file.reset();
}

} // namespace vortal
