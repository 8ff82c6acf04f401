// Strip coders of cTiffLibrary: PackBits (32773), CCITT modified Huffman run lengths (2) and LZW (5).
//
// Decoders read the strip through the 256 KiB strip input and write rows of rowBytes bytes, stride bytes
// apart (stride 0 decodes every row into the same place, which drops rows). Malformed data ends the decode
// with kTiffBadData before anything is written outside the row or the code table; the part of the row
// after the fault may then hold bytes of the decode. Encoders append through the 64 KiB output buffer.

#include "pipeline/files/tiff/cTiffLibrary.h"
#include "pipeline/files/tiff/cTiffLibraryState.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace vortal {

namespace {

// ---- CCITT T.4 one-dimensional codes (ITU-T T.4, tables 2 and 3) ----

/// Terminating codes for runs 0..63.
constexpr std::string_view kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
constexpr std::string_view kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
/// Make-up codes for runs 64, 128, ..., 1728.
constexpr std::string_view kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
constexpr std::string_view kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};
/// Extended make-up codes for runs 1792, 1856, ..., 2560, shared by both colours.
constexpr std::string_view kExtendedMakeUp[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

/// The bit value that white runs stand for. Runs code the stored bits, whatever the photometric
/// interpretation: white runs are 0 bits and black runs 1 bits, as every other TIFF reader and writer has it,
/// so that a file's pixels read back as they were stored.
constexpr bool kMhWhiteBit = false;

constexpr int kMakeUpStep = 64;
constexpr int kExtendedFirst = 1792;
constexpr int kLongestRunCode = 2560;
/// Bits looked at to find one code: the longest code has 13.
constexpr uint32_t kPeekBits = 13;
constexpr uint32_t kPeekSize = 1u << kPeekBits;

struct MhCode
{
    uint16_t bits = 0;
    uint8_t length = 0;
};

constexpr MhCode parseCode(std::string_view text)
{
    MhCode code;
    for (char c : text)
        code.bits = static_cast<uint16_t>(code.bits << 1 | (c == '1' ? 1 : 0));
    code.length = static_cast<uint8_t>(text.size());
    return code;
}

/// Codes for writing, by colour (0 white, 1 black).
struct MhEncodeTables
{
    MhCode terminating[2][64];
    MhCode makeUp[2][27];
    MhCode extended[13];
};

/// Decoding table: for every 13-bit window, the run its leading code gives and the code's length (0: no
/// code starts there).
struct MhDecodeEntry
{
    uint16_t run = 0;
    uint8_t length = 0;
};
struct MhDecodeTables
{
    MhDecodeEntry colour[2][kPeekSize];
};

const MhEncodeTables& encodeTables()
{
    static const MhEncodeTables tables = [] {
        MhEncodeTables t{};
        for (int i = 0; i < 64; ++i) {
            t.terminating[0][i] = parseCode(kWhiteTerminating[i]);
            t.terminating[1][i] = parseCode(kBlackTerminating[i]);
        }
        for (int i = 0; i < 27; ++i) {
            t.makeUp[0][i] = parseCode(kWhiteMakeUp[i]);
            t.makeUp[1][i] = parseCode(kBlackMakeUp[i]);
        }
        for (int i = 0; i < 13; ++i)
            t.extended[i] = parseCode(kExtendedMakeUp[i]);
        return t;
    }();
    return tables;
}

const MhDecodeTables& decodeTables()
{
    static const MhDecodeTables tables = [] {
        MhDecodeTables t{};
        const MhEncodeTables& e = encodeTables();
        const auto add = [&t](int colour, MhCode code, int run) {
            const uint32_t shift = kPeekBits - code.length;
            const uint32_t base = uint32_t{code.bits} << shift;
            for (uint32_t suffix = 0; suffix < (1u << shift); ++suffix)
                t.colour[colour][base | suffix] = {static_cast<uint16_t>(run), code.length};
        };
        for (int colour = 0; colour < 2; ++colour) {
            for (int i = 0; i < 64; ++i)
                add(colour, e.terminating[colour][i], i);
            for (int i = 0; i < 27; ++i)
                add(colour, e.makeUp[colour][i], (i + 1) * kMakeUpStep);
            for (int i = 0; i < 13; ++i)
                add(colour, e.extended[i], kExtendedFirst + i * kMakeUpStep);
        }
        return t;
    }();
    return tables;
}

/// Sets bits [start, start + length) of an MSB-first bit row to value.
void fillBits(uint8_t* row, uint32_t start, uint32_t length, bool value)
{
    uint32_t x = start;
    const uint32_t end = start + length;
    while (x < end && x % 8 != 0) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
        row[x / 8] = value ? row[x / 8] | mask : row[x / 8] & ~mask;
        ++x;
    }
    if (end - x >= 8) {
        std::memset(row + x / 8, value ? 0xFF : 0x00, (end - x) / 8);
        x += (end - x) / 8 * 8;
    }
    while (x < end) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
        row[x / 8] = value ? row[x / 8] | mask : row[x / 8] & ~mask;
        ++x;
    }
}

} // namespace

