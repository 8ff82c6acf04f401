/*
 * Copies an image's published palette into a palette of its own, reading a 16-bit record or a byte
 * record according to the image's palette type.
 */
#include "stages/colour/tables/PaletteReader.h"

#include "core/base/MessageIds.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vortal {
namespace {

constexpr int32_t kPaletteType16 = 3;

} // namespace

Tpalette256 ReadImagePalette(const cCollaborator& reader, ImageId image)
{
    Tpalette256 palette;
    const size_t most = static_cast<size_t>(Tpalette256::kMaxEntries);
    if (reader.CoGetValueKeyed(kIMpaletteType, image.key()) == kPaletteType16) {
        const auto* words = static_cast<const uint16_t*>(reader.CoGetPointerKeyed(kIMpalette16, image.key()));
        if (words != nullptr) {
            // The stored count is capped before the loop, so a larger one can neither carry the
            // reads past 256 entries nor make append fail.
            const size_t count = std::min<size_t>(words[0], most);
            // Entry i starts at word 1 + 4i with its index, which is skipped; entry 2 has its red
            // at word 10.
            for (size_t i = 0; i < count; ++i)
                (void)palette.append(words[1 + 4 * i + 1], words[1 + 4 * i + 2], words[1 + 4 * i + 3]);
        }
    } else {
        const auto* bytes =
            static_cast<const uint8_t*>(reader.CoGetPointerKeyed(kIMdiffusionPalette, image.key()));
        if (bytes != nullptr) {
            // Low byte first: bytes 16 and 1 give 16 + 256 = 272, capped to 256.
            const size_t count = std::min<size_t>(bytes[2] | (bytes[3] << 8), most);
            for (size_t i = 0; i < count; ++i)
                (void)palette.append(bytes[4 + 4 * i], bytes[4 + 4 * i + 1], bytes[4 + 4 * i + 2]);
        }
    }
    return palette;
}

} // namespace vortal
