#pragma once

#include "core/base/ImageId.h"
#include "core/base/cCollaborator.h"
#include "stages/colour/tables/Tpalette256.h"

namespace vortal {

/// The palette an image's attributes publish for it, read through the reader's hub: the 16-bit palette
/// record (`kIMpalette16`: a count word, then per entry an index word, red, green and blue) when the image's
/// palette type (`kIMpaletteType`) is 3, else the logical palette of the diffusion (`kIMdiffusionPalette`:
/// a version and a count of 16 bits each, little-endian, then per entry red, green, blue and a flags byte).
/// Colours come as they are stored, 16-bit words or bytes; at most 256 entries; none (count 0) when nothing
/// is published. Each entry's index is its position.
Tpalette256 ReadImagePalette(const cCollaborator& reader, ImageId image);

} // namespace vortal