// ---- PackBits ----

namespace {

/// Longest literal or run of one PackBits control byte.
constexpr size_t kPackBitsChunk = 128;

/// Copies kPackBitsChunk bytes in 16-byte blocks.
inline void copyChunk(uint8_t* to, const uint8_t* from)
{
    for (size_t k = 0; k < kPackBitsChunk; k += 16)
        std::memcpy(to + k, from + k, 16);
}

/// Decodes control bytes into out[position, rowBytes) while a whole chunk fits both the input buffer and
/// the row: each literal or run then moves a full chunk (the bytes past its end are written over by the
/// ones after it). Returns the new position; the caller goes on at the end of a row or of the buffer.
size_t packBitsDecodeRun(const uint8_t* in, uint32_t& inPosition, uint32_t inCount, uint8_t* out,
                         size_t position, size_t rowBytes)
{
    uint32_t at = inPosition;
    while (rowBytes - position >= kPackBitsChunk && inCount - at > kPackBitsChunk) {
        const int n = static_cast<int8_t>(in[at]);
        if (n >= 0) {
            copyChunk(out + position, in + at + 1);
            at += static_cast<uint32_t>(n) + 2;
            position += size_t(n) + 1;
        } else if (n != -128) {
            std::memset(out + position, in[at + 1], kPackBitsChunk);
            at += 2;
            position += size_t(1 - n);
        } else {
            at += 1;
        }
    }
    inPosition = at;
    return position;
}

} // namespace

TiffStatus cTiffLibrary::packBitsDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes)
{
    StripInput& in = *m_input;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* out = data + size_t(r) * stride;
        size_t position = 0;
        while (position < rowBytes) {
            position = packBitsDecodeRun(in.buffer.data(), in.position, in.count, out, position, rowBytes);
            if (position == rowBytes)
                break;
            // One control byte the careful way, near the end of the row or of the buffer.
            if (in.position == in.count && !in.refill(m_file))
                return kTiffReadFailed;
            const int n = static_cast<int8_t>(in.buffer[in.position++]);
            if (n >= 0) {
                size_t length = size_t(n) + 1;
                if (length > rowBytes - position)
                    return kTiffBadData; // literal past the end of its row
                while (length > 0) {
                    if (in.position == in.count && !in.refill(m_file))
                        return kTiffReadFailed;
                    const size_t chunk = std::min<size_t>(length, in.count - in.position);
                    std::memcpy(out + position, in.buffer.data() + in.position, chunk);
                    in.position += static_cast<uint32_t>(chunk);
                    position += chunk;
                    length -= chunk;
                }
            } else if (n != -128) {
                const size_t length = size_t(1 - n);
                if (length > rowBytes - position)
                    return kTiffBadData; // run past the end of its row
                if (in.position == in.count && !in.refill(m_file))
                    return kTiffReadFailed;
                std::memset(out + position, in.buffer[in.position++], length);
                position += length;
            }
        }
    }
    return kTiffOk;
}

