/*
 * Reads and writes TIFF directories and their strips through one file object, translating numbers
 * between the file's byte order and the host's. On reading, `open` checks the header,
 * `readDirectory` turns the entry table into fields and strip tables, and `readRows` maps rows to
 * strips, which it copies or decodes. On writing, `create` and `setDefaults` come first,
 * `writeDirectoryEntries` lays out zeroed strip tables and links the directory, `writeRows`
 * appends strips and patches those tables, and `closeFile` ends the last strip. Both directions
 * share the entry list, the image fields and the strip offset and byte count vectors. Failures
 * come back as a `TiffStatus`.
 */
#include "pipeline/files/tiff/cTiffLibrary.h"

#include "pipeline/files/tiff/cTiffLibraryState.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>

namespace vortal {

namespace {

// Tags the codec reads or writes.
constexpr uint16_t kTagNewSubfileType = 254;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagFillOrder = 266;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagSamplesPerPixel = 277;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagPlanarConfiguration = 284;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagPredictor = 317;
constexpr uint16_t kTagColorMap = 320;

// TIFF field types.
constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;

/// Bytes per element of TIFF types 1..12; 0 for unknown types.
constexpr std::array<uint8_t, 13> kTypeSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr uint32_t typeSize(uint16_t type)
{
    // The type comes straight from a file and can be any 16-bit number, so the bounds test keeps a
    // type such as 700 from indexing past the table.
    return type < kTypeSizes.size() ? kTypeSizes[type] : 0;
}

constexpr uint16_t kTiffVersion = 42;
// Two bytes of byte order mark, two of version, then at byte 4 the 32-bit offset of the first
// directory.
constexpr uint32_t kHeaderBytes = 8;
// Tag (2 bytes), type (2), element count (4), then a 4-byte field holding either the values
// themselves or their file offset.
constexpr uint32_t kEntryBytes = 12;
/// Entries the writer's table holds; a directory read from a file may have more.
constexpr size_t kMaxWriteEntries = 42;
/// Strips a writer may lay out; keeps the placeholder tables well inside a 32-bit file.
constexpr uint64_t kMaxWriteStrips = uint64_t{1} << 24;
constexpr uint16_t kFillOrderMsbFirst = 1;
constexpr uint16_t kPredictorNone = 1;
constexpr uint16_t kPredictorHorizontal = 2;
constexpr uint32_t kDefaultResolution = 300;
constexpr uint16_t kUnitInch = 2;

/// Bit depths of a sample the codec reads and writes (a file's value is taken at its full width).
constexpr bool supportedBits(uint32_t bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Gate shared by `readRows` and `checkLayout`. A scheme added here also needs a case in
// `decodeRows` and `encodeRow`: the first refuses a scheme it does not list, the second stores its
// rows uncompressed.
bool isCompressionKnown(uint16_t compression)
{
    return compression == kTiffCompressionNone || compression == kTiffCompressionMh ||
           compression == kTiffCompressionLzw || compression == kTiffCompressionPackBits;
}

/// True when count rows (count >= 1) of rowBytes each, stride bytes apart, lie inside size bytes. Worked
/// out by division, so that no stride, however large, can wrap the product.
bool rowsFit(int32_t count, size_t stride, size_t rowBytes, size_t size)
{
    // These tests come before the subtraction below, which would wrap if `rowBytes` exceeded
    // `size`.
    if (count < 1 || stride < rowBytes || rowBytes > size)
        return false;
    // The last row needs only its own bytes, not a full stride. Three rows of 8 bytes at stride 10
    // need 28 bytes: (28 - 8) / 2 = 10 fits, while with 27 bytes 19 / 2 = 9 does not.
    return count == 1 || stride <= (size - rowBytes) / (uint64_t(count) - 1);
}

/// Swaps the bytes of each 16-bit sample of from into to (which may be from); an odd last byte is copied.
void swap16(const uint8_t* from, uint8_t* to, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        // Held in a local because the next store overwrites it when both pointers are the same.
        const uint8_t first = from[i];
        to[i] = from[i + 1];
        to[i + 1] = first;
    }
    if (bytes % 2 != 0)
        to[bytes - 1] = from[bytes - 1];
}

/// Undoes horizontal differencing of rows of 8-bit samples, `step` samples a pixel, in place: each byte
/// adds the one step before it. The usual pixel sizes keep their running sums in registers.
void accumulateRows(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes, size_t step)
{
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* const row = data + size_t(r) * stride;
        // The first pixel of a row is stored as it is, so summing starts at the second. Rows do
        // not depend on one another.
        size_t i = step;
        if (step == 1 && rowBytes >= 1) {
            // Sums wrap modulo 256: the stored bytes 10, 5, 255 become 10, 15, 14.
            uint8_t a = row[0];
            for (; i < rowBytes; ++i)
                row[i] = a = static_cast<uint8_t>(a + row[i]);
        } else if (step == 3 && rowBytes >= 3) {
            uint8_t a = row[0], b = row[1], c = row[2];
            for (; i + 3 <= rowBytes; i += 3) {
                row[i] = a = static_cast<uint8_t>(a + row[i]);
                row[i + 1] = b = static_cast<uint8_t>(b + row[i + 1]);
                row[i + 2] = c = static_cast<uint8_t>(c + row[i + 2]);
            }
        } else if (step == 4 && rowBytes >= 4) {
            uint8_t a = row[0], b = row[1], c = row[2], d = row[3];
            for (; i + 4 <= rowBytes; i += 4) {
                row[i] = a = static_cast<uint8_t>(a + row[i]);
                row[i + 1] = b = static_cast<uint8_t>(b + row[i + 1]);
                row[i + 2] = c = static_cast<uint8_t>(c + row[i + 2]);
                row[i + 3] = d = static_cast<uint8_t>(d + row[i + 3]);
            }
        }
        // With a step of 3 and a row of 8 bytes, the loop above stops at byte 6 and this one
        // handles bytes 6 and 7. A row no longer than one pixel is left unchanged.
        for (; i < rowBytes; ++i) // other pixel sizes, and the bytes after the last whole pixel
            row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
    }
}

} // namespace

// A byte order other than the big-endian mark is taken as little-endian. The choice matters for a
// new file; `open` replaces it with the mark it finds.
cTiffLibrary::cTiffLibrary(std::filesystem::path name, uint16_t byteOrder)
    : m_byteOrder(byteOrder == kTiffBigEndian ? kTiffBigEndian : kTiffLittleEndian), m_file(std::move(name))
{
    m_entries.reserve(kMaxWriteEntries);
    m_bitsPerSample.fill(1);
}

// Defaulted here, where the strip and LZW state types are complete. It ends no strip and writes no
// table entries; a writer relies on `closeFile` for that.
cTiffLibrary::~cTiffLibrary() = default;

// ---- byte order ----

