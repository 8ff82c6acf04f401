/*
 * Saves a bitmap through the codec of the requested format, loads one back, and converts between
 * pixel depths. A row reader is the common path: it takes rows from memory or a callback, turns
 * them into one plain layout per kind, and hands them out as stored, as 8-bit or as RGB. Its
 * status must be checked after construction, and next() must succeed before a row is asked for.
 * Output goes through a buffered file whose first error sticks, so a writer may defer its check to
 * finish(). Tags gathered beforehand stay in the kit until an Exif save uses them.
 */
#include "platform/imaging/ImagingKit.h"

#include "platform/imaging/KitCodecs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace vortal {
namespace kit {
namespace {

constexpr uint8_t kWhite = 255;
constexpr size_t kOutputBuffer = 1 << 16;

// Rounds a row up to whole 32-bit words. Five pixels of 24 bits are 120 bits, so (120 + 31) / 32 =
// 4 words, or 16 bytes.
int32_t rowBytesFor(int32_t bitsPerPixel, int32_t width)
{
    return static_cast<int32_t>((int64_t{bitsPerPixel} * width + 31) / 32 * 4);
}

uint16_t read16(const uint8_t* p)
{
    // Copied rather than cast, because a sample in a byte buffer need not be aligned for a 16-bit
    // read. The value is in the machine's own byte order.
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void write16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace

RowReader::RowReader(const KitBitmap& bitmap, KitLineCallback callback, void* user)
    : m_bitmap(bitmap), m_callback(callback), m_user(user)
{
    const int32_t bpp = bitmap.bitsPerPixel;
    // Without a callback the pixel buffer must hold the full height, since next() reads straight
    // from it. With one, the buffer may be empty.
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.bytesPerLine < rowBytesFor(bpp, bitmap.width) ||
        (callback == nullptr &&
         bitmap.pixels.size() < static_cast<size_t>(bitmap.bytesPerLine) * static_cast<size_t>(bitmap.height))) {
        m_status = kKitBadArgument;
        return;
    }
    // All 256 entries exist and start black, so a pixel index beyond the supplied palette still
    // reads inside the table.
    m_paletteRgb.assign(256 * 3, 0);
    const bool hasPalette = bitmap.palette != nullptr && bitmap.paletteEntries > 0;
    if (hasPalette && (bpp == 1 || bpp == 4 || bpp == 8)) {
        // Entries the depth cannot address are dropped: a 256-entry palette on a 4-bit bitmap
        // gives 16.
        m_paletteEntries = std::min(bitmap.paletteEntries, 1 << bpp);
        m_greyPalette = true;
        m_greyOfIndex.assign(256, 0);
        for (int32_t i = 0; i < m_paletteEntries; ++i) {
            const KitPaletteEntry& e = bitmap.palette[i];
            m_paletteRgb[i * 3] = e.red;
            m_paletteRgb[i * 3 + 1] = e.green;
            m_paletteRgb[i * 3 + 2] = e.blue;
            // Red stands for the grey level. The table is used only if all entries have equal red,
            // green and blue; a single coloured entry clears the flag.
            m_greyOfIndex[i] = e.red;
            m_greyPalette = m_greyPalette && e.red == e.green && e.green == e.blue;
        }
    }
    switch (bpp) {
    case 1:
        m_kind = RowKind::kBilevel;
        // Bit 1 is white in the plain form; a palette whose first entry is the brighter flips the bits.
        m_invertBits = hasPalette && m_paletteEntries == 2 && m_paletteRgb[0] > m_paletteRgb[3];
        break;
    case 4:
    case 8:
        // A grey palette is resolved to levels in next(), so callers see plain grey. A coloured
        // one leaves the indices in the row, and rowRgb8() looks them up.
        m_kind = !hasPalette || m_greyPalette ? RowKind::kGrey8 : RowKind::kIndexed8;
        if (!hasPalette && bpp == 4) { // 4-bit rows without a palette: a 16-step grey ramp
            m_greyPalette = true;
            m_greyOfIndex.assign(256, 0);
            // Index 9 becomes 144 and index 15 becomes 240.
            for (int32_t i = 0; i < 16; ++i)
                m_greyOfIndex[i] = static_cast<uint8_t>(i * 16);
        }
        break;
    case 16:
        m_kind = RowKind::kGrey16;
        break;
    case 24:
    case 32:
        m_kind = RowKind::kRgb8;
        break;
    case 48:
        m_kind = RowKind::kRgb16;
        break;
    default:
        m_status = kKitBadArgument;
        return;
    }
    m_raw.assign(static_cast<size_t>(bitmap.bytesPerLine), 0);
    // The size depends on the kind, so this must come after the switch.
    m_plain.assign(rowBytes(), 0);
}

// Size of a plain row, without the padding of the source row: 10 bilevel pixels take 2 bytes, 10
// pixels of 16-bit RGB take 60.
size_t RowReader::rowBytes() const
{
    const auto w = static_cast<size_t>(m_bitmap.width);
    switch (m_kind) {
    case RowKind::kBilevel: return (w + 7) / 8;
    case RowKind::kGrey8:
    case RowKind::kIndexed8: return w;
    case RowKind::kGrey16: return w * 2;
    case RowKind::kRgb8: return w * 3;
    case RowKind::kRgb16: return w * 6;
    }
    return 0;
}

RowKind RowReader::kind8() const
{
    if (m_kind == RowKind::kGrey16)
        return RowKind::kGrey8;
    if (m_kind == RowKind::kRgb16)
        return RowKind::kRgb8;
    return m_kind;
}

// Fetches the next row and normalises it into m_plain. Rows come strictly in order, and a call
// past the last one is refused.
int32_t RowReader::next()
{
    if (m_nextRow >= m_bitmap.height)
        return kKitBadArgument;
    const uint8_t* raw = nullptr;
    if (m_callback != nullptr) {
        const int32_t result = m_callback(m_bitmap, m_raw.data(), m_nextRow, 1, m_user);
        // A negative callback result is passed on as the error; a positive one means stop and
        // becomes kKitAborted. The row counter has not moved yet, so another call would ask for
        // the same row.
        if (result != kKitOk)
            return result < kKitOk ? result : kKitAborted;
        raw = m_raw.data();
    } else {
        raw = m_bitmap.pixels.data() + static_cast<size_t>(m_nextRow) * static_cast<size_t>(m_bitmap.bytesPerLine);
    }
    ++m_nextRow;
    const int32_t w = m_bitmap.width;
    uint8_t* out = m_plain.data();
    switch (m_bitmap.bitsPerPixel) {
    case 1:
        for (size_t i = 0; i < m_plain.size(); ++i)
            out[i] = m_invertBits ? static_cast<uint8_t>(~raw[i]) : raw[i];
        // Must follow the inversion, which turns zero padding into ones. For width 10 the last
        // byte is masked with 0xC0, keeping its top two bits.
        if (w % 8 != 0) // bits past the width are 0
            out[m_plain.size() - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
        break;
    case 4:
        for (int32_t x = 0; x < w; ++x) {
            // The left pixel of each pair is in the high four bits.
            const uint8_t index = (x % 2 == 0) ? raw[x / 2] >> 4 : raw[x / 2] & 0x0F;
            out[x] = m_greyPalette ? m_greyOfIndex[index] : index;
        }
        break;
    case 8:
        if (m_greyPalette)
            for (int32_t x = 0; x < w; ++x)
                out[x] = m_greyOfIndex[raw[x]];
        else
            std::memcpy(out, raw, static_cast<size_t>(w));
        break;
    case 16:
        std::memcpy(out, raw, static_cast<size_t>(w) * 2);
        break;
    case 24:
        if (m_bitmap.channelOrder == KitChannelOrder::kBlueFirst)
            for (int32_t x = 0; x < w; ++x) {
                out[x * 3] = raw[x * 3 + 2];
                out[x * 3 + 1] = raw[x * 3 + 1];
                out[x * 3 + 2] = raw[x * 3];
            }
        else
            std::memcpy(out, raw, static_cast<size_t>(w) * 3);
        break;
    case 32: {
        // An unused byte then red (or blue first with the unused byte last, as a bitmap's 32-bit rows).
        const bool unusedFirst = m_bitmap.channelOrder != KitChannelOrder::kBlueFirst;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = raw + x * 4;
            if (unusedFirst) {
                out[x * 3] = p[1];
                out[x * 3 + 1] = p[2];
                out[x * 3 + 2] = p[3];
            } else {
                out[x * 3] = p[2];
                out[x * 3 + 1] = p[1];
                out[x * 3 + 2] = p[0];
            }
        }
        break;
    }
    case 48:
        // Whole 16-bit samples change places, so the bytes within a sample keep their order.
        if (m_bitmap.channelOrder == KitChannelOrder::kBlueFirst)
            for (int32_t x = 0; x < w; ++x) {
                write16(out + x * 6, read16(raw + x * 6 + 4));
                write16(out + x * 6 + 2, read16(raw + x * 6 + 2));
                write16(out + x * 6 + 4, read16(raw + x * 6));
            }
        else
            std::memcpy(out, raw, static_cast<size_t>(w) * 6);
        break;
    default:
        return kKitBadArgument;
    }
    return kKitOk;
}

// Only 16-bit kinds are converted; bilevel rows stay packed and indexed rows stay indices. The
// span points into the reader's own buffers, so use it before the next call on the reader.
std::span<const uint8_t> RowReader::row8()
{
    if (m_kind != RowKind::kGrey16 && m_kind != RowKind::kRgb16)
        return m_plain;
    const size_t samples = m_plain.size() / 2;
    m_scratch.resize(samples);
    for (size_t i = 0; i < samples; ++i)
        m_scratch[i] = static_cast<uint8_t>(read16(m_plain.data() + i * 2) >> 8);
    return m_scratch;
}

// Expands packed bits to one byte per pixel, 1 to 255 and 0 to 0. Other kinds come back as row8()
// gives them, so an RGB row still has three bytes per pixel.
std::span<const uint8_t> RowReader::rowGrey8()
{
    if (m_kind != RowKind::kBilevel)
        return row8();
    const auto w = static_cast<size_t>(m_bitmap.width);
    m_scratch.resize(w);
    for (size_t x = 0; x < w; ++x)
        m_scratch[x] = (m_plain[x / 8] >> (7 - x % 8)) & 1 ? kWhite : 0;
    return m_scratch;
}

std::span<const uint8_t> RowReader::rowRgb8()
{
    const RowKind k = kind8();
    if (k == RowKind::kRgb8)
        return row8();
    const auto w = static_cast<size_t>(m_bitmap.width);
    // Built in a separate vector because the grey row below may itself lie in m_scratch; writing
    // there directly would overwrite pixels not yet read.
    std::vector<uint8_t> rgb(w * 3);
    if (k == RowKind::kIndexed8) {
        for (size_t x = 0; x < w; ++x)
            std::memcpy(&rgb[x * 3], &m_paletteRgb[m_plain[x] * 3], 3);
    } else {
        const std::span<const uint8_t> grey = rowGrey8();
        for (size_t x = 0; x < w; ++x)
            rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = grey[x];
    }
    m_scratch = std::move(rgb);
    return m_scratch;
}

int32_t OutputFile::open(const std::filesystem::path& path, bool keep)
{
    int error = 0;
    const FilePlace place = FilePlace::of(path);
    m_file = LayerFile::open(m_layer, place.folder, place.name,
                             keep ? FileLayer::Access::kWrite : FileLayer::Access::kWriteReplace, error);
    if (!m_file.isOpen()) {
        m_error = error;
        return kKitFileOpen;
    }
    m_buffer.reserve(kOutputBuffer);
    return kKitOk;
}

// Writes the buffer at m_offset, the file position of its first byte. On failure the error is kept
// and later writes, seeks and flushes refuse at once.
bool OutputFile::flush()
{
    if (m_error != 0)
        return false;
    if (m_buffer.empty())
        return true;
    const FileLayer::Moved moved = m_file.writeAll(std::as_bytes(std::span(m_buffer)), m_offset);
    if (moved.error != 0) {
        m_error = moved.error;
        return false;
    }
    m_offset += m_buffer.size();
    m_buffer.clear();
    return true;
}

bool OutputFile::write(const void* data, size_t bytes)
{
    // Also keeps the loop finite: after a failed flush the buffer is still full, so there would be
    // no room and no progress.
    if (m_error != 0)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const size_t room = kOutputBuffer - m_buffer.size();
        const size_t n = std::min(room, bytes);
        m_buffer.insert(m_buffer.end(), p, p + n);
        p += n;
        bytes -= n;
        // A full buffer is flushed at once, so each pass starts with room. From empty, 150000
        // bytes cause two flushes and leave 18928 buffered. True therefore does not mean the data
        // is on disk.
        if (m_buffer.size() == kOutputBuffer && !flush())
            return false;
    }
    return true;
}

bool OutputFile::seek(uint64_t offset)
{
    // Buffered bytes belong to the old position and must go out before the offset changes.
    if (!flush())
        return false;
    m_offset = offset;
    return true;
}

int32_t OutputFile::finish()
{
    const bool flushed = flush();
    // The file is closed even when the flush failed, and the earlier error takes precedence over
    // the close error.
    const int closeError = m_file.close();
    if (m_error == 0)
        m_error = closeError;
    return flushed && closeError == 0 ? kKitOk : kKitFileWrite;
}

uint64_t existingSize(const FileLayer& layer, const std::filesystem::path& path)
{
    const FilePlace place = FilePlace::of(path);
    return place.isOpen() ? layer.inspect(place.folder, place.name).size : 0;
}

int32_t dpiToPerMetre(int32_t dpi)
{
    // 300 dpi gives 11811 dots per metre. Zero or negative resolutions give 0.
    return dpi > 0 ? static_cast<int32_t>(std::lround(dpi / 0.0254)) : 0;
}

} // namespace kit

