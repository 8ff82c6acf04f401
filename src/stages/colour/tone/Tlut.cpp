#include "stages/colour/tone/Tlut.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/control/TcompressionControl.h"
#include "device/control/TlutControl.h"
#include "pipeline/frame/PixelProbe.h"
#include "pipeline/frame/ValueList.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <span>

namespace vortal {

namespace {

/// Slots of the prepared tables: the three channels, then the common curve.
constexpr size_t kRedSlot = 0;
constexpr size_t kGreenSlot = 1;
constexpr size_t kBlueSlot = 2;
constexpr size_t kCommonSlot = 3;
/// Samples of a pixel that the channel curves map (red, green, blue; a fourth sample is infrared).
constexpr size_t kColourSamples = 3;

/// Every sample s becomes table[s]. The table has 65536 entries. Four samples are read before any is
/// written, so that the lookups do not wait on the stores (the table could alias the samples as far as
/// the compiler knows).
void mapSamples(std::span<uint16_t> samples, const uint16_t* table)
{
    constexpr size_t kGroup = 4;
    uint16_t* p = samples.data();
    const size_t groups = samples.size() / kGroup;
    for (size_t i = 0; i < groups; ++i, p += kGroup) {
        const uint16_t a = table[p[0]], b = table[p[1]], c = table[p[2]], d = table[p[3]];
        p[0] = a;
        p[1] = b;
        p[2] = c;
        p[3] = d;
    }
    for (size_t i = groups * kGroup; i < samples.size(); ++i)
        samples[i] = table[samples[i]];
}

/// Samples 0, 1 and 2 of each whole pixel of `stride` samples through the red, green and blue tables; the
/// rest of each pixel is left alone, and so is a part pixel at the end. `Fixed`, when not 0, is the
/// stride known at compile time (3 and 4, the common cases).
template <size_t Fixed>
void mapPixelsOf(std::span<uint16_t> samples, size_t stride, const uint16_t* red, const uint16_t* green,
                 const uint16_t* blue)
{
    const size_t step = Fixed != 0 ? Fixed : stride;
    const size_t pixels = samples.size() / step;
    uint16_t* p = samples.data();
    for (size_t i = 0; i < pixels; ++i, p += step) {
        const uint16_t r = red[p[0]], g = green[p[1]], b = blue[p[2]]; // all read before any is written
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
}

/// The same for any pixel size of at least three samples.
void mapPixels(std::span<uint16_t> samples, size_t stride, const uint16_t* red, const uint16_t* green,
               const uint16_t* blue)
{
    if (stride == 3)
        mapPixelsOf<3>(samples, stride, red, green, blue);
    else if (stride == 4)
        mapPixelsOf<4>(samples, stride, red, green, blue);
    else
        mapPixelsOf<0>(samples, stride, red, green, blue);
}

bool usable(const Ttonemap* curve)
{
    return curve != nullptr && curve->size() > 0;
}

/// The part of a probe answer that tells whether the pixel was found (0: nobody found it).
constexpr int32_t kProbeFoundMask = 0xFFFF;

/// Maps the first `count` entries of each channel through its curve, forward or backward; a null curve
/// leaves its channel alone.
void mapValues(ValueList& list, const std::array<const Ttonemap*, kColourSamples>& curves, bool backward)
{
    const std::array<std::array<uint16_t, ValueList::kCapacity>*, kColourSamples> channels{
        &list.red, &list.green, &list.blue};
    const int32_t count = list.validCount();
    for (size_t c = 0; c < kColourSamples; ++c) {
        if (curves[c] == nullptr)
            continue;
        for (int32_t i = 0; i < count; ++i) {
            uint16_t& value = (*channels[c])[static_cast<size_t>(i)];
            value = backward ? curves[c]->inverseLookup(value) : curves[c]->get(value);
        }
    }
}

} // namespace

Tlut::Tlut(CollaboratorHub* hub) : TransformSW(hub)
{
    setName("Tlut");
    m_softwareWork = true;
}

Tlut::~Tlut() = default;

void Tlut::borrowChannelCurves(Ttonemap* red, Ttonemap* green, Ttonemap* blue)
{
    m_redMap.reset();
    m_greenMap.reset();
    m_blueMap.reset();
    m_borrowed = {red, green, blue};
}

Status Tlut::preInit()
{
    m_softwareWork = true;
    return kErrNone;
}

Status Tlut::postInit()
{
    prepare();
    return kErrNone;
}

Status Tlut::postterm()
{
    return kErrNone;
}

const uint16_t* Tlut::tableFor(const Ttonemap* curve, size_t slot)
{
    m_preparedFrom[slot] = {};
    m_expanded[slot].clear();
    if (!usable(curve))
        return nullptr;
    const std::span<const uint16_t> entries = curve->entries();
    m_preparedFrom[slot] = {entries.data(), curve->size()};
    if (curve->size() == kFullCurveSize)
        return entries.data();
    // A shorter curve: every sample beyond its end reads its last entry, as a lookup through `get` does.
    m_expanded[slot].resize(static_cast<size_t>(kFullCurveSize));
    for (int32_t s = 0; s < kFullCurveSize; ++s)
        m_expanded[slot][static_cast<size_t>(s)] = curve->get(s);
    return m_expanded[slot].data();
}

void Tlut::prepare()
{
    m_channelTables[0] = tableFor(redMap(), kRedSlot);
    m_channelTables[1] = tableFor(greenMap(), kGreenSlot);
    m_channelTables[2] = tableFor(blueMap(), kBlueSlot);
    m_commonTable = tableFor(m_commonMap.get(), kCommonSlot);
    m_samplesPerPixel = m_inMap.samples();

    const bool sixteenBit = m_inMap.bytesPerSample() == sizeof(uint16_t);
    const bool colour = isWork16(m_inMap) && m_samplesPerPixel >= kColourSamples;
    const bool haveChannels = m_channelTables[0] && m_channelTables[1] && m_channelTables[2];

    if (m_lutMode != kModeCommon && m_lutMode != kModeChannels)
        m_work = Work::kBadMode;
    else if (!sixteenBit)
        m_work = Work::kNothing;
    else if (m_lutMode == kModeChannels && colour)
        m_work = haveChannels ? Work::kChannels : Work::kNothing;
    else
        m_work = m_commonTable ? Work::kCommon : Work::kNothing;
}

bool Tlut::preparedFromCurrentCurves() const
{
    const Ttonemap* curves[] = {redMap(), greenMap(), blueMap(), m_commonMap.get()};
    for (size_t slot = 0; slot < m_preparedFrom.size(); ++slot) {
        const Ttonemap* c = curves[slot];
        const Source now = usable(c) ? Source{c->entries().data(), c->size()} : Source{};
        if (!(now == m_preparedFrom[slot]))
            return false;
    }
    return true;
}

Status Tlut::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (buffer == nullptr || lines == nullptr || !m_softwareWork || m_skipTransform)
        return kErrNone;
    if (!preparedFromCurrentCurves())
        prepare();
    if (m_work == Work::kBadMode)
        return LogError(kErrInvalid);
    if (m_work == Work::kNothing || *lines <= 0 || buffer->empty())
        return kErrNone;