uint16_t cTiffLibrary::get16(const uint8_t* p) const
{
    // Works by shifts, so the result does not depend on the host: the bytes 01 02 give 258 in a
    // big-endian file and 513 in a little-endian one.
    return m_byteOrder == kTiffBigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                                         : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t cTiffLibrary::get32(const uint8_t* p) const
{
    // Each shifted byte is widened to unsigned first, since a byte promoted to int and shifted by
    // 24 could reach the sign bit.
    if (m_byteOrder == kTiffBigEndian)
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

void cTiffLibrary::put16(uint8_t* p, uint16_t v) const
{
    const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
    p[0] = m_byteOrder == kTiffBigEndian ? hi : lo;
    p[1] = m_byteOrder == kTiffBigEndian ? lo : hi;
}

void cTiffLibrary::put32(uint8_t* p, uint32_t v) const
{
    // Chooses which half goes first; `put16` then orders the bytes inside each half.
    if (m_byteOrder == kTiffBigEndian) {
        put16(p, static_cast<uint16_t>(v >> 16));
        put16(p + 2, static_cast<uint16_t>(v));
    } else {
        put16(p, static_cast<uint16_t>(v));
        put16(p + 2, static_cast<uint16_t>(v >> 16));
    }
}

bool cTiffLibrary::swapsSamples() const
{
    const bool fileBig = m_byteOrder == kTiffBigEndian;
    const bool hostBig = std::endian::native == std::endian::big;
    // Element 0 can speak for all samples because `readDirectory` and `checkLayout` refuse mixed
    // depths. Depths of 8 bits or fewer have no byte order to correct.
    return m_bitsPerSample[0] == 16 && fileBig != hostBig;
}

// ---- fields ----

int32_t cTiffLibrary::planeRowBytes(uint16_t plane) const
{
    // Contiguous rows hold all samples, separate planes one sample a pixel. For three 8-bit
    // samples and a width of 10, the full row is 30 bytes and a plane's row 10. At 1 bit a plane's
    // row is (10 + 7) / 8 = 2 bytes.
    if (m_planarConfiguration != kTiffPlanarSeparate || m_samplesPerPixel <= 1)
        return m_rowBytes;
    const uint64_t bits = uint64_t{m_bitsPerSample.at(plane)} * static_cast<uint64_t>(m_imageWidth);
    return static_cast<int32_t>((bits + 7) / 8);
}

float cTiffLibrary::xResolution() const
{
    // The denominator is not zero once the fields are set: `setDefaults` stores 1, and
    // `setXResolution` and `readDirectory` replace a zero by 1.
    return static_cast<float>(double(m_xResolution[0]) / double(m_xResolution[1]) + 0.5);
}

float cTiffLibrary::yResolution() const
{
    return static_cast<float>(double(m_yResolution[0]) / double(m_yResolution[1]) + 0.5);
}

void cTiffLibrary::setBitsPerSample(uint16_t bits)
{
    // Fills the whole array, not just the samples in use, so it does not matter whether the sample
    // count is set before or after the depth.
    m_bitsPerSample.fill(bits);
}

TiffStatus cTiffLibrary::setBitsPerSampleList(std::span<const uint16_t> bits)
{
    if (bits.empty() || bits.size() > m_bitsPerSample.size())
        return kTiffOutOfRange;
    // Elements beyond the list keep their earlier values. If the sample count is larger than the
    // list and those values differ, `checkLayout` refuses the layout.
    std::copy(bits.begin(), bits.end(), m_bitsPerSample.begin());
    return kTiffOk;
}

void cTiffLibrary::setXResolution(uint32_t numerator, uint32_t denominator)
{
    m_xResolution[0] = numerator;
    m_xResolution[1] = denominator == 0 ? 1 : denominator;
}

void cTiffLibrary::setYResolution(uint32_t numerator, uint32_t denominator)
{
    m_yResolution[0] = numerator;
    m_yResolution[1] = denominator == 0 ? 1 : denominator;
}

void cTiffLibrary::deriveRowBytes()
{
    // Every sample has the same bit count (checked on reading and before writing); the row holds all samples
    // interleaved, which is also what the wrapper delivers for planar files. -1 marks a row beyond 32 bits.
    const uint64_t bitsPerPixel = uint64_t{m_bitsPerSample[0]} * m_samplesPerPixel;
    // Pixels are packed across the row and only its end is rounded up to a byte: 10 pixels of
    // three 1-bit samples are 30 bits, (30 + 7) / 8 = 4 bytes. The product of two 16-bit values
    // and a positive int32 stays within 64 bits.
    const uint64_t bytes = (bitsPerPixel * static_cast<uint64_t>(std::max(m_imageWidth, 0)) + 7) / 8;
    m_rowBytes = bytes > uint64_t{INT32_MAX} ? -1 : static_cast<int32_t>(bytes);
}

uint64_t cTiffLibrary::stripsPerPlane() const
{
    // An image of length 0 still counts one strip, so a writer's tables have at least one element.
    if (m_imageLength <= 0)
        return 1;
    const uint64_t length = static_cast<uint64_t>(m_imageLength);
    const uint64_t rows = m_rowsPerStrip <= 0 || m_rowsPerStrip > m_imageLength
                              ? length
                              : static_cast<uint64_t>(m_rowsPerStrip);
    // Rounds up for a shorter last strip: 100 rows at 30 per strip give 129 / 30 = 4 strips. A
    // strip height that is not positive, or is beyond the image, means one strip.
    return (length + rows - 1) / rows;
}

uint64_t cTiffLibrary::stripsPerImage() const
{
    // Separate planes store all strips of plane 0, then those of plane 1, and so on. Three planes
    // of 4 strips make 12, and plane 1 begins at strip 4; `readRows` computes its strip number in
    // the same way.
    const uint64_t planes = m_planarConfiguration == kTiffPlanarSeparate ? m_samplesPerPixel : 1;
    return stripsPerPlane() * planes;
}

// ---- reading a file ----

TiffStatus cTiffLibrary::open()
{
    // A call while the file is open closes it and fails, so the caller is left with no open file.
    if (m_file.isOpen()) {
        m_file.close();
        return kTiffOpenFailed;
    }
    if (!m_file.openReadOnly())
        return kTiffOpenFailed;
    std::array<uint8_t, kHeaderBytes> header{};
    // A file shorter than the header yields 0, which matches neither mark. The two bytes of a TIFF
    // mark are equal, so they can be combined before the byte order is known.
    const uint16_t mark = m_file.readAt(0, header.data(), header.size())
                              ? static_cast<uint16_t>(header[0] << 8 | header[1])
                              : 0;
    if (mark != kTiffLittleEndian && mark != kTiffBigEndian) {
        m_file.close();
        return kTiffNotTiff;
    }
    // Must be set before the version is read, because `get16` follows it.
    m_byteOrder = mark;
    if (get16(&header[2]) != kTiffVersion) {
        m_file.close();
        return kTiffNotTiff;
    }
    return kTiffOk;
}

// For an index of 0 or more this yields the offset of that directory. For a negative index it
// yields the position of the zero pointer that ends the chain, which is where
// `writeDirectoryEntries` links a new directory.
TiffStatus cTiffLibrary::findDirectoryOffset(int32_t index, uint64_t* offset)
{
    // The walk ends at a zero pointer, at a pointer outside the file, or at a directory seen before.
    uint64_t pointer = 4;
    std::unordered_set<uint64_t> seen;
    for (int32_t n = 0;; ++n) {
        std::array<uint8_t, 4> bytes{};
        if (!m_file.readAt(pointer, bytes.data(), bytes.size()))
            return kTiffReadFailed;
        const uint64_t directory = get32(bytes.data());
        if (directory == 0) {
            // The chain ended before the wanted directory was reached.
            if (index >= 0)
                return kTiffReadFailed;
            *offset = pointer;
            return kTiffOk;
        }
        std::array<uint8_t, 2> count{};
        // The insertion fails for a repeated offset, so a chain that loops back on itself ends
        // with an error instead of running on.
        if (!seen.insert(directory).second || !m_file.readAt(directory, count.data(), count.size()))
            return kTiffReadFailed;
        if (n == index) {
            *offset = directory;
            return kTiffOk;
        }
        // The pointer to the next directory follows the entries: a directory at offset 8 with 10
        // entries has it at 8 + 2 + 120 = 130.
        pointer = directory + 2 + uint64_t{kEntryBytes} * get16(count.data());
    }
}

// Searches linearly because a table read from a file need not be sorted; of duplicate tags the
// first one wins. The pointer refers into `m_entries`, so it must not be kept across a change to
// that list.
const TiffEntry* cTiffLibrary::findEntry(uint16_t tag) const
{
    for (const TiffEntry& entry : m_entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

// Reads elements from `first` on into `values`, widening each to 32 bits. When the entry has fewer
// elements than `values` can hold, the rest of `values` is left as it was and the call still
// succeeds.
TiffStatus cTiffLibrary::readTag(uint16_t tag, uint32_t first, std::span<uint32_t> values)
{
    const TiffEntry* entry = findEntry(tag);
    if (entry == nullptr)
        return kTiffNoTag;
    const uint32_t size = typeSize(entry->type);
    // RATIONAL and the other types are refused here; `readDirectory` reads the resolutions on its
    // own.
    if (entry->type != kTypeByte && entry->type != kTypeShort && entry->type != kTypeLong)
        return kTiffNotTiff;
    if (first >= entry->count)
        return kTiffReadFailed;
    const size_t n = std::min<uint64_t>(values.size(), entry->count - first);
    const uint64_t total = uint64_t{entry->count} * size;
    const uint8_t* source = entry->value.data();
    std::vector<uint8_t> bytes;
    // Whether the value field holds data or an offset depends on the size of the whole entry, not
    // on the part wanted: two SHORTs take 4 bytes and sit in the entry, three take 6 and lie
    // elsewhere in the file.
    if (total > 4) {
        const uint64_t offset = get32(entry->value.data()) + uint64_t{first} * size;
        // The offset is compared first so that the subtraction cannot wrap. The check also comes
        // before the allocation below, which is thereby limited by the file's size.
        if (offset > m_file.size() || n * size > m_file.size() - offset)
            return kTiffReadFailed;
        bytes.resize(n * size);
        if (!m_file.readAt(offset, bytes.data(), bytes.size()))
            return kTiffReadFailed;
        source = bytes.data();
    } else {
        // Values inside the entry are packed from its first byte in the file's byte order, so the
        // second SHORT is at byte 2.
        source += size_t{first} * size;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = source + i * size;
        values[i] = size == 1 ? *p : size == 2 ? get16(p) : get32(p);
    }
    return kTiffOk;
}

// A missing tag counts as success with `present` false and `value` untouched. An entry of an
// unsuitable type, or with no elements, is an error.
TiffStatus cTiffLibrary::readScalar(uint16_t tag, uint32_t* value, bool* present)
{
    *present = false;
    uint32_t v = 0;
    const TiffStatus status = readTag(tag, 0, std::span<uint32_t>(&v, 1));
    if (status == kTiffNoTag)
        return kTiffOk;
    if (status != kTiffOk)
        return status;
    *value = v;
    *present = true;
    return kTiffOk;
}

TiffStatus cTiffLibrary::readStripTables()
{
    // Depends on the image length, rows per strip, sample count and planar configuration, so those
    // fields must already be set.
    const uint64_t needed = stripsPerImage();
    const TiffEntry* offsets = findEntry(kTagStripOffsets);
    // More offsets than needed are accepted and the surplus is ignored; fewer would leave rows
    // without a strip.
    if (offsets == nullptr || (offsets->type != kTypeShort && offsets->type != kTypeLong) ||
        offsets->count < needed)
        return kTiffNotTiff;
    m_stripOffsetsType = offsets->type;
    // needed <= count, and an out-of-line table must lie inside the file: the allocation is bounded by the
    // file's size.
    const uint64_t tableBytes = uint64_t{offsets->count} * typeSize(offsets->type);
    if (tableBytes > 4 && tableBytes > m_file.size())
        return kTiffReadFailed;
    try {
        m_stripOffsets.assign(static_cast<size_t>(needed), 0);
        m_stripByteCounts.clear();
        if (TiffStatus status = readTag(kTagStripOffsets, 0, m_stripOffsets); status != kTiffOk)
            return status;
        const TiffEntry* counts = findEntry(kTagStripByteCounts);
        // Byte counts are optional. When they are missing, too few or of another type, the vector
        // stays empty, and `stripEnd` then falls back on the file's end.
        if (counts != nullptr && (counts->type == kTypeShort || counts->type == kTypeLong) &&
            counts->count >= needed) {
            m_stripByteCountsType = counts->type;
            const uint64_t countBytes = uint64_t{counts->count} * typeSize(counts->type);
            if (countBytes <= 4 || countBytes <= m_file.size()) {
                m_stripByteCounts.assign(static_cast<size_t>(needed), 0);
                if (readTag(kTagStripByteCounts, 0, m_stripByteCounts) != kTiffOk)
                    m_stripByteCounts.clear(); // unreadable counts: strips run to the end of the file
            }
        }
    } catch (const std::bad_alloc&) {
        return kTiffNoMemory;
    }
    return kTiffOk;
}

TiffStatus cTiffLibrary::readDirectory(int32_t index)
{
    if (!m_file.isOpen())
        return kTiffNotOpen;
    // The strip being decoded belonged to the directory loaded before, and its number may mean
    // another strip in the new one.
    m_decodeStrip = -1;
    uint64_t offset = 0;
    if (TiffStatus status = findDirectoryOffset(index, &offset); status != kTiffOk)
        return status;
    std::array<uint8_t, 2> countBytes{};
    if (!m_file.readAt(offset, countBytes.data(), countBytes.size()))
        return kTiffReadFailed;
    const uint32_t count = get16(countBytes.data());
    const uint64_t tableBytes = uint64_t{count} * kEntryBytes;
    // The count was just read at `offset`, so `offset + 2` is within the file and the subtraction
    // cannot wrap. A 16-bit count limits the table to 65535 x 12 = 786420 bytes.
    if (tableBytes > m_file.size() - (offset + 2))
        return kTiffReadFailed; // checked before the table is allocated
    std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
    if (!m_file.readAt(offset + 2, table.data(), table.size()))
        return kTiffReadFailed;
    m_directoryOffset = offset;
    m_entries.clear();
    m_entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = &table[size_t{i} * kEntryBytes];
        TiffEntry entry;
        entry.tag = get16(p);
        entry.type = get16(p + 2);
        entry.count = get32(p + 4);
        // Kept as raw file bytes, since their meaning depends on type and count; `readTag` decodes
        // them.
        std::memcpy(entry.value.data(), p + 8, 4);
        m_entries.push_back(entry);
    }

    // Fields, with the TIFF defaults for what is missing.
    const TiffEntry* width = findEntry(kTagImageWidth);
    const TiffEntry* length = findEntry(kTagImageLength);
    if (width == nullptr || length == nullptr || findEntry(kTagStripOffsets) == nullptr)
        return kTiffNotTiff;
    // Remembered because `writeFieldEntries` keeps a SHORT field SHORT when its value fits.
    m_imageWidthType = width->type;
    m_imageLengthType = length->type;
    uint32_t value = 0;
    bool present = false;
    struct Scalar
    {
        uint16_t tag;
        uint32_t fallback;
        uint32_t* out;
    };
    // Values are gathered at 32 bits, so the checks below see them whole before they are narrowed
    // into the fields.
    uint32_t widthValue = 0, lengthValue = 0, subfile = 0, compression = 0, photometric = 0, samples = 0,
             rows = 0, planar = 0, unit = 0, predictor = 0, fillOrder = 0;
    const Scalar scalars[] = {
        {kTagImageWidth, 0, &widthValue},
        {kTagImageLength, 0, &lengthValue},
        {kTagNewSubfileType, 0, &subfile},
        {kTagCompression, kTiffCompressionNone, &compression},
        {kTagPhotometric, 0, &photometric},
        {kTagSamplesPerPixel, 1, &samples},
        {kTagRowsPerStrip, 0, &rows},
        {kTagPlanarConfiguration, 1, &planar},
        {kTagResolutionUnit, kUnitInch, &unit},
        {kTagPredictor, kPredictorNone, &predictor},
        {kTagFillOrder, kFillOrderMsbFirst, &fillOrder},
    };
    // A missing tag takes its fallback, but one that is present and unreadable fails the whole
    // directory.
    for (const Scalar& scalar : scalars) {
        if (readScalar(scalar.tag, &value, &present) != kTiffOk)
            return kTiffNotTiff;
        *scalar.out = present ? value : scalar.fallback;
    }
    // Width and length are held as int32, and a read image must have at least one row and one
    // column.
    if (widthValue == 0 || lengthValue == 0 || widthValue > INT32_MAX || lengthValue > INT32_MAX)
        return kTiffNotTiff;
    if (samples == 0)
        return kTiffNotTiff;
    // Compression and Predictor are 16-bit fields: a wider value (from a LONG entry) names no scheme the
    // codec knows, and cutting it to 16 bits could turn it into one.
    if (samples > kTiffMaxSamples || (planar != kTiffPlanarContiguous && planar != kTiffPlanarSeparate) ||
        fillOrder != kFillOrderMsbFirst || compression > UINT16_MAX || predictor > UINT16_MAX)
        return kTiffUnsupported;
    m_imageWidth = static_cast<int32_t>(widthValue);
    m_imageLength = static_cast<int32_t>(lengthValue);
    m_newSubfileType = subfile;
    m_compression = static_cast<uint16_t>(compression);
    m_photometric = static_cast<uint16_t>(photometric);
    m_samplesPerPixel = static_cast<uint16_t>(samples);
    // With one sample both configurations store the same bytes, so the plane arithmetic is
    // avoided.
    m_planarConfiguration = samples == 1 ? kTiffPlanarContiguous : static_cast<uint16_t>(planar);
    m_resolutionUnit = unit == 0 ? kUnitInch : static_cast<uint16_t>(unit);
    m_predictor = static_cast<uint16_t>(predictor);
    // A strip height of 0 or beyond the image becomes the image length. For 50 rows, the TIFF
    // default of 4294967295 becomes 50, which also keeps the conversion to int32 in range.
    m_rowsPerStrip = rows == 0 || rows > lengthValue ? m_imageLength : static_cast<int32_t>(rows);
    if (const TiffEntry* r = findEntry(kTagRowsPerStrip))
        m_rowsPerStripType = r->type;

    // BitsPerSample: one value for every sample, all equal (a single value stands for all).
    std::array<uint32_t, kTiffMaxSamples> bits{};
    bits.fill(1);
    const TiffEntry* bitsEntry = findEntry(kTagBitsPerSample);
    if (bitsEntry != nullptr) {
        // The entry may hold fewer values than there are samples: a single 8 for three samples is
        // spread to 8, 8, 8 below.
        const size_t n = std::min<size_t>(bitsEntry->count, samples);
        if (readTag(kTagBitsPerSample, 0, std::span<uint32_t>(bits.data(), n)) != kTiffOk)
            return kTiffNotTiff;
        for (size_t i = n; i < samples; ++i)
            bits[i] = bits[0];
    }
    // The row size and byte swapping are worked out from one depth, so a pixel of 5, 6 and 5 bits
    // is refused.
    for (size_t i = 0; i < samples; ++i)
        if (bits[i] != bits[0] || !supportedBits(bits[i]))
            return kTiffUnsupported;
    m_bitsPerSample.fill(static_cast<uint16_t>(bits[0]));

    // Resolutions: a zero numerator reads as 300, a zero denominator as 1.
    struct Rational
    {
        uint16_t tag;
        uint32_t* out;
    };
    for (const Rational& r :
         {Rational{kTagXResolution, m_xResolution}, Rational{kTagYResolution, m_yResolution}}) {
        // Cleared first, so a missing, mistyped or unreadable entry falls through to the
        // replacements below and reads as 300/1.
        r.out[0] = 0;
        r.out[1] = 0;
        const TiffEntry* entry = findEntry(r.tag);
        if (entry != nullptr && entry->type == kTypeRational && entry->count >= 1) {
            std::array<uint8_t, 8> bytes{};
            const uint64_t at = get32(entry->value.data());
            if (m_file.readAt(at, bytes.data(), bytes.size())) {
                r.out[0] = get32(bytes.data());
                r.out[1] = get32(bytes.data() + 4);
            }
        }
        if (r.out[0] == 0)
            r.out[0] = kDefaultResolution;
        if (r.out[1] == 0)
            r.out[1] = 1;
    }

    // Needs the width, sample count and depth set above; the strip tables after it need the length
    // and strip height.
    deriveRowBytes();
    if (m_rowBytes < 0)
        return kTiffNotTiff;
    return readStripTables();
}

uint64_t cTiffLibrary::stripEnd(uint64_t strip) const
{
    // A writer knows every strip's bytes exactly: a strip not yet begun has none. A file's strip ends at
    // its StripByteCounts when that is present and non-zero (as libtiff reads them), else at the file's end.
    const uint64_t offset = m_stripOffsets[strip];
    const uint64_t count = m_stripByteCounts.empty() ? 0 : m_stripByteCounts[strip];
    if (count == 0 && !m_file.isWritable())
        return m_file.size();
    // A strip that claims to run past the file is cut at its end: offset 1000 with 500 bytes in a
    // file of 1200 ends at 1200.
    return std::min(m_file.size(), offset + count);
}

TiffStatus cTiffLibrary::startStrip(uint64_t strip)
{
    // Cleared until the set-up has succeeded, so a failure leaves no half-started strip for a
    // later read to continue.
    m_decodeStrip = -1;
    const uint64_t offset = m_stripOffsets[strip];
    const uint64_t end = stripEnd(strip);
    // Also catches a writer's strip that has not been begun, whose offset and count are both 0.
    if (offset >= end)
        return kTiffReadFailed;
    try {
        if (!m_input)
            m_input = std::make_unique_for_overwrite<StripInput>();
        if (m_compression == kTiffCompressionLzw && !m_lzwDecode) {
            m_lzwDecode = std::make_unique<LzwDecodeState>();
            // The single-byte codes are the same in every strip, so they are filled in once when
            // the state is created. For a new strip, resetting `nextFree` is enough to drop the
            // strings of the last one.
            for (uint32_t i = 0; i < 256; ++i) {
                m_lzwDecode->table[i] = lzwEntry(0, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i));
                m_lzwDecode->heads[i] = lzwLiteralHead(static_cast<uint8_t>(i));
            }
        }
    } catch (const std::bad_alloc&) {
        return kTiffNoMemory;
    }
    m_input->start(offset, end);
    m_bitAccumulator = 0;
    m_bitCount = 0;
    if (m_compression == kTiffCompressionLzw) {
        LzwDecodeState& lzw = *m_lzwDecode;
        lzw.nextFree = kLzwFirstString;
        lzw.oldCode = -1;
        lzw.pendingBegin = lzw.pendingEnd = 0;
        lzw.ended = false;
        // Old-style (pre-6.0, least significant bit first) LZW starts with the bytes 0x00 0x01.
        const StripInput& in = *m_input;
        // A current stream opens with the 9-bit clear code 256, most significant bit first, which
        // makes its first byte 0x80. A first byte of 0 therefore cannot be mistaken for it.
        if (m_input->refill(m_file) && in.available() >= 2 && in.buffer[in.position] == 0 &&
            (in.buffer[in.position + 1] & 1) != 0)
            return kTiffUnsupported;
    }
    // From here on, `readRows` may continue this strip from `m_decodeRow` without starting over.
    m_decodeStrip = static_cast<int64_t>(strip);
    m_decodeRow = 0;
    return kTiffOk;
}

namespace {

/// Copies n bytes in 64-byte blocks of vector moves: the string-move instruction that memcpy uses for
/// large blocks has the same slow case as the kernel's copy.
void copyBlocks(uint8_t* to, const uint8_t* from, size_t n)
{
    constexpr size_t kBlock = 64;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        std::memcpy(to + i, from + i, kBlock);
    // The last 0 to 63 bytes: 200 bytes are three blocks and a tail of 8. The two areas must not
    // overlap.
    std::memcpy(to + i, from + i, n - i);
}

} // namespace

bool cTiffLibrary::readPlain(uint64_t offset, uint8_t* dest, size_t n)
{
    // Rows are read straight into the caller's memory, except where that memory lies 1 to 31 bytes ahead
    // of the file's bytes within a page: the kernel's copy runs about eight times slower there, so those
    // bytes come through the aligned strip buffer and one copy of our own.
    constexpr uint64_t kPage = 4096;
    constexpr uint64_t kSlowAhead = 32;
    // The unsigned difference may wrap, but 4096 divides 2^64, so the remainder is still right.
    // Memory at 0x5010 for offset 0x2000 differs by 0x3010, which is 16 within a page and so takes
    // the buffered way.
    const uint64_t ahead = (reinterpret_cast<uintptr_t>(dest) - offset) % kPage;
    if (ahead == 0 || ahead >= kSlowAhead || n < kPage)
        return m_file.readAt(offset, dest, n);
    // Checked before the buffer is pointed at this range, so that `offset + n` cannot wrap or pass
    // the file's end.
    if (offset > m_file.size() || n > m_file.size() - offset)
        return false;
    try {
        if (!m_input)
            m_input = std::make_unique_for_overwrite<StripInput>();
    } catch (const std::bad_alloc&) {
        // The buffer only serves speed; without memory for it the direct read gives the same
        // bytes.
        return m_file.readAt(offset, dest, n);
    }
    // The strip buffer is borrowed: a compressed strip being decoded starts again at its next read.
    m_decodeStrip = -1;
    StripInput& in = *m_input;
    in.start(offset, offset + n);
    for (size_t done = 0; done < n;) {
        if (!in.refill(m_file))
            return false;
        copyBlocks(dest + done, in.buffer.data() + in.position, in.available());
        done += in.available();
    }
    return true;
}

TiffStatus cTiffLibrary::decodeRows(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes)
{
    // Lets `readRows` ask for zero rows to be skipped when decoding already stands at the wanted
    // row.
    if (rows <= 0)
        return kTiffOk;
    switch (m_compression) {
    case kTiffCompressionPackBits:
        return packBitsDecode(data, rows, stride, rowBytes);
    case kTiffCompressionMh:
        return mhDecode(data, rows, stride, rowBytes);
    case kTiffCompressionLzw:
        return lzwDecode(data, rows, stride, rowBytes);
    default:
        return kTiffUnsupported;
    }
}

void cTiffLibrary::undoPredictor(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes) const
{
    // The distance between equal samples of neighbouring pixels: 3 for contiguous RGB, but 1 in a
    // separate plane, where each sample follows its like.
    const size_t step =
        m_planarConfiguration == kTiffPlanarContiguous && m_samplesPerPixel > 1 ? m_samplesPerPixel : 1;
    accumulateRows(data, rows, stride, rowBytes, step);
}

// Reads rows of one plane, one strip per pass of the loop. For contiguous files the only plane is
// 0 and its rows hold all samples. Bytes between `rowBytes` and `stride` are not part of any row.
TiffStatus cTiffLibrary::readRows(uint16_t plane, int32_t firstRow, int32_t count, std::span<uint8_t> data,
                                  size_t stride)
{
    if (!m_file.isOpen())
        return kTiffNotOpen;
    if (count == 0)
        return kTiffOk;
    const uint16_t planes = m_planarConfiguration == kTiffPlanarSeparate ? m_samplesPerPixel : 1;
    // The sum is taken in 64 bits so that a large `firstRow` and `count` cannot overflow. The
    // table test catches strip tables that do not cover the current fields, as before a directory
    // has been read.
    if (firstRow < 0 || count < 0 || int64_t{firstRow} + count > m_imageLength || plane >= planes ||
        m_stripOffsets.size() < stripsPerImage())
        return kTiffOutOfRange;
    const size_t rowBytes = static_cast<size_t>(planeRowBytes(plane));
    if (!rowsFit(count, stride, rowBytes, data.size()))
        return kTiffOutOfRange;
    // Modified Huffman codes runs of black and white, so it applies to one sample of one bit.
    if (!isCompressionKnown(m_compression) ||
        (m_compression == kTiffCompressionMh && (m_samplesPerPixel != 1 || m_bitsPerSample[0] != 1)))
        return kTiffUnsupported;
    const bool predict = m_compression == kTiffCompressionLzw && m_predictor == kPredictorHorizontal;
    // The predictor field is ignored for other compressions. For LZW only 8-bit differencing can
    // be undone, so other combinations are refused instead of yielding wrong samples.
    if (m_compression == kTiffCompressionLzw && m_predictor != kPredictorNone &&
        !(m_predictor == kPredictorHorizontal && m_bitsPerSample[0] == 8))
        return kTiffUnsupported;

    const int64_t rowsPerStrip =
        m_rowsPerStrip <= 0 || m_rowsPerStrip > m_imageLength ? m_imageLength : m_rowsPerStrip;
    const bool swap = swapsSamples();
    int32_t done = 0;
    // With 30 rows per strip, reading 20 rows from row 50 takes two passes: 10 rows from row 20 of
    // strip 1, then 10 from row 0 of strip 2.
    while (done < count) {
        const int64_t row = int64_t{firstRow} + done;
        const int64_t rowInStrip = row % rowsPerStrip;
        const uint64_t strip = static_cast<uint64_t>(row / rowsPerStrip) + uint64_t{plane} * stripsPerPlane();
        // The last strip may be shorter: with 100 rows at 30 per strip, strip 3 starts at row 90
        // and has 10.
        const int64_t rowsInStrip = std::min<int64_t>(rowsPerStrip, m_imageLength - (row - rowInStrip));
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(rowsInStrip - rowInStrip, count - done));
        uint8_t* dest = data.data() + size_t(done) * stride;
        if (m_compression == kTiffCompressionNone) {
            // Uncompressed rows have a fixed size, so any row can be reached directly without
            // reading those before it.
            const uint64_t offset = m_stripOffsets[strip] + uint64_t(rowInStrip) * rowBytes;
            if (offset + uint64_t(n) * rowBytes > stripEnd(strip))
                return kTiffReadFailed;
            // Rows packed without gaps come in one read. Otherwise each row is read by itself,
            // which leaves the caller's bytes between rows alone.
            if (stride == rowBytes) {
                if (!readPlain(offset, dest, size_t(n) * rowBytes))
                    return kTiffReadFailed;
            } else {
                for (int32_t r = 0; r < n; ++r)
                    if (!readPlain(offset + uint64_t(r) * rowBytes, dest + size_t(r) * stride, rowBytes))
                        return kTiffReadFailed;
            }
        } else {
            // Compressed strips decode from their start; successive reads continue where the last ended.
            if (m_decodeStrip != static_cast<int64_t>(strip) || m_decodeRow > rowInStrip)
                if (TiffStatus status = startStrip(strip); status != kTiffOk)
                    return status;
            // Rows before the first one wanted are decoded into the first destination row and dropped.
            TiffStatus status = decodeRows(dest, static_cast<int32_t>(rowInStrip - m_decodeRow), 0, rowBytes);
            if (status == kTiffOk)
                status = decodeRows(dest, n, stride, rowBytes);
            // The decoder may have stopped in the middle of a row, so the strip is given up and a
            // later read starts it again.
            if (status != kTiffOk) {
                m_decodeStrip = -1;
                return status;
            }
            m_decodeRow = static_cast<int32_t>(rowInStrip + n);
            if (predict)
                undoPredictor(dest, n, stride, rowBytes);
        }
        // Swapping comes last, on whole decoded rows. It does not meet differencing, which is
        // accepted for 8-bit samples only.
        if (swap)
            for (int32_t r = 0; r < n; ++r)
                swap16(dest + size_t(r) * stride, dest + size_t(r) * stride, rowBytes);
        done += n;
    }
    return kTiffOk;
}

// ---- writing a file ----

TiffStatus cTiffLibrary::create()
{
    if (m_file.isOpen())
        return kTiffOpenFailed;
    if (!m_file.create())
        return kTiffCreateFailed;
    std::array<uint8_t, kHeaderBytes> header{};
    // Both bytes of the mark are equal, so this needs no byte order. Bytes 4 to 7 stay zero: an
    // empty directory chain, whose end `findDirectoryOffset` finds at position 4.
    header[0] = header[1] = static_cast<uint8_t>(m_byteOrder);
    put16(&header[2], kTiffVersion);
    return m_file.append(header.data(), header.size()) ? kTiffOk : kTiffWriteFailed;
}

// Starts the description of a new directory and allows `writeDirectoryEntries` to run once more.
// The offsets of directories already written are kept, as `finishDirectory` looks them up by
// index. Entries stored earlier, such as a colour map, are dropped, so this must come before
// `setColorMap`.
void cTiffLibrary::setDefaults()
{
    m_entries.clear();
    m_directoryOffset = 0;
    m_newSubfileType = 0;
    m_imageWidth = m_imageLength = 0;
    // Not positive, which stands for one strip holding all rows.
    m_rowsPerStrip = -1;
    m_samplesPerPixel = 1;
    m_compression = kTiffCompressionNone;
    m_photometric = kTiffPhotometricMinIsWhite;
    m_planarConfiguration = kTiffPlanarContiguous;
    m_predictor = kPredictorNone;
    m_xResolution[0] = m_yResolution[0] = kDefaultResolution;
    m_xResolution[1] = m_yResolution[1] = 1;
    m_resolutionUnit = kUnitInch;
    m_bitsPerSample.fill(1);
    m_stripOffsetsType = m_stripByteCountsType = m_imageLengthType = m_imageWidthType = m_rowsPerStripType =
        kTypeLong;
    m_stripOffsets.clear();
    m_stripByteCounts.clear();
    m_directoryWritten = false;
    // First above end is the empty range; `markStrip` widens it and `writeMarkedStrips` returns at
    // once while it is empty.
    m_dirtyFirst = UINT64_MAX;
    m_dirtyEnd = 0;
}

// TIFF wants directories and values stored outside their entry to begin at even offsets; a file of
// 131 bytes gets one zero byte and grows to 132.
bool cTiffLibrary::alignEnd()
{
    static constexpr uint8_t kPad = 0;
    return m_file.size() % 2 == 0 || m_file.append(&kPad, 1);
}

TiffStatus cTiffLibrary::setEntry(const TiffEntry& entry)
{
    // The list is kept in ascending tag order, which TIFF requires in the file and which this
    // binary search relies on. An entry with the same tag is replaced where it stands.
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), entry.tag,
                               [](const TiffEntry& e, uint16_t tag) { return e.tag < tag; });
    if (at != m_entries.end() && at->tag == entry.tag) {
        *at = entry;
        return kTiffOk;
    }
    // Only a new tag can meet the limit; replacing one still works in a full table.
    if (m_entries.size() >= kMaxWriteEntries)
        return kTiffTableFull;
    m_entries.insert(at, entry);
    return kTiffOk;
}

