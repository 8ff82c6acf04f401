#pragma once

// Working state of the codec's strip coders, shared by the directory and coder sources of cTiffLibrary.

#include "pipeline/files/tiff/cTiffLibrary.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vortal {

/// Bytes of one compressed strip, read through a 512-byte buffer from next up to end.
struct cTiffLibrary::StripInput
{
    static constexpr uint32_t kSize = 512;
    uint64_t next = 0; ///< file offset of the next refill
    uint64_t end = 0;  ///< end of the strip's bytes (clipped to the file)
    std::array<uint8_t, kSize> buffer{};
    uint32_t count = 0;
    uint32_t position = 0;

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
        count = static_cast<uint32_t>(file.readSomeAt(next, buffer.data(), static_cast<size_t>(want)));
        position = 0;
        next += count;
        if (count == 0)
            end = next; // a failed read ends the strip
        return count > 0;
    }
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

struct cTiffLibrary::LzwDecodeState
{
    struct Entry
    {
        uint16_t prefix;
        uint16_t length;
        uint8_t byte;
        uint8_t first;
    };
    std::array<Entry, kLzwTableCodes> table{};
    std::array<uint8_t, kLzwStackSize> stack{};
    uint32_t pendingBegin = 0; ///< bytes of a string not yet delivered lie in stack[pendingBegin, pendingEnd)
    uint32_t pendingEnd = 0;
    uint32_t nextFree = kLzwFirstString;
    int32_t oldCode = -1;
    bool ended = false;
};

struct cTiffLibrary::LzwEncodeState
{
    static constexpr uint32_t kHashSize = 8192; // power of two, twice the codes
    struct Slot
    {
        uint32_t key; ///< (prefix << 8 | byte) + 1; 0 marks an empty slot
        uint16_t code;
    };
    std::array<Slot, kHashSize> hash{};
    uint32_t nextFree = kLzwFirstString;
    int32_t string = -1; ///< code of the string being extended, -1 before the first byte
    uint32_t accumulator = 0;
    uint32_t bits = 0;
};

} // namespace vortal
