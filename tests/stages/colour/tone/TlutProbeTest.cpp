#include "pipeline/frame/PixelProbe.h"
#include "pipeline/frame/ValueList.h"
#include "stages/colour/tone/LutTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::TestLut;
using test::TestSource;
using test::work16Map;

/// Answers every probe with a fixed colour (and a chosen answer), like a source that found the pixel.
class ProbeSource : public TestSource
{
public:
    ProbeSource(CollaboratorHub* hub, const TimageMap& map, int32_t answer)
        : TestSource(hub, map, test::LineFill([](int64_t, std::span<uint8_t>) {})), m_answer(answer)
    {}
    int32_t probePixel(PixelProbe* probe) override
    {
        probe->colour = {1000, 20000, 60000};
        return m_answer;
    }

private:
    int32_t m_answer;
};

/// The stage under test, with its bypass switch reachable.
class ProbeLut : public TestLut
{
public:
    using TestLut::TestLut;
    void setSkipped(bool skipped) { m_skipTransform = skipped; }
};

/// Records the list it is sent, as the last stage of a chain.
class ListSink : public TransformSW
{
public:
    explicit ListSink(CollaboratorHub* hub) : TransformSW(hub) { setName("ListSink"); }
    Status mapValueList(ValueList* list) override
    {
        seen = *list;
        return kErrNone;
    }
    ValueList seen;
};

/// 65535 x (s / 65535)^(1/2.2), rounded: a strictly increasing curve with a closed form.
std::unique_ptr<Ttonemap> gammaCurve()
{
    auto curve = std::make_unique<Ttonemap>(Ttonemap::kMaxSize, Ttonemap::kPlain);
    const std::span<uint16_t> e = curve->writableEntries();
    for (size_t s = 0; s < e.size(); ++s)
        e[s] =
            static_cast<uint16_t>(std::lround(65535.0 * std::pow(static_cast<double>(s) / 65535.0, 1 / 2.2)));
    return curve;
}

uint16_t gammaOf(uint16_t s)
{
    return static_cast<uint16_t>(std::lround(65535.0 * std::pow(s / 65535.0, 1 / 2.2)));
}

/// Halving and a fixed offset, so that the channels can be told apart.
std::unique_ptr<Ttonemap> linearCurve(uint32_t divisor, uint32_t offset)
{
    auto curve = std::make_unique<Ttonemap>(Ttonemap::kMaxSize, Ttonemap::kPlain);
    const std::span<uint16_t> e = curve->writableEntries();
    for (uint32_t s = 0; s < e.size(); ++s)
        e[s] = static_cast<uint16_t>(s / divisor + offset);
    return curve;
}

struct ProbeCase
{
    const char* name;
    uint32_t format;
    int16_t mode;
    int32_t sourceAnswer;
    bool skipped;
    bool expectMapped;
};

constexpr ProbeCase kProbeCases[] = {
    {"one curve maps all three", kFmtRgb48, Tlut::kModeCommon, 1, false, true},
    {"three curves on three samples", kFmtRgb48, Tlut::kModeChannels, 1, false, true},
    {"three curves need exactly three samples", kFmtRgbi64, Tlut::kModeChannels, 1, false, false},
    {"one curve on four samples", kFmtRgbi64, Tlut::kModeCommon, 1, false, true},
    {"unanswered probe is left alone", kFmtRgb48, Tlut::kModeCommon, 0, false, false},
    {"answer with a zero low word is unanswered", kFmtRgb48, Tlut::kModeCommon, 0x10000, false, false},
    {"bypassed stage is left alone", kFmtRgb48, Tlut::kModeCommon, 1, true, false},
};

class TlutProbe : public ::testing::TestWithParam<ProbeCase>
{};