void cTiffLibrary::deleteEntry(uint16_t tag)
{
    std::erase_if(m_entries, [tag](const TiffEntry& e) { return e.tag == tag; });
}

// Builds the values in file byte order and stores them in the entry, or at the end of the file
// when they are too long. Calling it again for a long value appends a new copy and points the
// entry there. The type must be one `typeSize` knows.
TiffStatus cTiffLibrary::writeTag(uint16_t tag, uint16_t type, uint32_t count, const uint32_t* values)
{
    // values hold one number per element, two (numerator, denominator) per RATIONAL.
    const uint32_t size = typeSize(type);
    std::vector<uint8_t> bytes(size_t{count} * size);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = &bytes[size_t{i} * size];
        switch (type) {
        case kTypeShort:
            put16(p, static_cast<uint16_t>(values[i]));
            break;
        case kTypeLong:
            put32(p, values[i]);
            break;
        case kTypeRational:
            put32(p, values[2 * i]);
            put32(p + 4, values[2 * i + 1]);
            break;
        default:
            *p = static_cast<uint8_t>(values[i]);
            break;
        }
    }
    TiffEntry entry{tag, type, count, {}};
    // Short values sit in the first bytes of the field and the rest stays zero: a single SHORT
    // uses two of the four.
    if (bytes.size() <= 4) {
        std::copy(bytes.begin(), bytes.end(), entry.value.begin());
    } else {
        // Aligned first, because the file's size after padding is the offset that the entry
        // records. Offsets are 32-bit, hence the limit.
        if (!alignEnd() || m_file.size() > UINT32_MAX)
            return kTiffWriteFailed;
        put32(entry.value.data(), static_cast<uint32_t>(m_file.size()));
        if (!m_file.append(bytes.data(), bytes.size()) || !alignEnd())
            return kTiffWriteFailed;
    }
    return setEntry(entry);
}