TiffStatus cTiffLibrary::packBitsEncode(const uint8_t* row, size_t rowBytes)
{
    static constexpr size_t kMaxChunk = kPackBitsChunk;
    StripOutput& out = *m_output;
    size_t i = 0;
    while (i < rowBytes) {
        if (out.room() < kMaxChunk + 1 && flushOutput() != kTiffOk)
            return kTiffWriteFailed;
        uint8_t* o = out.cursor();
        if (i + 1 < rowBytes && row[i] == row[i + 1]) {
            size_t j = i + 1;
            while (j < rowBytes && row[j] == row[i] && j - i < kMaxChunk)
                ++j;
            o[0] = static_cast<uint8_t>(1 - int(j - i));
            o[1] = row[i];
            out.count += 2;
            i = j;
        } else {
            size_t j = i;
            while (j < rowBytes && j - i < kMaxChunk && !(j + 1 < rowBytes && row[j] == row[j + 1]))
                ++j;
            o[0] = static_cast<uint8_t>(j - i - 1);
            std::memcpy(o + 1, row + i, j - i);
            out.count += static_cast<uint32_t>(j - i + 1);
            i = j;
        }
    }
    return kTiffOk;
}

// ---- CCITT modified Huffman ----

TiffStatus cTiffLibrary::mhDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes)
{
    const MhDecodeTables& tables = decodeTables();
    StripInput& in = *m_input;
    const bool whiteBit = kMhWhiteBit;
    const uint32_t width = static_cast<uint32_t>(m_imageWidth);
    uint64_t accumulator = m_bitAccumulator;
    uint32_t bits = m_bitCount;
    TiffStatus status = kTiffOk;
    for (int32_t r = 0; r < rows && status == kTiffOk; ++r) {
        uint8_t* out = data + size_t(r) * stride;
        std::memset(out, whiteBit ? 0xFF : 0x00, rowBytes);
        uint32_t x = 0;
        int colour = 0;
        for (;;) {
            while (bits <= 56 && (in.position < in.count || in.refill(m_file))) {
                accumulator = accumulator << 8 | in.buffer[in.position++];
                bits += 8;
            }
            const uint32_t window =
                static_cast<uint32_t>(bits >= kPeekBits ? accumulator >> (bits - kPeekBits)
                                                        : accumulator << (kPeekBits - bits)) &
                (kPeekSize - 1);
            const MhDecodeEntry code = tables.colour[colour][window];
            if (code.length == 0 || code.length > bits) {
                status = bits == 0 ? kTiffReadFailed : kTiffBadData;
                break;
            }
            bits -= code.length;
            if (code.run > width - x) {
                status = kTiffBadData; // run past the end of its row
                break;
            }
            if (colour == 1)
                fillBits(out, x, code.run, !whiteBit);
            x += code.run;
            if (code.run < kMakeUpStep) { // a terminating code
                if (x == width)
                    break;
                colour ^= 1;
            }
        }
        bits -= bits % 8; // each row starts on a byte boundary
    }
    m_bitAccumulator = accumulator;
    m_bitCount = bits;
    return status;
}

struct cTiffLibrary::BitWriter
{
    cTiffLibrary& owner;
    uint32_t accumulator = 0;
    uint32_t bits = 0;

    TiffStatus put(uint32_t code, uint32_t length)
    {
        accumulator = accumulator << length | code;
        bits += length;
        while (bits >= 8) {
            bits -= 8;
            if (owner.putByte(static_cast<uint8_t>(accumulator >> bits)) != kTiffOk)
                return kTiffWriteFailed;
        }
        return kTiffOk;
    }
    TiffStatus pad()
    {
        if (bits == 0)
            return kTiffOk;
        const uint8_t last = static_cast<uint8_t>(accumulator << (8 - bits));
        bits = 0;
        return owner.putByte(last);
    }
};