int32_t ImagingKit::defaultSaveOptions(KitSaveOptions& options) const
{
    options = KitSaveOptions{};
    return kKitOk;
}

// Fills in the geometry only; the caller allocates the pixels. The old contents are discarded even
// when the arguments are refused.
int32_t ImagingKit::initBitmap(KitBitmap& bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) const
{
    bitmap = KitBitmap{};
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0)
        return kKitBadArgument;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = bitsPerPixel;
    // Computed in 64 bits so that an oversized row is detected instead of wrapping.
    const int64_t bytes = (int64_t{bitsPerPixel} * width + 31) / 32 * 4;
    if (bytes > INT32_MAX)
        return kKitBadArgument;
    bitmap.bytesPerLine = static_cast<int32_t>(bytes);
    return kKitOk;
}

void ImagingKit::freeBitmap(KitBitmap& bitmap) const
{
    // Swapping with an empty vector releases the memory, which clear() would keep reserved. The
    // geometry stays.
    std::vector<uint8_t>().swap(bitmap.pixels);
}

int32_t ImagingKit::jpegQuality(int32_t kitQuality)
{
    const int32_t q = std::clamp(kitQuality, 2, 255);
    // The scale runs backwards: 2 gives 100, 128 gives 51 and 255 gives 1.
    return static_cast<int32_t>(std::lround(100.0 - (q - 2) * 99.0 / 253.0));
}