TiffStatus cTiffLibrary::setColorMap(std::span<const uint16_t> map)
{
    if (!m_file.isOpen() || !m_file.isWritable())
        return kTiffNotOpen;
    // Three equal runs for red, green and blue, with at most 65536 colours each, the number a
    // 16-bit index can name.
    if (map.empty() || map.size() % 3 != 0 || map.size() > 3 * 65536)
        return kTiffOutOfRange;
    const std::vector<uint32_t> values(map.begin(), map.end());
    // The values are written now, ahead of the directory; the entry waits in `m_entries` until
    // `writeDirectoryEntries` stores the table.
    return writeTag(kTagColorMap, kTypeShort, static_cast<uint32_t>(values.size()), values.data());
}

// Decides whether the current fields describe a file that this code can write. It runs before the
// directory is first written and again in `finishDirectory`, since setters may have changed fields
// in between.
TiffStatus cTiffLibrary::checkLayout() const
{
    // A length of 0 is accepted here, unlike in `readDirectory`.
    if (m_imageWidth <= 0 || m_imageLength < 0 || m_samplesPerPixel < 1 ||
        m_samplesPerPixel > kTiffMaxSamples)
        return kTiffNotTiff;
    // Looks at the samples in use; array elements beyond the sample count may hold anything.
    for (int i = 0; i < m_samplesPerPixel; ++i)
        if (m_bitsPerSample[size_t(i)] != m_bitsPerSample[0] || !supportedBits(m_bitsPerSample[size_t(i)]))
            return kTiffUnsupported;
    if (!isCompressionKnown(m_compression) || m_planarConfiguration != kTiffPlanarContiguous)
        return kTiffUnsupported;
    if (m_compression == kTiffCompressionMh && (m_samplesPerPixel != 1 || m_bitsPerSample[0] != 1))
        return kTiffUnsupported;
    if (m_predictor != kPredictorNone && !(m_predictor == kPredictorHorizontal &&
                                           m_compression == kTiffCompressionLzw && m_bitsPerSample[0] == 8))
        return kTiffUnsupported;
    // The limit is 16777216 strips, whose two tables of 4-byte numbers take 128 MiB.
    if (stripsPerImage() > kMaxWriteStrips)
        return kTiffNotTiff;
    return kTiffOk;
}

