#pragma once

// A photo stage of no particular kind for the tests of the frame: its analyser records what the stage
// asks of it and every pixel it is offered, hands out scripted tone maps, and its decision writes a
// scripted result. Images whose pixels encode their coordinates show exactly which pixels were sampled.

#include "analysis/exposure/TautoAnalysis.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/photo/Tphoto.h"
#include "stages/colour/tables/Ttonemap.h"
#include "support/StageHarness.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vortal::test {

class RecordingAnalyser : public TautoAnalysis
{
public:
    using Triple = std::array<uint16_t, 3>;

    RecordingAnalyser() : TautoAnalysis(nullptr)
    {
        for (size_t c = 0; c < 3; ++c) { // a different permutation of the values per channel
            const auto e = maps[c].writableEntries();
            for (uint32_t v = 0; v < e.size(); ++v)
                e[v] = static_cast<uint16_t>((v * (2 * c + 3) + 1000 * c + 17) & 0xFFFF);
        }
    }

    Status reset() override
    {
        calls.push_back("reset");
        return resetStatistics();
    }
    void clearColorVectors() override
    {
        calls.push_back("clearColorVectors");
        TautoAnalysis::clearColorVectors();
    }
    void clearAdjustments() override
    {
        calls.push_back("clearAdjustments");
        TautoAnalysis::clearAdjustments();
    }
    void restoreAdjustments(bool useSaved) override
    {
        calls.push_back(std::string("restoreAdjustments(") + (useSaved ? "1)" : "0)"));
        TautoAnalysis::restoreAdjustments(useSaved);
    }
    void restoreColorVectors(bool useSaved) override
    {
        calls.push_back(std::string("restoreColorVectors(") + (useSaved ? "1)" : "0)"));
        TautoAnalysis::restoreColorVectors(useSaved);
    }
    void buildToneMaps(int32_t) override { m_dirty = false; }
    Ttonemap* toneMap(size_t channel) override { return missingMap ? nullptr : &maps[channel]; }
    void addSamples(const uint16_t* pixels, int64_t count, uint32_t samplesPerPixel) override
    {
        for (int64_t i = 0; i < count; ++i) {
            const uint16_t* p = pixels + i * samplesPerPixel;
            samples.push_back(samplesPerPixel == 1 ? Triple{p[0], p[0], p[0]} : Triple{p[0], p[1], p[2]});
        }
        TautoAnalysis::addSamples(pixels, count, samplesPerPixel);
    }
    /// The restore calls made so far, in order.
    std::vector<std::string> restores() const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("restore", 0) == 0)
                out.push_back(c);
        return out;
    }

    std::vector<std::string> calls;
    std::vector<Triple> samples;
    std::array<Ttonemap, 3> maps{Ttonemap(65536, Ttonemap::kPlain), Ttonemap(65536, Ttonemap::kPlain),
                                 Ttonemap(65536, Ttonemap::kPlain)};
    bool missingMap = false;
    int16_t nextHighlight = 20, nextMidtone = 7, nextShadow = -30;
    DoublePair nextVectors[3] = {{0.25, -0.5}, {-0.125, 0.75}, {0.5, 0.5}};

protected:
    void decide() override
    {
        calls.push_back("analyse(" + std::to_string(m_analysisMode) + ")");
        m_highlight = nextHighlight;
        m_midtone = nextMidtone;
        m_shadow = nextShadow;
        for (size_t i = 0; i < 3; ++i)
            m_colorVector[i] = nextVectors[i];
    }
};

class TestPhoto : public Tphoto
{
public:
    TestPhoto(CollaboratorHub* hub, ImageId image, const PhotoPolicy& policy) : Tphoto(hub, image, policy)
    {
        setName("TestPhoto");
    }
    TautoAnalysis& analyser() override { return recorder; }
    RecordingAnalyser recorder;
};

/// The ids a photo stage reads, puts and posts, all published on the test hub.
inline void publishPhotoIds(TestHub& hub)
{
    for (int32_t id :
         {kIMsaturation,  kIMenhancedColor, kIMfadedColor,    kIMdoAutoExpose,     kIMautoExpose,
          kIMdoAutoColor, kIMautoColor,     kIMinvertColors,  kIMhighlight,        kIMmidtoneGamma,
          kIMshadow,      kIMhueHighlightX, kIMhueHighlightY, kIMhueMidtoneX,      kIMhueMidtoneY,
          kIMphotNeg,     kIMactivity,      kIMautoHighlight, kIMautoMidtoneGamma, kIMautoShadow})
        hub.publish(id, 0);
    hub.set(kIMsaturation, doubleToFixed(1.0));
    hub.publishPointer(kIMautoHueMidtoneXY, nullptr);
    hub.publishPointer(kIMautoHueHighlightXY, nullptr);
}

/// A 16-bit RGB image (or grey, with samples 1) whose pixel (x, y) holds (x, y, x + y) (grey: x + y).
inline TestImage coordinateImage(int32_t width, int32_t height, uint32_t level = 2, uint32_t samples = 3)
{
    TestImage image;
    image.map.setFamily(kFamilyWork16);
    image.map.setFormat(samples == 1 ? kFmtGray16 : kFmtRgb48);
    image.map.setWidth(width);
    image.map.setHeight(height);
    image.map.setXResolution(300);
    image.map.setYResolution(300);
    image.map.setLevel(level);
    image.bytes.resize(static_cast<size_t>(image.map.bytesPerLine() * height));
    auto* samplesOut = reinterpret_cast<uint16_t*>(image.bytes.data());
    const int64_t lineSamples = image.map.bytesPerLine() / 2;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint16_t* p = samplesOut + y * lineSamples + int64_t{x} * samples;
            if (samples == 1) {
                p[0] = static_cast<uint16_t>(x + y);
            } else {
                p[0] = static_cast<uint16_t>(x);
                p[1] = static_cast<uint16_t>(y);
                p[2] = static_cast<uint16_t>(x + y);
            }
        }
    }
    return image;
}

} // namespace vortal::test