int32_t ImagingKit::setTag(int32_t tag, const void* data, int32_t bytes)
{
    switch (tag) {
    case 5:
    case 6:
    case 22:
    case 236:
    case 237:
    case 238:
        break;
    default:
        return kKitBadArgument;
    }
    if (bytes < 0 || (bytes > 0 && data == nullptr))
        return kKitBadArgument;
    const auto* p = static_cast<const uint8_t*>(data);
    // Replaces an earlier value of the same tag. Zero bytes store an empty value.
    m_tags[tag].assign(p, p + bytes);
    return kKitOk;
}

int32_t ImagingKit::save(const std::filesystem::path& path, KitBitmap& bitmap, int32_t format, int32_t bitsPerPixel,
                         int32_t quality, int32_t flags, KitLineCallback callback, void* user,
                         const KitSaveOptions& options)
{
    if (path.empty())
        return kKitBadArgument;
    // This change stays in the caller's bitmap after the call, unlike the palette, which is put
    // back.
    bitmap.bitsPerPixel = bitsPerPixel;
    const KitPaletteEntry* palette = bitmap.palette;
    // Hidden before the reader is built, so that reader and codec both treat the bitmap as having
    // no palette.
    if ((flags & kKitSaveHasPalette) == 0)
        bitmap.palette = nullptr;
    int32_t result = kKitBadArgument;
    try {
        kit::RowReader rows(bitmap, callback, user);
        if (rows.status() != kKitOk) {
            // Leaves before any codec runs; the tags are kept for another attempt.
            bitmap.palette = palette;
            return rows.status();
        }
        const kit::SaveJob job{m_layer, path, bitmap, rows, format, quality, flags, options, m_tags};
        switch (format) {
        case kKitTiff:
        case kKitTiffLzw:
        case kKitTiffCmyk: result = kit::saveTiff(job); break;
        case kKitJpeg:
        case kKitJpegExif: result = kit::saveJpeg(job); break;
        case kKitPng: result = kit::savePng(job); break;
        case kKitGif: result = kit::saveGif(job); break;
        case kKitPcx: result = kit::savePcx(job); break;
        case kKitJpeg2000: result = kit::saveJp2(job); break;
        case kKitPdfBilevel:
        case kKitPdfJpeg: result = kit::savePdf(job); break;
        default: result = kKitFormat; break;
        }
    } catch (const std::bad_alloc&) {
        result = kKitNoMemory;
    }
    bitmap.palette = palette;
    // Cleared even if the codec failed, so tags must be set again before each Exif save.
    if (format == kKitJpegExif)
        m_tags.clear(); // the tags served this save
    return result;
}