TiffStatus cTiffLibrary::writeFieldEntries()
{
    // SHORT is kept only while the value fits: a remembered SHORT with the value 70000 is written
    // as LONG.
    const auto typeFor = [](uint16_t remembered, uint32_t value) {
        return remembered == kTypeShort && value <= UINT16_MAX ? kTypeShort : kTypeLong;
    };
    const uint32_t width = static_cast<uint32_t>(m_imageWidth);
    const uint32_t length = static_cast<uint32_t>(m_imageLength);
    // The one-strip marker is written as the real row count, and as 1 for an image that has no
    // rows yet.
    const uint32_t rows = m_rowsPerStrip <= 0 ? std::max<uint32_t>(length, 1) : uint32_t(m_rowsPerStrip);
    std::array<uint32_t, kTiffMaxSamples> bits{};
    std::copy(m_bitsPerSample.begin(), m_bitsPerSample.end(), bits.begin());
    const uint32_t subfile = m_newSubfileType, compression = m_compression, photometric = m_photometric,
                   samples = m_samplesPerPixel, planar = m_planarConfiguration, unit = m_resolutionUnit,
                   predictor = m_predictor;
    struct Field
    {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        const uint32_t* values;
        bool store;
    };
    const Field fields[] = {
        {kTagNewSubfileType, kTypeLong, 1, &subfile, true},
        {kTagImageWidth, typeFor(m_imageWidthType, width), 1, &width, true},
        {kTagImageLength, typeFor(m_imageLengthType, length), 1, &length, true},
        {kTagBitsPerSample, kTypeShort, samples, bits.data(), true},
        {kTagCompression, kTypeShort, 1, &compression, true},
        {kTagPhotometric, kTypeShort, 1, &photometric, true},
        {kTagSamplesPerPixel, kTypeShort, 1, &samples, true},
        {kTagRowsPerStrip, typeFor(m_rowsPerStripType, rows), 1, &rows, true},
        {kTagXResolution, kTypeRational, 1, m_xResolution, true},
        {kTagYResolution, kTypeRational, 1, m_yResolution, true},
        {kTagPlanarConfiguration, kTypeShort, 1, &planar, samples > 1},
        {kTagResolutionUnit, kTypeShort, 1, &unit, true},
        {kTagPredictor, kTypeShort, 1, &predictor, predictor != kPredictorNone},
    };
    for (const Field& field : fields) {
        // Deleting, not just skipping, removes an entry stored under earlier field values. It can
        // change the number of entries, which `finishDirectory` checks for.
        if (!field.store) {
            deleteEntry(field.tag);
            continue;
        }
        if (TiffStatus status = writeTag(field.tag, field.type, field.count, field.values); status != kTiffOk)
            return status;
    }
    return kTiffOk;
}

