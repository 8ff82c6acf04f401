#pragma once

#include <cstdint>

namespace vortal {

/// How an attribute field keeps a long put and answers a long get. Reals travel as 16.16 and are kept as
/// doubles; every other kind is kept in an int32 in its own width.
enum class FieldType : uint8_t
{
    Flag,   ///< 0 or 1; any value other than 0 stores 1
    Int32,  ///< the value as put
    Int16,  ///< the low 16 bits, answered sign-extended
    UInt16, ///< the low 16 bits, answered as 0..65535
    Byte,   ///< the low 8 bits, answered as 0..255
    Real,   ///< a double; puts and gets are 16.16 fixed point
};

/// The value a non-real field keeps for a long put: narrowed to its width. Comparing the result with the
/// kept value compares in the field's own width.
constexpr int32_t narrowToField(FieldType type, int32_t value)
{
    switch (type) {
    case FieldType::Flag:
        return value != 0 ? 1 : 0;
    case FieldType::Int16:
        return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
    case FieldType::UInt16:
        return static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFu);
    case FieldType::Byte:
        return static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFu);
    case FieldType::Int32:
    case FieldType::Real:
        break;
    }
    return value;
}

/// Quarter turns 0..3 of a stored orientation, also for negative or unwrapped values (5 gives 1, -1 gives 3).
constexpr int32_t quarterTurns(int32_t orientation)
{
    constexpr int32_t kTurnsPerCircle = 4;
    const int32_t rest = orientation % kTurnsPerCircle;
    return rest < 0 ? rest + kTurnsPerCircle : rest;
}

} // namespace vortal