namespace {

/// Length of the run of pixels equal to bit from x on, up to width: up to 57 pixels a step, from an
/// eight-byte window of the row (rowBytes long; nothing past it is read).
uint32_t runLength(const uint8_t* row, size_t rowBytes, uint32_t x, uint32_t width, bool bit)
{
    uint32_t end = x;
    while (end < width) {
        const size_t at = end / 8;
        uint64_t window = 0;
        for (size_t k = 0; k < 8; ++k)
            window = window << 8 | (at + k < rowBytes ? row[at + k] : 0);
        const uint32_t shift = end % 8;
        window <<= shift;
        if (bit)
            window = ~window;
        const uint32_t same = static_cast<uint32_t>(std::countl_zero(window)); // 64 for a zero window
        const uint32_t valid = 64 - shift;
        if (same < valid) {
            end += same;
            break;
        }
        end += valid;
    }
    return std::min(end, width) - x;
}

/// Codes of one row written straight into the output buffer, four bytes at a time, most significant bit
/// first; the caller has made room for the row's longest code stream.
struct MhRowBits
{
    uint8_t* out;
    uint64_t accumulator = 0;
    uint32_t bits = 0;

    TiffStatus put(uint32_t code, uint32_t length)
    {
        accumulator = accumulator << length | code;
        bits += length;
        if (bits >= 32) {
            bits -= 32;
            const uint32_t word = static_cast<uint32_t>(accumulator >> bits);
            out[0] = static_cast<uint8_t>(word >> 24);
            out[1] = static_cast<uint8_t>(word >> 16);
            out[2] = static_cast<uint8_t>(word >> 8);
            out[3] = static_cast<uint8_t>(word);
            out += 4;
        }
        return kTiffOk; // the room was made before the row
    }
    /// Writes the last whole bytes and pads the row to a byte.
    void finish()
    {
        while (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<uint8_t>(accumulator >> bits);
        }
        if (bits > 0)
            *out++ = static_cast<uint8_t>(accumulator << (8 - bits));
        bits = 0;
    }
};

/// Codes the runs of one row into sink, white first, each run as extended make-ups of 2560, a make-up
/// and a terminating code.
template <typename Sink>
TiffStatus mhEncodeRow(const uint8_t* row, size_t rowBytes, uint32_t width, bool whiteBit, Sink& sink)
{
    const MhEncodeTables& tables = encodeTables();
    const auto emit = [&sink](MhCode code) { return sink.put(code.bits, code.length); };
    uint32_t x = 0;
    int colour = 0;
    while (x < width) {
        const bool bit = colour == 0 ? whiteBit : !whiteBit;
        const uint32_t run = runLength(row, rowBytes, x, width, bit);
        x += run;
        uint32_t rest = run;
        TiffStatus status = kTiffOk;
        const auto put = [&status, &emit](MhCode code) {
            if (status == kTiffOk)
                status = emit(code);
        };
        while (rest > kLongestRunCode) {
            put(tables.extended[12]);
            rest -= kLongestRunCode;
        }
        if (rest >= kExtendedFirst) {
            const uint32_t step = (rest - kExtendedFirst) / kMakeUpStep;
            put(tables.extended[step]);
            rest -= kExtendedFirst + step * kMakeUpStep;
        } else if (rest >= kMakeUpStep) {
            put(tables.makeUp[colour][rest / kMakeUpStep - 1]);
            rest %= kMakeUpStep;
        }
        put(tables.terminating[colour][rest]);
        if (status != kTiffOk)
            return status;
        colour ^= 1;
    }
    return kTiffOk;
}

} // namespace

TiffStatus cTiffLibrary::mhEncode(const uint8_t* row, size_t rowBytes)
{
    const uint32_t width = static_cast<uint32_t>(m_imageWidth);
    // Each run costs at most 13 bits of make-up per 2560 pixels and two codes of 13 bits, and a row has at
    // most width + 1 runs.
    const uint64_t longest = (uint64_t{width} + 2) * 4 + 16;
    StripOutput& out = *m_output;
    if (longest <= StripOutput::kSize) {
        if (out.room() < longest && flushOutput() != kTiffOk)
            return kTiffWriteFailed;
        MhRowBits sink{out.cursor()};
        (void)mhEncodeRow(row, rowBytes, width, kMhWhiteBit, sink);
        sink.finish();
        out.count = static_cast<uint32_t>(sink.out - out.buffer.data());
        return kTiffOk;
    }
    BitWriter sink{*this};
    if (mhEncodeRow(row, rowBytes, width, kMhWhiteBit, sink) != kTiffOk)
        return kTiffWriteFailed;
    return sink.pad() == kTiffOk ? kTiffOk : kTiffWriteFailed;
}