// Reserves both tables in the file at full length before any strip exists. `writeMarkedStrips`
// fills in the real numbers later, in place, so the table sizes are fixed from here on.
TiffStatus cTiffLibrary::writeStripTables()
{
    if ((m_stripOffsetsType != kTypeShort && m_stripOffsetsType != kTypeLong) ||
        (m_stripByteCountsType != kTypeShort && m_stripByteCountsType != kTypeLong))
        return kTiffNotTiff;
    const uint64_t strips = stripsPerImage();
    try {
        // A zero offset and count mark a strip not yet begun; `stripEnd` then gives an empty range
        // and reading it fails.
        m_stripOffsets.assign(static_cast<size_t>(strips), 0);
        m_stripByteCounts.assign(static_cast<size_t>(strips), 0);
    } catch (const std::bad_alloc&) {
        return kTiffNoMemory;
    }
    const std::vector<uint32_t> zeros(static_cast<size_t>(strips), 0);
    for (const auto& [tag, type] : {std::pair{kTagStripOffsets, m_stripOffsetsType},
                                    std::pair{kTagStripByteCounts, m_stripByteCountsType}}) {
        // Offsets are always written as LONG, byte counts in their type (SHORT only when a strip fits it).
        const uint16_t written = tag == kTagStripOffsets ? kTypeLong : type;
        if (TiffStatus status = writeTag(tag, written, static_cast<uint32_t>(strips), zeros.data());
            status != kTiffOk)
            return status;
    }
    return kTiffOk;
}

