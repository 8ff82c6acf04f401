#pragma once

#include <compare>
#include <cstdint>

namespace vortal {

/// An image's id. Stages and jobs hold it signed (a negative id, such as the scan-source pipe's, names no
/// image); the hub keys per-image values by its unsigned form, `key()`, the one conversion between the two.
/// Being a type of its own, it cannot be passed where a value is meant, nor a value where a key is.
class ImageId
{
public:
    constexpr ImageId() = default;
    constexpr explicit ImageId(int32_t value) : m_value(value) {}

    constexpr int32_t value() const { return m_value; }
    /// The key of the image's values in the hub.
    constexpr uint32_t key() const { return static_cast<uint32_t>(m_value); }

    friend constexpr auto operator<=>(ImageId, ImageId) = default;

private:
    int32_t m_value = 0;
};

} // namespace vortal