// ---- LZW ----

namespace {

/// Where a decoder stands: its bits not yet used (the last `bits` bits of the accumulator), its table's
/// next free code and last code, and the unread part of the input buffer.
struct LzwCursor
{
    uint64_t accumulator;
    uint32_t bits;
    uint32_t nextFree;
    int32_t oldCode;
    const uint8_t* in;
    const uint8_t* inEnd;
};

/// The next eight input bytes as one big-endian number.
inline uint64_t load64BigEndian(const uint8_t* p)
{
    return uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 | uint64_t{p[3]} << 32 |
           uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 | uint64_t{p[6]} << 8 | uint64_t{p[7]};
}

/// Stores the eight bytes of a head at out, the string's first byte first.
inline void storeHead(uint8_t* out, LzwHead head)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &head, sizeof head);
    } else {
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<uint8_t>(head >> (8 * i));
    }
}

/// Decodes codes into out[position, rowBytes) for as long as nothing unusual comes: eight input bytes and
/// eight row bytes to spare, a string code after a string (no Clear, EndOfInformation or first code),
/// inside the table, and a string that fits the row. It stops before any other code, leaving it to the
/// caller's careful path, and returns the new position.
///
/// The bits are kept left-aligned in a 64-bit window, topped up from an eight-byte load before every code
/// without a branch. A string is stored as its eight-byte head (bytes past its end are written over by the
/// strings after it); a longer one then walks its prefixes for the bytes past the seventh.
[[gnu::noinline]] size_t lzwDecodeRun(LzwEntry* table, LzwHead* heads, LzwCursor& cursor, uint8_t* out,
                                      size_t position, size_t rowBytes)
{
    uint32_t count = cursor.bits;
    uint64_t window = count == 0 ? 0 : cursor.accumulator << (64 - count);
    uint32_t nextFree = cursor.nextFree;
    uint32_t oldCode = static_cast<uint32_t>(cursor.oldCode);
    LzwHead oldHead = heads[oldCode];
    uint32_t oldLength = lzwLength(table[oldCode]);
    const uint8_t* in = cursor.in;
    const uint8_t* const inEnd = cursor.inEnd;
    while (rowBytes - position >= 8 && inEnd - in >= 8) {
        window |= load64BigEndian(in) >> count;
        in += (63 - count) >> 3;
        count |= 56;
        const uint32_t width = std::min<uint32_t>(static_cast<uint32_t>(std::bit_width(nextFree + 1)), 12);
        const uint32_t code = static_cast<uint32_t>(window >> (64 - width));
        if (code - kLzwClear <= kLzwEndOfInformation - kLzwClear || code > nextFree ||
            nextFree >= kLzwTableCodes)
            break;
        const bool known = code < nextFree;
        const LzwHead knownHead = heads[code];
        const uint8_t first = static_cast<uint8_t>(known ? knownHead : oldHead);
        const LzwHead added = lzwHeadAppend(oldHead, oldLength, first);
        const LzwHead head = known ? knownHead : added;
        uint32_t length = lzwHeadLength(head);
        if (length > kLzwHeadBytes) {
            length = known ? lzwLength(table[code]) : oldLength + 1;
            if (length > rowBytes - position)
                break;
        }
        window <<= width;
        count -= width;
        table[nextFree] = lzwEntry(oldCode, oldLength + 1, first, static_cast<uint8_t>(oldHead));
        heads[nextFree] = added;
        ++nextFree;
        uint8_t* const target = out + position;
        storeHead(target, head);
        if (length > kLzwHeadBytes) {
            uint8_t* p = target + length;
            uint32_t c = code;
            while (p != target + kLzwHeadBytes) {
                const LzwEntry e = table[c];
                *--p = lzwLast(e);
                c = lzwPrefix(e);
            }
        }
        position += length;
        oldCode = code;
        oldHead = head;
        oldLength = length;
    }
    cursor.accumulator = count == 0 ? 0 : window >> (64 - count);
    cursor.bits = count;
    cursor.nextFree = nextFree;
    cursor.oldCode = static_cast<int32_t>(oldCode);
    cursor.in = in;
    return position;
}

} // namespace