TiffStatus cTiffLibrary::writeTable(uint64_t offset)
{
    // Entry count, entries and the pointer to the next directory: 14 entries take 2 + 168 + 4 =
    // 174 bytes. The last four stay zero, which ends the chain.
    std::vector<uint8_t> bytes(2 + m_entries.size() * kEntryBytes + 4, 0);
    put16(bytes.data(), static_cast<uint16_t>(m_entries.size()));
    for (size_t i = 0; i < m_entries.size(); ++i) {
        uint8_t* p = &bytes[2 + i * kEntryBytes];
        put16(p, m_entries[i].tag);
        put16(p + 2, m_entries[i].type);
        put32(p + 4, m_entries[i].count);
        std::memcpy(p + 8, m_entries[i].value.data(), 4);
    }
    return m_file.writeAt(offset, bytes.data(), bytes.size()) ? kTiffOk : kTiffWriteFailed;
}

TiffStatus cTiffLibrary::writeDirectoryEntries()
{
    if (!m_file.isOpen() || !m_file.isWritable())
        return kTiffNotOpen;
    // One directory for each `setDefaults`; a second call would replace the strip tables of rows
    // already written.
    if (m_directoryWritten)
        return kTiffWriteFailed;
    if (TiffStatus status = checkLayout(); status != kTiffOk)
        return status;
    deriveRowBytes();
    if (m_rowBytes < 0)
        return kTiffNotTiff;
    // Position of the pointer that currently ends the chain: byte 4 for the first directory, the
    // end of the previous table for a later one.
    uint64_t link = 0;
    if (findDirectoryOffset(-1, &link) != kTiffOk)
        return kTiffWriteFailed;
    TiffStatus status = writeFieldEntries();
    if (status == kTiffOk)
        status = writeStripTables();
    if (status != kTiffOk)
        return status == kTiffWriteFailed || status == kTiffTableFull || status == kTiffNoMemory
                   ? status
                   : kTiffWriteFailed;
    if (!alignEnd() || m_file.size() > UINT32_MAX)
        return kTiffWriteFailed;
    m_directoryOffset = m_file.size();
    if (writeTable(m_directoryOffset) != kTiffOk)
        return kTiffWriteFailed;
    std::array<uint8_t, 4> pointer{};
    put32(pointer.data(), static_cast<uint32_t>(m_directoryOffset));
    // The link is written last. If an earlier step fails, the chain still ends where it did and
    // does not lead to an incomplete table.
    if (!m_file.writeAt(link, pointer.data(), pointer.size()))
        return kTiffWriteFailed;
    m_writtenDirectories.push_back(m_directoryOffset);
    m_directoryWritten = true;
    m_writeStrip = -1;
    return kTiffOk;
}

TiffStatus cTiffLibrary::patchTagElement(uint16_t tag, uint32_t element, uint32_t value)
{
    const auto at =
        std::find_if(m_entries.begin(), m_entries.end(), [tag](const TiffEntry& e) { return e.tag == tag; });
    if (at == m_entries.end())
        return kTiffNoTag;
    const uint32_t size = typeSize(at->type);
    if (element >= at->count || (size != 2 && size != 4))
        return kTiffOutOfRange;
    std::array<uint8_t, 4> bytes{};
    if (size == 2)
        put16(bytes.data(), static_cast<uint16_t>(value));
    else
        put32(bytes.data(), value);
    if (at->count == 1) {
        // The copy in memory must change too, as `finishDirectory` writes the table from it and
        // would otherwise put the old placeholder back.
        at->value = bytes;
        // With the directory at 200, the value of the entry at index 2 lies at 200 + 2 + 24 + 8 =
        // 234.
        const uint64_t field =
            m_directoryOffset + 2 + uint64_t{kEntryBytes} * uint64_t(at - m_entries.begin()) + 8;
        return m_file.writeAt(field, bytes.data(), 4) ? kTiffOk : kTiffWriteFailed;
    }
    const uint64_t offset = get32(at->value.data()) + uint64_t{element} * size;
    return m_file.writeAt(offset, bytes.data(), size) ? kTiffOk : kTiffWriteFailed;
}

TiffStatus cTiffLibrary::patchTagRange(uint16_t tag, uint32_t first, std::span<const uint32_t> values)
{
    // The table of a one-strip image is stored inside its entry, a case that `patchTagElement`
    // handles. Longer ranges go out below in a single write.
    if (values.size() == 1)
        return patchTagElement(tag, first, values[0]);
    const TiffEntry* at = findEntry(tag);
    if (at == nullptr)
        return kTiffNoTag;
    const uint32_t size = typeSize(at->type);
    // `first` is compared before the subtraction, which would otherwise wrap.
    if (first > at->count || values.size() > at->count - first || (size != 2 && size != 4))
        return kTiffOutOfRange;
    std::vector<uint8_t> bytes(values.size() * size);
    for (size_t i = 0; i < values.size(); ++i) {
        if (size == 2)
            put16(&bytes[i * 2], static_cast<uint16_t>(values[i]));
        else
            put32(&bytes[i * 4], values[i]);
    }
    const uint64_t offset = get32(at->value.data()) + uint64_t{first} * size;
    return m_file.writeAt(offset, bytes.data(), bytes.size()) ? kTiffOk : kTiffWriteFailed;
}

void cTiffLibrary::markStrip(uint64_t strip)
{
    // Keeps one half-open range and not a set. Marking strips 5 and 3 gives 3 to 6, so strip 4 is
    // written again too, with the values it already has in memory.
    m_dirtyFirst = std::min(m_dirtyFirst, strip);
    m_dirtyEnd = std::max(m_dirtyEnd, strip + 1);
}

TiffStatus cTiffLibrary::writeMarkedStrips()
{
    if (m_dirtyFirst >= m_dirtyEnd)
        return kTiffOk;
    const uint32_t first = static_cast<uint32_t>(m_dirtyFirst);
    const size_t n = static_cast<size_t>(m_dirtyEnd - m_dirtyFirst);
    // Emptied before patching, so a failed write is not tried again by the next call.
    m_dirtyFirst = UINT64_MAX;
    m_dirtyEnd = 0;
    if (patchTagRange(kTagStripOffsets, first, std::span(m_stripOffsets).subspan(first, n)) != kTiffOk ||
        patchTagRange(kTagStripByteCounts, first, std::span(m_stripByteCounts).subspan(first, n)) != kTiffOk)
        return kTiffWriteFailed;
    return kTiffOk;
}

TiffStatus cTiffLibrary::writeRows(uint16_t plane, int32_t firstRow, int32_t count,
                                   std::span<const uint8_t> data, size_t stride)
{
    // The strips' table entries are written once the call's rows are on disk, so that the tables on disk
    // always describe bytes that are there: a file cut short stays readable.
    const TiffStatus status = writeStrips(plane, firstRow, count, data, stride);
    // Runs even when the rows failed, so strips that did reach the file are recorded. The first
    // failure is the one reported.
    const TiffStatus tables = writeMarkedStrips();
    return status != kTiffOk ? status : tables;
}