    const int64_t count = std::min<int64_t>(*lines, buffer->lines());
    const std::span<uint16_t> first = buffer->row16(0);
    const size_t lineSamples = first.size();
    const size_t unit = m_work == Work::kChannels ? m_samplesPerPixel : 1;
    // Lines that hold whole units and follow each other without a gap are one run; otherwise line by line.
    const bool oneRun = lineSamples % unit == 0 &&
                        static_cast<int64_t>(lineSamples * sizeof(uint16_t)) == buffer->bytesPerLine();
    const int64_t runs = oneRun ? 1 : count;
    const size_t runSamples = oneRun ? lineSamples * static_cast<size_t>(count) : lineSamples;

    for (int64_t r = 0; r < runs; ++r) {
        const std::span<uint16_t> run(buffer->row16(r).data(), runSamples);
        if (m_work == Work::kCommon)
            mapSamples(run, m_commonTable);
        else
            mapPixels(run, m_samplesPerPixel, m_channelTables[0], m_channelTables[1], m_channelTables[2]);
    }
    return kErrNone;
}

bool Tlut::mustStayInSoftware() const
{
    const bool deep = CoGetValue(kIMscanDeepPixel) != 0;
    const int32_t depth = CoGetValue(kIMhwBitDepth);
    if (m_lutMode == kModeCommon)
        return deep && depth == kDeviceDepth10 && CoGetValue(kIMhwLut10Bit) == 0;
    if (m_lutMode == kModeChannels) {
        const bool haveChannels = usable(redMap()) && usable(greenMap()) && usable(blueMap());
        const bool channelsDiffer =
            haveChannels && (redMap()->differs(*greenMap()) || redMap()->differs(*blueMap()));
        if (CoGetValue(kIMhwLutPerChannel) == 0 && channelsDiffer)
            return true;
        return deep && depth == kDeviceDepth12;
    }
    // A mode the stage cannot process: nothing is handed to the device.
    return true;
}

int32_t Tlut::offerToHardware(TscanControl* block)
{
    auto* lut = dynamic_cast<TlutControl*>(block);
    if (lut == nullptr)
        return m_softwareWork ? kFoldBlockStops : kFoldPassOn;
    if (!m_softwareWork)
        return kFoldPassOn;
    // Device tables that are missing cannot take the work.
    if (!lut->hasCurves() || mustStayInSoftware())
        return kFoldStop;

    // Fold what the stage would do to the device's colour data: the common curve of a one-curve stage,
    // the channel curves of a three-curve stage; each applied after the device's own curve.
    std::array<const Ttonemap*, kColourSamples> folded{};
    if (m_lutMode == kModeChannels) {
        if (usable(redMap()) && usable(greenMap()) && usable(blueMap()))
            folded = {redMap(), greenMap(), blueMap()};
    } else if (usable(m_commonMap.get())) {
        folded = {m_commonMap.get(), m_commonMap.get(), m_commonMap.get()};
    }
    Ttonemap* const device[] = {lut->red, lut->green, lut->blue};
    // A device curve takes a stage curve only of its own size: composing into an empty curve or one of
    // another size changes nothing, and the stage's work would be lost.
    for (size_t c = 0; c < kColourSamples; ++c) {
        if (folded[c] != nullptr && device[c]->size() != folded[c]->size())
            return kFoldStop;
    }
    m_softwareWork = false;
    for (size_t c = 0; c < kColourSamples; ++c) {
        if (folded[c] != nullptr)
            device[c]->compose(*folded[c]);
    }
    return kFoldPassOn;
}

int32_t Tlut::adjustHardwareParams(TcompressionControl* record)
{
    if (record == nullptr || record->curve().size() == 0)
        return kFoldStop;
    if (m_lutMode != kModeCommon)
        return kFoldPassOn;
    if (usable(m_commonMap.get()))
        record->curve().compose(*m_commonMap);
    return kFoldPassOn;
}

std::array<const Ttonemap*, 3> Tlut::channelCurves() const
{
    if (m_lutMode == kModeCommon)
        return {m_commonMap.get(), m_commonMap.get(), m_commonMap.get()};
    if (m_lutMode == kModeChannels)
        return {redMap(), greenMap(), blueMap()};
    return {nullptr, nullptr, nullptr};
}

int32_t Tlut::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr)
        return 0;
    const int32_t answer = upstream()->probePixel(probe);
    if ((answer & kProbeFoundMask) == 0 || probe == nullptr || isSkipped())
        return answer;
    if (m_lutMode != kModeCommon && inMap().samples() != kColourSamples)
        return answer;
    const std::array<const Ttonemap*, kColourSamples> curves = channelCurves();
    for (size_t c = 0; c < kColourSamples; ++c) {
        if (curves[c] != nullptr)
            probe->colour[c] = curves[c]->get(probe->colour[c]);
    }
    return answer;
}

Status Tlut::unmapValueList(ValueList* list)
{
    if (downstream() == nullptr)
        return kErrNone;
    const Status below = downstream()->unmapValueList(list);
    if (below != kErrNone || list == nullptr)
        return below;
    mapValues(*list, channelCurves(), true);
    return kErrNone;
}

Status Tlut::mapValueList(ValueList* list)
{
    if (downstream() == nullptr)
        return kErrNone;
    if (list != nullptr)
        mapValues(*list, channelCurves(), false);
    return downstream()->mapValueList(list);
}

} // namespace vortal
