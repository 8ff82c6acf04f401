#pragma once

// Working state of the codec's strip coders, shared by the directory and coder sources of cTiffLibrary.

#include "pipeline/files/tiff/cTiffLibrary.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vortal {

/// Bytes of one compressed strip, read through a 256 KiB buffer from next up to end. Decoders take bytes
/// straight from the buffer, in [position, count), and call refill when it is used up.
///
/// Each refill places its bytes at the buffer position that has the file offset's alignment within a cache
/// line (the buffer itself is aligned to a page): the kernel copies a read several times slower when the
/// destination lies a few bytes ahead of the source within a line, as a strip at offset 8 read into an
/// ordinary heap block does.
struct alignas(4096) cTiffLibrary::StripInput
{
    static constexpr uint32_t kSize = 256 * 1024;
    static constexpr uint32_t kAlign = 64;
    std::array<uint8_t, kSize + kAlign> buffer; // first, on the page; filled by refill, so never cleared
    uint64_t next = 0; ///< file offset of the next refill
    uint64_t end = 0;  ///< end of the strip's bytes (clipped to the file)
    uint32_t count = 0;
    uint32_t position = 0;

    /// Empties the buffer and aims it at the bytes [offset, stripEnd).
    void start(uint64_t offset, uint64_t stripEnd)
    {
        next = offset;
        end = stripEnd;
        count = 0;
        position = 0;
    }

    /// Bytes of the buffer not yet taken.
    uint32_t available() const { return count - position; }

    /// Next byte of the strip; false at its end or on a failed read.
    bool nextByte(FileIO& file, uint8_t& byte)
    {
        if (position == count && !refill(file))
            return false;
        byte = buffer[position++];
        return true;
    }

    bool refill(FileIO& file)
    {
        if (next >= end)
            return false;
        const uint64_t want = std::min<uint64_t>(kSize, end - next);
        const auto lead = static_cast<uint32_t>(next % kAlign);
        const auto got =
            static_cast<uint32_t>(file.readSomeAt(next, buffer.data() + lead, static_cast<size_t>(want)));
        position = lead;
        count = lead + got;
        next += got;
        if (got == 0)
            end = next; // a failed read ends the strip
        return got > 0;
    }
};

/// Bytes of the strip being encoded, gathered in a 64 KiB buffer and appended to the file as it fills.
struct cTiffLibrary::StripOutput
{
    static constexpr uint32_t kSize = 256 * 1024;
    std::array<uint8_t, kSize> buffer;
    uint32_t count = 0;

    uint32_t room() const { return kSize - count; }
    uint8_t* cursor() { return buffer.data() + count; }
};

/// LZW code values and table limits (TIFF 6.0, section 13).
constexpr uint32_t kLzwClear = 256;
constexpr uint32_t kLzwEndOfInformation = 257;
constexpr uint32_t kLzwFirstString = 258;
/// Table slots: codes 0..4097, that is table indices (code - 2) below 4096.
constexpr uint32_t kLzwTableCodes = 4098;
constexpr uint32_t kLzwStackSize = 4096;

/// Code width that a decoder uses while its next free code is nextFree (early change, as TIFF writes).
constexpr uint32_t lzwCodeWidth(uint32_t nextFree)
{
    return nextFree <= 510 ? 9 : nextFree <= 1022 ? 10 : nextFree <= 2046 ? 11 : 12;
}

/// One string of the decoder's table in a 64-bit word, so that it is written and read whole (a string just
/// added is then read straight back from the store that added it): the code of its prefix (bits 0-15), its
/// length (16-31), its last byte (32-39) and its first byte (40-47).
using LzwEntry = uint64_t;

constexpr LzwEntry lzwEntry(uint32_t prefix, uint32_t length, uint8_t last, uint8_t first)
{
    return LzwEntry{prefix} | LzwEntry{length} << 16 | LzwEntry{last} << 32 | LzwEntry{first} << 40;
}
constexpr uint32_t lzwPrefix(LzwEntry e)
{
    return static_cast<uint32_t>(e) & 0xFFFF;
}
constexpr uint32_t lzwLength(LzwEntry e)
{
    return static_cast<uint32_t>(e >> 16) & 0xFFFF;
}
constexpr uint8_t lzwLast(LzwEntry e)
{
    return static_cast<uint8_t>(e >> 32);
}
constexpr uint8_t lzwFirst(LzwEntry e)
{
    return static_cast<uint8_t>(e >> 40);
}

/// The first bytes of a string of the decoder's table, ready to be stored whole: byte i of the string in
/// bits 8i..8i+7 for the first seven, and min(length, 8) in the top byte. A string of up to seven bytes is
/// written with one eight-byte store; a longer one gets its eighth byte on by walking its prefixes.
using LzwHead = uint64_t;
constexpr uint32_t kLzwHeadBytes = 7;

constexpr LzwHead lzwLiteralHead(uint8_t byte)
{
    return LzwHead{byte} | LzwHead{1} << 56;
}
/// The string's length up to seven, 8 for a longer one.
constexpr uint32_t lzwHeadLength(LzwHead head)
{
    return static_cast<uint32_t>(head >> 56);
}
/// Head of the string that is the string (head, length) followed by byte.
constexpr LzwHead lzwHeadAppend(LzwHead head, uint32_t length, uint8_t byte)
{
    const LzwHead bytes = head & ((LzwHead{1} << 56) - 1);
    return length < kLzwHeadBytes ? bytes | LzwHead{byte} << (8 * length) | LzwHead{length + 1} << 56
                                  : bytes | LzwHead{kLzwHeadBytes + 1} << 56;
}

struct cTiffLibrary::LzwDecodeState
{
    std::array<LzwEntry, kLzwTableCodes> table{};
    std::array<LzwHead, kLzwTableCodes> heads{};
    std::array<uint8_t, kLzwStackSize> stack{};
    uint32_t pendingBegin = 0; ///< bytes of a string not yet delivered lie in stack[pendingBegin, pendingEnd)
    uint32_t pendingEnd = 0;
    uint32_t nextFree = kLzwFirstString;
    int32_t oldCode = -1;
    bool ended = false;
};

struct cTiffLibrary::LzwEncodeState
{
    /// The code of the string (prefix, byte) at byte << 12 | prefix, 0 when it is not in the table (no
    /// code is below 258): one load finds a string's extension, and the few byte values of flat or
    /// differenced rows keep to a few 8 KiB rows of the table. Only the entries listed in `made` are set,
    /// and a reset clears just those, so that the table (2 MiB, its pages touched only where strings go)
    /// is never swept.
    static constexpr uint32_t kPrefixes = 4096;
    std::array<uint16_t, kPrefixes * 256> child{};
    std::array<uint32_t, kPrefixes> made{};
    uint32_t madeCount = 0;
    uint32_t nextFree = kLzwFirstString;
    int32_t string = -1; ///< code of the string being extended, -1 before the first byte
    uint32_t accumulator = 0;
    uint32_t bits = 0;
};

TiffStatus cTiffLibrary::putByte(uint8_t byte)
{
    StripOutput& out = *m_output;
    out.buffer[out.count++] = byte;
    return out.count == StripOutput::kSize ? flushOutput() : kTiffOk;
}

} // namespace vortal