TiffStatus cTiffLibrary::writeStrips(uint16_t plane, int32_t firstRow, int32_t count,
                                     std::span<const uint8_t> data, size_t stride)
{
    if (!m_file.isOpen() || !m_file.isWritable())
        return kTiffNotOpen;
    if (!m_directoryWritten)
        return kTiffWriteFailed;
    if (count == 0)
        return kTiffOk;
    const size_t rowBytes = static_cast<size_t>(m_rowBytes);
    if (plane != 0 || firstRow < 0 || count < 0 || int64_t{firstRow} + count > m_imageLength ||
        !rowsFit(count, stride, rowBytes, data.size()))
        return kTiffOutOfRange;
    // A strip read back while it was being written was started with the end it had then. These
    // rows may extend it, so the next read starts it afresh.
    m_decodeStrip = -1;
    const int64_t rowsPerStrip =
        m_rowsPerStrip <= 0 || m_rowsPerStrip > m_imageLength ? m_imageLength : m_rowsPerStrip;
    int32_t done = 0;
    while (done < count) {
        const int64_t row = int64_t{firstRow} + done;
        const int32_t rowInStrip = static_cast<int32_t>(row % rowsPerStrip);
        const int64_t strip = row / rowsPerStrip;
        if (strip != m_writeStrip) {
            if (m_writeStrip >= 0)
                if (TiffStatus status = endStrip(); status != kTiffOk)
                    return status;
            // Checked after the previous strip has ended. With 30 rows per strip, a first call for
            // row 5 is refused, since the rows before it would be missing from the strip.
            if (rowInStrip != 0)
                return kTiffOutOfRange; // rows go in row order, each strip from its first row
            if (m_file.size() > UINT32_MAX)
                return kTiffWriteFailed;
            // A strip starts at the current end of the file. Writing a finished strip again from
            // its first row thus places it anew and points the tables to the new copy.
            const uint32_t start = static_cast<uint32_t>(m_file.size());
            m_stripOffsets[size_t(strip)] = start;
            m_stripByteCounts[size_t(strip)] = 0;
            markStrip(uint64_t(strip));
            m_writeStrip = strip;
            m_rowInStrip = 0;
            m_stripByteCount = 0;
            try {
                if (!m_output)
                    m_output = std::make_unique_for_overwrite<StripOutput>();
                if (m_compression == kTiffCompressionLzw && !m_lzwEncode)
                    m_lzwEncode = std::make_unique<LzwEncodeState>();
            } catch (const std::bad_alloc&) {
                return kTiffNoMemory;
            }
            m_output->count = 0;
            if (m_compression == kTiffCompressionLzw) {
                if (TiffStatus status = lzwEncode(nullptr, 0); status != kTiffOk) // starts the code stream
                    return status;
            }
        } else if (rowInStrip != m_rowInStrip) {
            // Within a strip, rows must go on exactly where the last ones ended: after rows 0 to 4
            // the next one is row 5.
            return kTiffOutOfRange;
        }
        const int64_t rowsInStrip = std::min<int64_t>(rowsPerStrip, m_imageLength - (row - rowInStrip));
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(rowsInStrip - rowInStrip, count - done));
        const uint8_t* source = data.data() + size_t(done) * stride;
        // Rows that need neither conversion nor closing up go to the file in one append, without
        // the output buffer.
        if (m_compression == kTiffCompressionNone && stride == rowBytes && !swapsSamples()) {
            if (!stripHasRoom(uint64_t(n) * rowBytes) || !m_file.append(source, size_t(n) * rowBytes))
                return kTiffWriteFailed;
            m_stripByteCount += static_cast<uint32_t>(size_t(n) * rowBytes);
        } else {
            for (int32_t r = 0; r < n; ++r)
                if (TiffStatus status = encodeRow(source + size_t(r) * stride, rowBytes); status != kTiffOk)
                    return status;
        }
        // Emptied on each pass, so the byte count stored next covers bytes already in the file.
        if (flushOutput() != kTiffOk)
            return kTiffWriteFailed;
        // Changes the copy in memory, which lets rows be read back before their strip ends. A
        // strip continued by a later call reaches the table on disk when `endStrip` marks it.
        m_stripByteCounts[size_t(strip)] = m_stripByteCount;
        m_rowInStrip += n;
        done += n;
        // Compares with this strip's own height, so a short last strip is ended as well.
        if (m_rowInStrip == rowsInStrip)
            if (TiffStatus status = endStrip(); status != kTiffOk)
                return status;
    }
    return kTiffOk;
}

TiffStatus cTiffLibrary::encodeRow(const uint8_t* row, size_t rowBytes)
{
    const bool predict = m_predictor == kPredictorHorizontal;
    const bool swap = swapsSamples();
    if (swap && m_compression == kTiffCompressionNone) {
        // Swapped straight into the output buffer, which is flushed as it fills.
        StripOutput& out = *m_output;
        for (size_t done = 0; done < rowBytes;) {
            // At least two bytes of room are needed for one sample. The even limit below keeps a
            // sample from being split between two flushes: a room of 7 takes 6 bytes.
            if (out.room() < 2 && flushOutput() != kTiffOk)
                return kTiffWriteFailed;
            const size_t n = std::min<size_t>(rowBytes - done, out.room() & ~uint32_t{1});
            swap16(row + done, out.cursor(), n);
            out.count += static_cast<uint32_t>(n);
            done += n;
        }
        return kTiffOk;
    }
    // At most one of the two applies, as `checkLayout` allows differencing for 8-bit samples only.
    if (predict || swap) {
        // The caller's row is left alone: differencing and swapping work on a copy.
        try {
            m_rowScratch.resize(rowBytes);
        } catch (const std::bad_alloc&) {
            return kTiffNoMemory;
        }
        uint8_t* copy = m_rowScratch.data();
        if (swap) {
            swap16(row, copy, rowBytes);
        } else {
            const size_t step = std::min<size_t>(m_samplesPerPixel > 1 ? m_samplesPerPixel : 1, rowBytes);
            std::memcpy(copy, row, step);
            // Subtracts from the caller's row and not from the copy, whose earlier bytes are
            // already differences. The bytes 10, 15, 14 become 10, 5, 255, which `accumulateRows`
            // turns back.
            for (size_t i = step; i < rowBytes; ++i)
                copy[i] = static_cast<uint8_t>(row[i] - row[i - step]);
        }
        row = copy;
    }
    switch (m_compression) {
    case kTiffCompressionPackBits:
        return packBitsEncode(row, rowBytes);
    case kTiffCompressionMh:
        return mhEncode(row, rowBytes);
    case kTiffCompressionLzw:
        return lzwEncode(row, rowBytes);
    default:
        // Anything buffered goes out first, so that the bytes keep their order in the strip.
        if (flushOutput() != kTiffOk || !stripHasRoom(rowBytes) || !m_file.append(row, rowBytes))
            return kTiffWriteFailed;
        m_stripByteCount += static_cast<uint32_t>(rowBytes);
        return kTiffOk;
    }
}

TiffStatus cTiffLibrary::flushOutput()
{
    if (!m_output || m_output->count == 0)
        return kTiffOk;
    const uint32_t count = m_output->count;
    // The steps run in this order and stop at the first failure. The size is tested after the
    // append, so a file that has grown beyond 32-bit offsets counts as failed.
    const bool ok =
        stripHasRoom(count) && m_file.append(m_output->buffer.data(), count) && m_file.size() <= UINT32_MAX;
    // Counted and emptied even after a failure, so the same bytes are not appended a second time.
    m_stripByteCount += count;
    m_output->count = 0;
    return ok ? kTiffOk : kTiffWriteFailed;
}

TiffStatus cTiffLibrary::endStrip()
{
    if (m_writeStrip < 0)
        return kTiffOk;
    const uint32_t strip = static_cast<uint32_t>(m_writeStrip);
    // Cleared first, so ending the strip happens once: after a failure here, a later `endStrip`
    // finds nothing to do.
    m_writeStrip = -1;
    if (m_compression == kTiffCompressionLzw) {
        // Must precede the flush, which carries the end of the code stream to the file along with
        // the last rows.
        if (TiffStatus status = lzwEncode(nullptr, 1); status != kTiffOk) // ends the code stream
            return status;
    }
    if (flushOutput() != kTiffOk)
        return kTiffWriteFailed;
    m_stripByteCounts[strip] = m_stripByteCount;
    markStrip(strip);
    return kTiffOk;
}

TiffStatus cTiffLibrary::finishDirectory(int32_t index)
{
    if (!m_file.isOpen() || !m_file.isWritable())
        return kTiffNotOpen;
    // The index counts the directories this object has written, in the order they were written.
    if (index < 0 || size_t(index) >= m_writtenDirectories.size())
        return kTiffWriteFailed;
    const uint64_t offset = m_writtenDirectories[size_t(index)];
    if (offset == 0 || offset % 2 != 0)
        return kTiffWriteFailed;
    // The open strip is ended and its table entries are stored before the fields are written
    // again, while the entries in memory still match the table on disk.
    if (endStrip() != kTiffOk || writeMarkedStrips() != kTiffOk)
        return kTiffWriteFailed;
    // Strip data may follow the table directly, so it cannot grow. Shortening the image keeps the
    // count, while a predictor set only now would add an entry and is refused. The strip tables
    // keep their first length; `readStripTables` accepts more elements than it needs.
    const size_t entryCount = m_entries.size();
    if (checkLayout() != kTiffOk || writeFieldEntries() != kTiffOk || m_entries.size() != entryCount)
        return kTiffWriteFailed; // the table is rewritten in place and must keep its size
    deriveRowBytes();
    m_directoryOffset = offset;
    return writeTable(offset);
}

TiffStatus cTiffLibrary::closeFile()
{
    if (!m_file.isOpen())
        return kTiffCloseFailed;
    // A reader has nothing to end. For a writer this completes a strip left short because fewer
    // rows came than planned.
    const bool ended = !m_file.isWritable() || (endStrip() == kTiffOk && writeMarkedStrips() == kTiffOk);
    m_decodeStrip = -1;
    // The close comes first in the condition, so the file is closed even when ending the strip
    // failed; that failure is still reported.
    return m_file.close() && ended ? kTiffOk : kTiffCloseFailed;
}

} // namespace vortal