TEST_P(TlutProbe, MapsTheFoundColourAsAPixelWouldBeMapped)
{
    const ProbeCase& c = GetParam();
    CollaboratorHub hub;
    const TimageMap map = work16Map(c.format, 4, 4);
    ProbeSource source(&hub, map, c.sourceAnswer);
    ProbeLut lut(&hub);
    lut.setMode(c.mode);
    lut.setCommon(gammaCurve());
    lut.setChannels(linearCurve(2, 0), linearCurve(3, 7), linearCurve(4, 11));
    ASSERT_EQ(lut.setSource(&source), kErrNone);
    ASSERT_EQ(lut.init(), kErrNone);
    lut.setSkipped(c.skipped);

    PixelProbe probe;
    EXPECT_EQ(lut.probePixel(&probe), c.sourceAnswer);
    std::array<uint16_t, 3> expected{1000, 20000, 60000};
    if (c.expectMapped && c.mode == Tlut::kModeCommon)
        expected = {gammaOf(1000), gammaOf(20000), gammaOf(60000)};
    if (c.expectMapped && c.mode == Tlut::kModeChannels)
        expected = {1000 / 2, 20000 / 3 + 7, 60000 / 4 + 11};
    EXPECT_EQ(probe.colour, expected);
    (void)lut.term();
}

INSTANTIATE_TEST_SUITE_P(Cases, TlutProbe, ::testing::ValuesIn(kProbeCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

TEST(TlutValueList, ForwardThenBackwardThroughAnIncreasingCurveGivesTheValuesBack)
{
    CollaboratorHub hub;
    TestLut lut(&hub);
    lut.setMode(Tlut::kModeCommon);
    lut.setCommon(gammaCurve());
    ListSink sink(&hub);
    ASSERT_EQ(sink.setSource(&lut), kErrNone);

    ValueList list;
    list.count = 3;
    list.red = {0, 300, 65535};
    list.green = {10, 4000, 32768};
    list.blue = {65534, 1, 12345};
    const ValueList original = list;

    ASSERT_EQ(lut.mapValueList(&list), kErrNone);
    // The sink below sees the forward-mapped values, computed from the closed form.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.seen.red[i], gammaOf(original.red[i]));
        EXPECT_EQ(sink.seen.green[i], gammaOf(original.green[i]));
        EXPECT_EQ(sink.seen.blue[i], gammaOf(original.blue[i]));
    }
    // Entries past the count are not touched.
    EXPECT_EQ(sink.seen.red[3], 0);

    ASSERT_EQ(lut.unmapValueList(&list), kErrNone);
    for (int i = 0; i < 3; ++i) {
        // The gamma curve is flat in places (several inputs give one output), so the way back gives
        // an input that maps to the same value.
        EXPECT_EQ(gammaOf(list.red[i]), gammaOf(original.red[i]));
        EXPECT_EQ(gammaOf(list.green[i]), gammaOf(original.green[i]));
        EXPECT_EQ(gammaOf(list.blue[i]), gammaOf(original.blue[i]));
    }
}

TEST(TlutValueList, ChannelCurvesMapTheirOwnChannelAndABadCountReadsNothingPastTheArrays)
{
    CollaboratorHub hub;
    TestLut lut(&hub);
    lut.setMode(Tlut::kModeChannels);
    lut.setChannels(linearCurve(2, 0), linearCurve(3, 7), linearCurve(4, 11));
    ListSink sink(&hub);
    ASSERT_EQ(sink.setSource(&lut), kErrNone);

    ValueList list;
    list.count = 1000; // more than the arrays hold: every entry is mapped, none beyond
    list.red.fill(600);
    list.green.fill(600);
    list.blue.fill(600);
    ASSERT_EQ(lut.mapValueList(&list), kErrNone);
    EXPECT_EQ(sink.seen.red[255], 300);
    EXPECT_EQ(sink.seen.green[255], 207);
    EXPECT_EQ(sink.seen.blue[255], 161);
}

TEST(TlutValueList, WithoutADownstreamStageNothingIsMapped)
{
    CollaboratorHub hub;
    TestLut lut(&hub);
    lut.setCommon(gammaCurve());
    ValueList list;
    list.count = 1;
    list.red[0] = 300;
    EXPECT_EQ(lut.mapValueList(&list), kErrNone);
    EXPECT_EQ(lut.unmapValueList(&list), kErrNone);
    EXPECT_EQ(list.red[0], 300);
}

} // namespace
} // namespace vortal
