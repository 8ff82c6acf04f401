// Strip coders of cTiffLibrary: PackBits (32773), CCITT modified Huffman run lengths (2) and LZW (5).
//
// Decoders read the strip through the 512-byte strip input and write rows of rowBytes bytes, stride bytes
// apart (stride 0 decodes every row into the same place, which drops rows). Malformed data ends the decode
// with kTiffBadData before anything is written outside the row or the code table. Encoders append through
// the 512-byte output buffer.

#include "pipeline/files/tiff/cTiffLibrary.h"
#include "pipeline/files/tiff/cTiffLibraryState.h"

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

bool bitAt(const uint8_t* row, uint32_t x)
{
    return (row[x / 8] >> (7 - x % 8) & 1) != 0;
}

} // namespace

// ---- PackBits ----

TiffStatus cTiffLibrary::packBitsDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes)
{
    StripInput& in = *m_input;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* out = data + size_t(r) * stride;
        size_t position = 0;
        while (position < rowBytes) {
            uint8_t control = 0;
            if (!in.nextByte(m_file, control))
                return kTiffReadFailed;
            const int n = static_cast<int8_t>(control);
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
                uint8_t value = 0;
                if (length > rowBytes - position)
                    return kTiffBadData; // run past the end of its row
                if (!in.nextByte(m_file, value))
                    return kTiffReadFailed;
                std::memset(out + position, value, length);
                position += length;
            }
        }
    }
    return kTiffOk;
}