int32_t ImagingKit::load(const std::filesystem::path& path, KitBitmap& bitmap, KitFileInfo& info) const
{
    try {
        return kit::loadTiff(m_layer, path, bitmap, info);
    } catch (const std::bad_alloc&) {
        // Drops whatever pixels were read before memory ran out.
        freeBitmap(bitmap);
        return kKitNoBitmapMemory;
    }
}

int32_t ImagingKit::changeTo8Bits(KitBitmap& bitmap) const
{
    if (bitmap.bitsPerPixel == 8)
        return kKitOk;
    if ((bitmap.bitsPerPixel != 1 && bitmap.bitsPerPixel != 4) || bitmap.pixels.empty())
        return kKitBadArgument;
    try {
        // Built aside and moved in at the end, because the reader still takes rows from the
        // original and a failure must leave it intact.
        KitBitmap grey;
        if (initBitmap(grey, bitmap.width, bitmap.height, 8) != kKitOk)
            return kKitBadArgument;
        grey.xDpi = bitmap.xDpi;
        grey.yDpi = bitmap.yDpi;
        grey.pixels.assign(static_cast<size_t>(grey.bytesPerLine) * static_cast<size_t>(grey.height), 0);
        kit::RowReader rows(bitmap, nullptr, nullptr);
        if (rows.status() != kKitOk)
            return rows.status();
        // The result of next() can be ignored: there is no callback to fail, the constructor
        // accepted the depth, and the loop asks for exactly the rows there are.
        for (int32_t y = 0; y < bitmap.height; ++y) {
            (void)rows.next();
            const std::span<const uint8_t> line = rows.rowGrey8();
            std::memcpy(grey.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(grey.bytesPerLine),
                        line.data(), line.size());
        }
        bitmap = std::move(grey);
        return kKitOk;
    } catch (const std::bad_alloc&) {
        return kKitNoBitmapMemory;
    }
}