TiffStatus cTiffLibrary::lzwDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes)
{
    LzwDecodeState& s = *m_lzwDecode;
    StripInput& in = *m_input;
    LzwEntry* const table = s.table.data();
    LzwHead* const heads = s.heads.data();
    uint8_t* const stack = s.stack.data();
    LzwCursor c{m_bitAccumulator,           m_bitCount, s.nextFree, s.oldCode, in.buffer.data() + in.position,
                in.buffer.data() + in.count};
    TiffStatus status = kTiffOk;
    for (int32_t r = 0; r < rows && status == kTiffOk; ++r) {
        uint8_t* const out = data + size_t(r) * stride;
        size_t position = 0;
        if (s.pendingBegin < s.pendingEnd) { // the rest of a string that crossed the last row's end
            const size_t n = std::min<size_t>(s.pendingEnd - s.pendingBegin, rowBytes);
            std::memcpy(out, stack + s.pendingBegin, n);
            s.pendingBegin += static_cast<uint32_t>(n);
            position = n;
        }
        while (position < rowBytes) {
            if (s.ended) {
                status = kTiffReadFailed; // EndOfInformation before the rows were complete
                break;
            }
            if (c.oldCode >= 0) {
                position = lzwDecodeRun(table, heads, c, out, position, rowBytes);
                if (position == rowBytes)
                    break;
            }
            // One code the careful way.
            const uint32_t width = lzwCodeWidth(c.nextFree);
            if (c.bits < width) {
                for (;;) {
                    while (c.bits <= 56 && c.in < c.inEnd) {
                        c.accumulator = c.accumulator << 8 | *c.in++;
                        c.bits += 8;
                    }
                    if (c.bits > 56)
                        break;
                    in.position = in.count;
                    const bool more = in.refill(m_file);
                    c.in = in.buffer.data() + in.position;
                    c.inEnd = in.buffer.data() + in.count;
                    if (!more)
                        break;
                }
                if (c.bits < width) {
                    status = kTiffReadFailed;
                    break;
                }
            }
            c.bits -= width;
            const uint32_t code = static_cast<uint32_t>(c.accumulator >> c.bits) & ((1u << width) - 1);
            if (code == kLzwEndOfInformation) {
                s.ended = true;
                continue;
            }
            if (code == kLzwClear) {
                c.nextFree = kLzwFirstString;
                c.oldCode = -1;
                continue;
            }
            if (c.oldCode < 0) { // first code after a Clear, or at the start of a strip without one
                if (code > 0xFF) {
                    status = kTiffBadData;
                    break;
                }
                out[position++] = static_cast<uint8_t>(code);
                c.oldCode = static_cast<int32_t>(code);
                continue;
            }
            if (code > c.nextFree || c.nextFree >= kLzwTableCodes) {
                status = kTiffBadData; // a code past the next free one, or a table past 4096 entries
                break;
            }
            const LzwEntry old = table[c.oldCode];
            const uint8_t last = code < c.nextFree ? lzwFirst(table[code]) : lzwFirst(old);
            table[c.nextFree] = lzwEntry(uint32_t(c.oldCode), lzwLength(old) + 1, last, lzwFirst(old));
            heads[c.nextFree] = lzwHeadAppend(heads[c.oldCode], lzwLength(old), last);
            ++c.nextFree;
            c.oldCode = static_cast<int32_t>(code);
            // Strings are written last byte first, into the row when they fit, else through the stack.
            const uint32_t length = lzwLength(table[code]);
            const bool fits = length <= rowBytes - position;
            uint8_t* const target = fits ? out + position : stack;
            uint32_t at = code;
            for (uint32_t i = length; i-- > 0;) {
                target[i] = lzwLast(table[at]);
                at = lzwPrefix(table[at]);
            }
            if (fits) {
                position += length;
            } else {
                const size_t n = rowBytes - position;
                std::memcpy(out + position, stack, n);
                position += n;
                s.pendingBegin = static_cast<uint32_t>(n);
                s.pendingEnd = length;
            }
        }
    }
    in.position = static_cast<uint32_t>(c.in - in.buffer.data());
    s.nextFree = c.nextFree;
    s.oldCode = c.oldCode;
    m_bitAccumulator = c.accumulator;
    m_bitCount = c.bits;
    return status;
}

