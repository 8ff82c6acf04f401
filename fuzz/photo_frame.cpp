// Fuzz target of the photo stage frame and the analysis statistics: the input chooses an image (size,
// format, resolution level, pixels), the settings of the hub (automatic flags, levels, casts, film in the
// adapter, inversion, activity), the chain purposes, the strip heights and the pixels, and then runs passes
// through a photo stage whose analyser uses the base's statistics; its tail drives the histogram's
// percentages and curve prediction and the extreme-pixel list with arbitrary values. Nothing may read outside
// a line or a table, divide by zero or overflow.

#include "analysis/exposure/TautoAnalysis.h"
#include "analysis/exposure/TrgbList.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/photo/Tphoto.h"
#include "stages/colour/tables/Ttonemap.h"
#include "support/TestSource.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace vortal;

/// Reads the input front to back; past its end everything is 0.
class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t u8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    int32_t i32() { return static_cast<int32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }
    double f64()
    {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<uint64_t>(u8()) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    size_t left() const { return m_size - std::min(m_pos, m_size); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

/// Answers every id from a table the input fills.
class Settings : public cCollaborator
{
public:
    explicit Settings(CollaboratorHub* hub) : cCollaborator(hub)
    {
        for (int32_t id : kIds)
            CoPublish(id);
    }
    ~Settings() override
    {
        for (int32_t id : kIds)
            CoUnpublish(id);
    }
    int32_t CoPublisherGetValue(int32_t id) override { return m_values[id]; }
    int32_t CoPublisherGetValue(int32_t id, uint32_t) override { return m_values[id]; }
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t) override { m_values[id] = value; }
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t) override { m_pointers[id] = pointer; }

    static constexpr std::array<int32_t, 21> kIds = {
        kIMsaturation,      kIMenhancedColor, kIMfadedColor,    kIMdoAutoExpose,     kIMautoExpose,
        kIMdoAutoColor,     kIMautoColor,     kIMinvertColors,  kIMhighlight,        kIMmidtoneGamma,
        kIMshadow,          kIMhueHighlightX, kIMhueHighlightY, kIMhueMidtoneX,      kIMhueMidtoneY,
        kIMphotNeg,         kIMactivity,      kIMautoHighlight, kIMautoMidtoneGamma, kIMautoShadow,
        kIMautoHueMidtoneXY};
    std::map<int32_t, int32_t> m_values;
    std::map<int32_t, void*> m_pointers;
};

/// Tone maps shared by every input: the stages only read them.
std::array<Ttonemap, 3>& sharedMaps()
{
    static std::array<Ttonemap, 3> maps{Ttonemap(65536, 1), Ttonemap(65536, 1), Ttonemap(65536, 1)};
    static const bool shaped = [] {
        maps[1].makeGamma(2.2);
        maps[2].makeStretch(4000, 60000);
        return true;
    }();
    (void)shaped;
    return maps;
}

class FuzzAnalyser : public TautoAnalysis
{
public:
    FuzzAnalyser() : TautoAnalysis(nullptr) {}
    Status reset() override { return resetStatistics(); }
    void buildToneMaps(int32_t) override { m_dirty = false; }
    Ttonemap* toneMap(size_t channel) override { return &sharedMaps()[channel]; }

protected:
    void decide() override
    {
        // Use the statistics the way an analyser does.
        m_highlight = static_cast<int16_t>(std::clamp(m_redHistogram.valueFromTop(0.5, 65535) / 655, 0, 100));
        m_shadow =
            static_cast<int16_t>(-std::clamp(m_blueHistogram.valueFromBottom(0.5, 65535) / 655, 0, 100));
        double rg = 0, bg = 0;
        m_chromaMap.centroid(rg, bg);
        DoublePair cast(rg - 1.0, bg - 1.0);
        setColorVector(cast, 1);
    }
};

class FuzzPhoto : public Tphoto
{
public:
    FuzzPhoto(CollaboratorHub* hub, const PhotoPolicy& policy) : Tphoto(hub, ImageId(1), policy) {}
    TautoAnalysis& analyser() override { return m_analyser; }

private:
    FuzzAnalyser m_analyser;
};

void runPasses(Bytes& in)
{
    CollaboratorHub hub;
    Settings settings(&hub);
    for (int32_t id : Settings::kIds)
        settings.m_values[id] = in.u8() % 4 == 0 ? in.i32() : static_cast<int8_t>(in.u8());
    const uint32_t formats[] = {kFmtRgb48, kFmtGray16, kFmtRgb24, kFmtGray8};
    TimageMap map;
    map.setFamily(in.u8() % 2 == 0 ? kFamilyWork16 : kFamilyNative);
    map.setFormat(formats[in.u8() % 4]);
    map.setWidth(in.u8() % 70);
    map.setHeight(in.u8() % 50);
    map.setLevel(in.u8() % 4);
    FuzzPhoto photo(&hub, photoPolicy(in.u8() % 6));
    const int passes = 1 + in.u8() % 4;
    std::vector<std::pair<int32_t, int32_t>> plan;
    for (int p = 0; p < passes; ++p)
        plan.emplace_back(in.u8() % 6, 1 + in.u8() % 20);
    std::vector<uint8_t> pixels(std::min<size_t>(in.left(), 20000));
    for (uint8_t& b : pixels)
        b = in.u8();
    const test::TestImage image = test::TestImage::of(map, pixels); // the rest of the image reads 0
    for (const auto& [purpose, strip] : plan) {
        test::TestSource source(&hub, image, strip);
        (void)photo.setSource(&source);
        (void)photo.configure(purpose);
        if (photo.init() == kErrNone) {
            TimageMap bufferMap = photo.getOutputMap();
            TlineBuffer buffer(&bufferMap);
            if (buffer.resize(16)) {
                for (int guard = 0; guard < 200; ++guard) {
                    int32_t lines = 16;
                    if (photo.getImage(&lines, &buffer) != kErrNone || lines == 0)
                        break;
                }
            }
        }
        (void)photo.term();
        (void)photo.setSource(nullptr);
    }
}

void runStatistics(Bytes& in)
{
    TchannelHistogram h(1 + in.u16() % 5000);
    for (int i = 0, n = in.u8(); i < n; ++i)
        h.add(in.i32() % 6000);
    for (int i = 0; i < 4; ++i) {
        const double p = in.f64();
        (void)h.binFromTop(p);
        (void)h.binFromBottom(p);
        (void)h.valueFromTop(p, in.i32());
        (void)h.cumulativePercentAt(in.i32(), in.i32());
        (void)h.cumulativePercent(in.i32());
    }
    Ttonemap curve(in.u16() % 70000, 1);
    for (int i = 0, n = in.u8(); i < n; ++i)
        curve.set(in.u16(), in.u16());
    TchannelHistogram predicted(1 + in.u16() % 5000);
    predicted.mapThrough(curve, h);
    predicted.mapThrough(curve, predicted);

    TrgbMaxList list(static_cast<int8_t>(in.u8()) % 12);
    for (int i = 0, n = in.u8(); i < n; ++i) {
        const uint16_t r = in.u16(), g = in.u16(), b = in.u16();
        if (i % 3 == 0)
            list.insert(r, g, b);
        else
            list.offer(r, g, b);
    }
    double r, g, b;
    (void)list.mean(r, g, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    runStatistics(in);
    runPasses(in);
    return 0;
}
