#pragma once

#include "pipeline/frame/PixelProbe.h"
#include "support/StageHarness.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vortal::test {

/// The pattern image as 16-bit working data (300 dpi).
inline TestImage work16Image(uint32_t format, int32_t width, int32_t height)
{
    TestImage image = TestImage::pattern(format, width, height);
    image.map.setFamily(kFamilyWork16);
    return image;
}

/// Sample c of pixel (x, y) of a 16-bit image.
inline uint16_t sampleOf(const TestImage& image, int64_t x, int64_t y, int64_t c)
{
    uint16_t value = 0;
    const int64_t spp = image.map.samples();
    std::memcpy(&value, image.line(y) + (x * spp + c) * 2, sizeof value);
    return value;
}

/// The image with lines `from` .. height - 1 white, as a stage sees an upstream that stopped there.
inline TestImage whiteFrom(const TestImage& image, int32_t from)
{
    TestImage cut = image;
    const auto start = static_cast<size_t>(from * image.map.bytesPerLine());
    std::memset(cut.bytes.data() + start, 0xFF, cut.bytes.size() - start);
    return cut;
}

/// The run's lines as 16-bit samples, empty when nothing came or the run failed.
inline std::vector<uint16_t> words(const ChainRun& run)
{
    if (run.bytes.empty())
        return {};
    return run.samples16();
}

/// Runs the chain source -> stage and unlinks it again.
inline ChainRun runWith(Transform& stage, Transform& source, int32_t chunkLines = 16)
{
    EXPECT_EQ(stage.setSource(&source), kErrNone);
    ChainRun run = runChain(stage, chunkLines);
    EXPECT_EQ(stage.setSource(nullptr), kErrNone);
    return run;
}

/// Files in a folder whose names start with the prefix.
inline int filesIn(const std::filesystem::path& folder, const std::string& prefix = "")
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            ++count;
    return count;
}

/// A test source that answers probes with the colour of its image at the probe's position (the first
/// three samples, or the grey value three times), and 1; 0 outside the image.
class ProbeSource : public TestSource
{
public:
    ProbeSource(CollaboratorHub* hub, const TestImage& image, int32_t stripHeight = 0)
        : TestSource(hub, image, stripHeight), m_image(image)
    {}

    int32_t probePixel(PixelProbe* probe) override
    {
        if (probe == nullptr || probe->x < 0 || probe->y < 0 || probe->x >= m_image.map.width() ||
            probe->y >= m_image.map.height())
            return 0;
        const bool colour = m_image.map.samples() >= 3;
        for (int c = 0; c < 3; ++c)
            probe->colour[static_cast<size_t>(c)] = probe->sourceColour[static_cast<size_t>(c)] =
                sampleOf(m_image, probe->x, probe->y, colour ? c : 0);
        return 1;
    }

private:
    const TestImage& m_image;
};

} // namespace vortal::test