TiffStatus cTiffLibrary::lzwEncode(const uint8_t* row, size_t rowBytes)
{
    // Called with a row to encode it; with no row, rowBytes 0 starts a strip's code stream and 1 ends it.
    static constexpr uint32_t kFullTable = 4094; // next free code at which the table is reset
    // Output room kept before a piece of the row is encoded; each input byte adds at most two codes (a
    // string and a Clear), three bytes.
    static constexpr uint32_t kMinRoom = StripOutput::kSize / 4;
    LzwEncodeState& s = *m_lzwEncode;
    StripOutput& out = *m_output;
    uint16_t* const child = s.child.data();
    uint32_t* const made = s.made.data();
    uint32_t madeCount = s.madeCount;
    uint32_t nextFree = s.nextFree;
    int32_t string = s.string;
    uint64_t accumulator = s.accumulator;
    uint32_t bits = s.bits;
    uint8_t* o = nullptr;
    const auto putCode = [&](uint32_t code) {
        const uint32_t width = lzwCodeWidth(nextFree - 1);
        accumulator = accumulator << width | code;
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<uint8_t>(accumulator >> bits);
        }
    };
    const auto resetTable = [&] {
        nextFree = kLzwFirstString;
        for (uint32_t k = 0; k < madeCount; ++k)
            child[made[k]] = 0;
        madeCount = 0;
    };
    const auto makeRoom = [&] {
        if (out.room() < kMinRoom && flushOutput() != kTiffOk)
            return false;
        o = out.cursor();
        return true;
    };
    const auto wrote = [&] { out.count = static_cast<uint32_t>(o - out.buffer.data()); };

    TiffStatus status = kTiffOk;
    if (row == nullptr && rowBytes == 0) {
        if (!makeRoom())
            return kTiffWriteFailed;
        resetTable();
        string = -1;
        accumulator = bits = 0;
        putCode(kLzwClear);
        wrote();
    } else if (row == nullptr) {
        if (!makeRoom())
            return kTiffWriteFailed;
        if (string >= 0) {
            putCode(uint32_t(string));
            ++nextFree; // the decoder adds an entry on this code
            if (nextFree == kFullTable) {
                putCode(kLzwClear);
                resetTable();
            }
        }
        string = -1;
        putCode(kLzwEndOfInformation);
        if (bits > 0) {
            *o++ = static_cast<uint8_t>(accumulator << (8 - bits));
            bits = 0;
        }
        wrote();
    } else {
        size_t i = 0;
        while (i < rowBytes) {
            if (!makeRoom()) {
                status = kTiffWriteFailed;
                break;
            }
            const size_t end = i + std::min<size_t>(rowBytes - i, (out.room() - 8) / 3);
            if (string < 0)
                string = row[i++];
            for (; i < end; ++i) {
                const uint8_t byte = row[i];
                const uint32_t key = uint32_t{byte} << 12 | uint32_t(string);
                if (const uint16_t held = child[key]; held != 0) {
                    string = held;
                    continue;
                }
                putCode(uint32_t(string));
                child[key] = static_cast<uint16_t>(nextFree);
                made[madeCount++] = key;
                ++nextFree;
                if (nextFree == kFullTable) {
                    putCode(kLzwClear);
                    resetTable();
                }
                string = byte;
            }
            wrote();
        }
    }
    s.nextFree = nextFree;
    s.madeCount = madeCount;
    s.string = string;
    s.accumulator = static_cast<uint32_t>(accumulator);
    s.bits = bits;
    return status;
}

} // namespace vortal
