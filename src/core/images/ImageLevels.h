#pragma once

#include <cstdint>
#include <vector>

namespace vortal {

/// Resolution level of an image record's buffer. Levels 0..3 are the stored versions of an image, from the
/// smallest to the largest; the temporary buffer sits at kTempRes; kNoRes names no level.
enum ResLevel : int32_t
{
    kThumbRes = 0,
    kScreenRes = 1,
    kFullRes = 2,
    kHighRes = 3,
    kTempRes = 4,
    kNoRes = 5,
};

/// Number of stored levels of each buffer kind (kThumbRes..kHighRes).
inline constexpr int32_t kStoredResLevels = 4;

/// Kind of data an image record's buffer holds.
enum BufferKind : int32_t
{
    kImageBuffer = 0,
    kIRBuffer = 1,
    kRetinexBuffer = 2,
};

inline constexpr int32_t kBufferKinds = 3;

/// The ascending list of live image ids that the image store answers for `kIMimageIdList`.
using ImageIdList = std::vector<int32_t>;

} // namespace vortal
