#pragma once

// Result numbers of the scanner driver and the answer type of its operations.
//
// A driver result is a 32-bit signed number in the style of a COM HRESULT: negative is a failure, zero or
// positive a success. The numbers are the driver's own and are kept exactly, because the engine maps each
// failure to an engine error by its number.

#include <cstdint>

namespace vortal {

using DriverResult = int32_t;

/// Turns the 32-bit pattern of a result (as the driver documents it, e.g. 0x80040009) into its number.
constexpr DriverResult driverResult(uint32_t bits)
{
    return static_cast<DriverResult>(bits);
}

/// Device failure 0x800400NN of the driver's own range; `number` is NN (1 to 0xFF).
constexpr DriverResult deviceFailure(uint32_t number)
{
    return driverResult(0x80040000u | (number & 0xFFFFu));
}

constexpr bool driverFailed(DriverResult result)
{
    return result < 0;
}

inline constexpr DriverResult kDrvOk = 0;                                     // S_OK
inline constexpr DriverResult kDrvFalse = 1;                                  // S_FALSE: success, answer "no"
inline constexpr DriverResult kDrvDataPending = 0x00040001;                   // read not complete: read again
inline constexpr DriverResult kDrvInvalid = deviceFailure(0x01);              // request not valid now
inline constexpr DriverResult kDrvNotSupported = deviceFailure(0x02);         // the device cannot do it
inline constexpr DriverResult kDrvCancelPressed = deviceFailure(0x09);        // cancel button on the device
inline constexpr DriverResult kDrvNotImplemented = driverResult(0x80004001u); // E_NOTIMPL
inline constexpr DriverResult kDrvBadPointer = driverResult(0x80004003u);     // E_POINTER
inline constexpr DriverResult kDrvFail = driverResult(0x80004005u);           // E_FAIL
inline constexpr DriverResult kDrvOutOfMemory = driverResult(0x8007000Eu);    // E_OUTOFMEMORY
inline constexpr DriverResult kDrvInvalidArgument = driverResult(0x80070057u); // E_INVALIDARG
inline constexpr DriverResult kDrvClassNotRegistered =
    driverResult(0x80040154u); // no component for a class id

/// What an operation answers: its result and the value it filled. When the result is a failure the value
/// holds what the driver wrote before failing (for the simulated driver: the default value).
template <class T>
struct DriverAnswer
{
    DriverResult result = kDrvOk;
    T value{};

    bool failed() const { return driverFailed(result); }
};

} // namespace vortal