// Writes red first, whatever the source's channel order. The destination is assigned only on
// success.
int32_t ImagingKit::convertTo24Bits(KitBitmap& destination, const KitBitmap& source) const
{
    if (source.pixels.empty())
        return kKitBadArgument;
    try {
        KitBitmap rgb;
        if (initBitmap(rgb, source.width, source.height, 24) != kKitOk)
            return kKitBadArgument;
        rgb.xDpi = source.xDpi;
        rgb.yDpi = source.yDpi;
        rgb.pixels.assign(static_cast<size_t>(rgb.bytesPerLine) * static_cast<size_t>(rgb.height), 0);
        kit::RowReader rows(source, nullptr, nullptr);
        if (rows.status() != kKitOk)
            return rows.status();
        for (int32_t y = 0; y < source.height; ++y) {
            (void)rows.next();
            const std::span<const uint8_t> line = rows.rowRgb8();
            // Copies pixels only, so the padding keeps its zeros: at width 5, 15 bytes go into a
            // 16-byte row.
            std::memcpy(rgb.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(rgb.bytesPerLine),
                        line.data(), line.size());
        }
        destination = std::move(rgb);
        return kKitOk;
    } catch (const std::bad_alloc&) {
        return kKitNoBitmapMemory;
    }
}

// Only shortens, dropping rows from the end; a count at or above the height changes nothing. Zero
// is accepted, but a row reader refuses the resulting bitmap.
void ImagingKit::cutRows(KitBitmap& bitmap, int32_t rows) const
{
    if (rows < 0 || rows >= bitmap.height)
        return;
    bitmap.height = rows;
    bitmap.pixels.resize(static_cast<size_t>(bitmap.bytesPerLine) * static_cast<size_t>(rows));
}

} // namespace vortal