TiffStatus cTiffLibrary::packBitsEncode(const uint8_t* row, size_t rowBytes)
{
    static constexpr size_t kMaxChunk = 128;
    size_t i = 0;
    while (i < rowBytes) {
        if (i + 1 < rowBytes && row[i] == row[i + 1]) {
            size_t j = i + 1;
            while (j < rowBytes && row[j] == row[i] && j - i < kMaxChunk)
                ++j;
            if (putByte(static_cast<uint8_t>(1 - int(j - i))) != kTiffOk || putByte(row[i]) != kTiffOk)
                return kTiffWriteFailed;
            i = j;
        } else {
            size_t j = i;
            while (j < rowBytes && j - i < kMaxChunk && !(j + 1 < rowBytes && row[j] == row[j + 1]))
                ++j;
            if (putByte(static_cast<uint8_t>(j - i - 1)) != kTiffOk)
                return kTiffWriteFailed;
            for (size_t k = i; k < j; ++k)
                if (putByte(row[k]) != kTiffOk)
                    return kTiffWriteFailed;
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
    uint32_t accumulator = m_bitAccumulator, bits = m_bitCount;
    TiffStatus status = kTiffOk;
    for (int32_t r = 0; r < rows && status == kTiffOk; ++r) {
        uint8_t* out = data + size_t(r) * stride;
        std::memset(out, whiteBit ? 0xFF : 0x00, rowBytes);
        uint32_t x = 0;
        int colour = 0;
        for (;;) {
            uint8_t byte = 0;
            while (bits <= 24 && in.nextByte(m_file, byte)) {
                accumulator = accumulator << 8 | byte;
                bits += 8;
            }
            const uint32_t window =
                (bits >= kPeekBits ? accumulator >> (bits - kPeekBits) : accumulator << (kPeekBits - bits)) &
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

TiffStatus cTiffLibrary::mhEncode(const uint8_t* row, size_t /*rowBytes*/)
{
    const MhEncodeTables& tables = encodeTables();
    const bool whiteBit = kMhWhiteBit;
    const uint32_t width = static_cast<uint32_t>(m_imageWidth);
    BitWriter out{*this};
    const auto emit = [&](MhCode code) { return out.put(code.bits, code.length); };
    uint32_t x = 0;
    int colour = 0;
    while (x < width) {
        const bool bit = colour == 0 ? whiteBit : !whiteBit;
        uint32_t run = 0;
        while (x + run < width && bitAt(row, x + run) == bit)
            ++run;
        x += run;
        uint32_t rest = run;
        TiffStatus status = kTiffOk;
        while (rest > kLongestRunCode && status == kTiffOk) {
            status = emit(tables.extended[12]);
            rest -= kLongestRunCode;
        }
        if (rest >= kExtendedFirst) {
            const uint32_t step = (rest - kExtendedFirst) / kMakeUpStep;
            status = status == kTiffOk ? emit(tables.extended[step]) : status;
            rest -= kExtendedFirst + step * kMakeUpStep;
        } else if (rest >= kMakeUpStep) {
            status = status == kTiffOk ? emit(tables.makeUp[colour][rest / kMakeUpStep - 1]) : status;
            rest %= kMakeUpStep;
        }
        status = status == kTiffOk ? emit(tables.terminating[colour][rest]) : status;
        if (status != kTiffOk)
            return status;
        colour ^= 1;
    }
    return out.pad() == kTiffOk && flushOutput() == kTiffOk ? kTiffOk : kTiffWriteFailed;
}

// ---- LZW ----

TiffStatus cTiffLibrary::lzwDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes)
{
    LzwDecodeState& s = *m_lzwDecode;
    StripInput& in = *m_input;
    uint32_t accumulator = m_bitAccumulator, bits = m_bitCount;
    TiffStatus status = kTiffOk;
    for (int32_t r = 0; r < rows && status == kTiffOk; ++r) {
        uint8_t* out = data + size_t(r) * stride;
        size_t position = 0;
        while (position < rowBytes) {
            if (s.pendingBegin < s.pendingEnd) { // the rest of a string that crossed the row's end
                const size_t n = std::min<size_t>(s.pendingEnd - s.pendingBegin, rowBytes - position);
                std::memcpy(out + position, s.stack.data() + s.pendingBegin, n);
                s.pendingBegin += static_cast<uint32_t>(n);
                position += n;
                continue;
            }
            if (s.ended) {
                status = kTiffReadFailed; // EndOfInformation before the rows were complete
                break;
            }
            const uint32_t width = lzwCodeWidth(s.nextFree);
            uint8_t byte = 0;
            while (bits < width && in.nextByte(m_file, byte)) {
                accumulator = accumulator << 8 | byte;
                bits += 8;
            }
            if (bits < width) {
                status = kTiffReadFailed;
                break;
            }
            bits -= width;
            const uint32_t code = accumulator >> bits & ((1u << width) - 1);
            if (code == kLzwEndOfInformation) {
                s.ended = true;
                continue;
            }
            if (code == kLzwClear) {
                s.nextFree = kLzwFirstString;
                s.oldCode = -1;
                continue;
            }
            if (s.oldCode < 0) { // first code after a Clear, or at the start of a strip without one
                if (code > 0xFF) {
                    status = kTiffBadData;
                    break;
                }
                out[position++] = static_cast<uint8_t>(code);
                s.oldCode = static_cast<int32_t>(code);
                continue;
            }
            if (code > s.nextFree || s.nextFree >= kLzwTableCodes) {
                status = kTiffBadData; // a code past the next free one, or a table past 4096 entries
                break;
            }
            const LzwDecodeState::Entry& old = s.table[size_t(s.oldCode)];
            LzwDecodeState::Entry& added = s.table[s.nextFree];
            added.prefix = static_cast<uint16_t>(s.oldCode);
            added.byte = code < s.nextFree ? s.table[code].first : old.first;
            added.length = static_cast<uint16_t>(old.length + 1);
            added.first = old.first;
            ++s.nextFree;
            // Strings are written last byte first, into the row when they fit, else through the stack.
            const uint32_t length = s.table[code].length;
            uint8_t* target = length <= rowBytes - position ? out + position : s.stack.data();
            uint32_t c = code;
            for (uint32_t i = length; i-- > 0;) {
                target[i] = s.table[c].byte;
                c = s.table[c].prefix;
            }
            if (target == s.stack.data()) {
                s.pendingBegin = 0;
                s.pendingEnd = length;
            } else {
                position += length;
            }
            s.oldCode = static_cast<int32_t>(code);
        }
    }
    m_bitAccumulator = accumulator;
    m_bitCount = bits;
    return status;
}

TiffStatus cTiffLibrary::lzwEncode(const uint8_t* row, size_t rowBytes)
{
    // Called with a row to encode it; with no row, rowBytes 0 starts a strip's code stream and 1 ends it.
    static constexpr uint32_t kFullTable = 4094; // next free code at which the table is reset
    LzwEncodeState& s = *m_lzwEncode;
    BitWriter out{*this, s.accumulator, s.bits};
    const auto putCode = [&](uint32_t code) { return out.put(code, lzwCodeWidth(s.nextFree - 1)); };
    const auto resetTable = [&s] {
        s.nextFree = kLzwFirstString;
        s.hash.fill({});
    };
    TiffStatus status = kTiffOk;
    if (row == nullptr && rowBytes == 0) {
        resetTable();
        s.string = -1;
        out.accumulator = out.bits = 0;
        status = putCode(kLzwClear);
    } else if (row == nullptr) {
        if (s.string >= 0) {
            status = putCode(uint32_t(s.string));
            ++s.nextFree; // the decoder adds an entry on this code
            if (status == kTiffOk && s.nextFree == kFullTable) {
                status = putCode(kLzwClear);
                resetTable();
            }
        }
        s.string = -1;
        if (status == kTiffOk)
            status = putCode(kLzwEndOfInformation);
        if (status == kTiffOk)
            status = out.pad();
    } else {
        for (size_t i = 0; i < rowBytes && status == kTiffOk; ++i) {
            const uint8_t byte = row[i];
            if (s.string < 0) {
                s.string = byte;
                continue;
            }
            const uint32_t key = (uint32_t(s.string) << 8 | byte) + 1;
            uint32_t slot = (key * 2654435761u) >> 19 & (LzwEncodeState::kHashSize - 1);
            while (s.hash[slot].key != 0 && s.hash[slot].key != key)
                slot = (slot + 1) & (LzwEncodeState::kHashSize - 1);
            if (s.hash[slot].key == key) {
                s.string = s.hash[slot].code;
                continue;
            }
            status = putCode(uint32_t(s.string));
            s.hash[slot] = {key, static_cast<uint16_t>(s.nextFree)};
            ++s.nextFree;
            if (status == kTiffOk && s.nextFree == kFullTable) {
                status = putCode(kLzwClear);
                resetTable();
            }
            s.string = byte;
        }
    }
    s.accumulator = out.accumulator;
    s.bits = out.bits;
    return status;
}

} // namespace vortal
