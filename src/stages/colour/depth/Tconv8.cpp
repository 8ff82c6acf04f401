/*
 * Turns strips of working data into the row layout of the destination's format family. At start-up
 * the family is settled first, then both maps are derived from it, and from their formats one
 * conversion is picked and stored for the whole job. After that each request pulls a strip from
 * upstream into an own buffer and runs the stored conversion on it row by row, so format decisions
 * are not repeated per line. The row code trusts the maps as they stood when the conversion was
 * chosen; a later change of format or family needs the choice made again. Pixel probes take a
 * separate path that scales the values upstream reports.
 */
#include "stages/colour/depth/Tconv8.h"

#include "core/base/CopyBytes.h"
#include "core/base/Log.h"
#include "pipeline/frame/PixelProbe.h"
#include "pipeline/frame/Tdest.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vortal {

enum class Tconv8::Conversion : uint8_t
{
    kNone,
    kCopy,         ///< the line as it is
    kXrgb,         ///< 0, r >> 8, g >> 8, b >> 8
    kBgrBytes,     ///< b >> 8, g >> 8, r >> 8; the padding left alone
    kRgbBytes,     ///< r >> 8, g >> 8, b >> 8
    kRgb16,        ///< 16-bit r, g, b
    kBgr16,        ///< 16-bit b, g, r
    kGrayInverted, ///< 255 - (v >> 8); the padding 255
    kGrayBytes,    ///< v >> 8; the padding left alone
    kGray16,       ///< 16-bit grey
    kGray4,        ///< two pixels a byte, v >> 12
    kGray4Inverted,///< two pixels a byte, 15 - (v >> 12); the padding 255
    kRepack,       ///< the pixel bytes of the row; the padding left alone
    kRepackZero,   ///< the pixel bytes of the row; the padding 0
};

namespace {

constexpr uint8_t kWhite = 255;

bool isColour16(uint32_t format)
{
    return format == kFmtRgb48 || format == kFmtRgbi64;
}

bool isFourBit(uint32_t format)
{
    return format == kFmtGray4 || format == kFmtGray4Padded;
}

bool isRepacked(uint32_t format)
{
    return isFourBit(format) || format == kFmtIndexed8 || format == kFmtIndexed8Padded ||
           format == kFmtLineArt1 || format == kFmtHalftone1;
}

bool isDeep(uint32_t family)
{
    return family == kFamilyDeep || family == kFamilyDeepB;
}

// Goes through memcpy because a row is addressed as bytes, and a direct 16-bit read would need an
// aligned pointer.
uint16_t sampleAt(const uint8_t* p)
{
    uint16_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The order of the tests matters: the two pass-through families win over any format, then the in
// format is looked at, and the family only selects within it. A result of kNone makes postInit
// refuse the job.
Tconv8::Conversion conversionFor(uint32_t in, uint32_t out, uint32_t family)
{
    using C = Tconv8::Conversion;
    if (family == kFamilyNative || family == kFamilyWork16)
        return C::kCopy;
    if (isColour16(in)) {
        switch (family) {
        case kFamilyPadded32:
            return C::kXrgb;
        case kFamilyDib:
            return C::kBgrBytes;
        case kFamilyDeep:
            return C::kRgb16;
        case kFamilyDeepB:
            return C::kBgr16;
        default:
            return C::kRgbBytes;
        }
    }
    if (in == kFmtGray16) {
        // A 4-bit out format takes precedence over the family's usual grey layout; the family then
        // only decides whether the values are inverted.
        if (isFourBit(out))
            return family == kFamilyPadded32 ? C::kGray4Inverted : C::kGray4;
        switch (family) {
        case kFamilyPadded32:
            return C::kGrayInverted;
        case kFamilyDeep:
        case kFamilyDeepB:
            return C::kGray16;
        default:
            return C::kGrayBytes;
        }
    }
    if (isRepacked(in)) {
        // Family 9 holds only 8-bit colour and grey: these would change depth.
        if (family == kFamilyColourOrGray8)
            return C::kNone;
        // Only the bi-level formats get zeroed padding, and not in bitmap rows; 4-bit and indexed
        // rows leave the padding bytes untouched.
        const bool biLevel = in == kFmtLineArt1 || in == kFmtHalftone1;
        return biLevel && family != kFamilyDib ? C::kRepackZero : C::kRepack;
    }
    return C::kNone;
}

} // namespace

// Samples 0x1234 and 0xABCD give nibbles 1 and 10, hence the byte 0x1A; inverted they give 14 and
// 5, hence 0xE5.
void packGray4(std::span<const uint16_t> in, std::span<uint8_t> out, bool inverted)
{
    auto nibble = [inverted](uint16_t v) {
        const int n = v >> 12;
        return static_cast<uint8_t>(inverted ? 15 - n : n);
    };
    // Bounded by both spans, so a short output truncates the row instead of being overrun.
    const size_t pairs = std::min(in.size() / 2, out.size());
    for (size_t i = 0; i < pairs; ++i)
        out[i] = static_cast<uint8_t>(nibble(in[2 * i]) << 4 | nibble(in[2 * i + 1]));
    // An odd last pixel stands alone: its empty half is 0, or 15 in the inverted form like the padding.
    if (in.size() % 2 != 0 && pairs < out.size())
        out[pairs] = static_cast<uint8_t>(nibble(in.back()) << 4 | (inverted ? 0x0F : 0));
}

// The strip is handed the address of the in map, which is a base class member and therefore
// already constructed at this point.
Tconv8::Tconv8(CollaboratorHub* hub)
    : TransformSW(hub), m_inStrip(std::make_unique<TlineBuffer>(&m_inMap)), m_conversion(Conversion::kNone)
{
    setName("Tconv8");
    m_skipTransform = false;
}

Tconv8::~Tconv8() = default;

// The out map starts as a copy of the upstream's output map, so whatever the family does not alter
// carries over. Without an upstream the maps keep their present contents and only the family is
// applied.
Status Tconv8::refreshMaps()
{
    if (upstream() != nullptr) {
        m_inMap = upstream()->getOutputMap();
        m_outMap = m_inMap;
    }
    m_outMap.setFamily(m_family);
    // This has to follow setFamily, because it overrides the format for the deep families.
    // Single-sample data that is not two bytes deep matches neither branch and keeps the format it
    // already has.
    if (isDeep(m_family)) {
        // The deep layouts follow the data: three or more samples are colour, one is grey.
        if (m_inMap.samples() >= 3)
            m_outMap.setFormat(kFmtRgb48);
        else if (m_inMap.samples() == 1 && m_inMap.bytesPerSample() == 2)
            m_outMap.setFormat(kFmtGray16);
    }
    return downstream() != nullptr ? downstream()->refreshMaps() : kErrNone;
}

Status Tconv8::postInit()
{
    // A forced family beats the destination's wish. If nothing is forced and the next stage is no
    // Tdest, or there is none, m_family keeps its value, initially kFamilyWork16, which means a
    // plain copy.
    if (m_forceFamily) {
        m_family = m_presetFamily;
    } else if (const auto* dest = dynamic_cast<const Tdest*>(downstream())) {
        m_family = dest->getFormatFamily();
    }
    m_counter = 0;
    // The maps must be refreshed before the choice below, since conversionFor reads the formats
    // they end up with.
    if (const Status s = refreshMaps(); s != kErrNone)
        return s;
    m_conversion = conversionFor(m_inMap.format(), m_outMap.format(), m_family);
    // The 16-bit conversions read samples at fixed byte offsets, so such a format is accepted only
    // when the map really is in the working layout; this applies even to the plain copy.
    const bool sixteenBitIn = isColour16(m_inMap.format()) || m_inMap.format() == kFmtGray16;
    if (m_conversion == Conversion::kNone || (sixteenBitIn && !isWork16(m_inMap)))
        return LogError(kErrInvalid, "no 8-bit conversion of this format for the destination");
    return kErrNone;
}

// Emptying the strip also resets its line count, so the next produceLines with a nonzero request
// sees a mismatch and sizes it afresh.
Status Tconv8::postterm()
{
    (void)m_inStrip->resize(0);
    return kErrNone;
}

// Samples lie low byte first, so the 8-bit value is the odd byte: 0x12AB is stored as AB 12 and
// in[1] yields 0x12. There is no rounding.
void Tconv8::convertLine(const uint8_t* in, uint8_t* out) const
{
    const size_t w = static_cast<size_t>(std::max(m_inMap.width(), 0));
    // Stepping by the in map's pixel size is what skips a fourth sample; the loops themselves
    // touch just the first three.
    const size_t inStep = static_cast<size_t>(m_inMap.bytesPerPixel());
    const size_t padding = static_cast<size_t>(std::max<int16_t>(m_outMap.paddingBytes(), 0));
    switch (m_conversion) {
    case Conversion::kNone:
        break;
    case Conversion::kCopy:
        // The count is the out map's line length, so the in row must hold at least that many
        // bytes.
        CopyBytes(in, out, static_cast<size_t>(m_outMap.bytesPerLine()));
        break;
    case Conversion::kXrgb:
        for (size_t x = 0; x < w; ++x, in += inStep, out += 4) {
            out[0] = 0;
            out[1] = in[1];
            out[2] = in[3];
            out[3] = in[5];
        }
        break;
    case Conversion::kBgrBytes:
        for (size_t x = 0; x < w; ++x, in += inStep, out += 3) {
            out[0] = in[5];
            out[1] = in[3];
            out[2] = in[1];
        }
        break;
    case Conversion::kRgbBytes:
        for (size_t x = 0; x < w; ++x, in += inStep, out += 3) {
            out[0] = in[1];
            out[1] = in[3];
            out[2] = in[5];
        }
        break;
    case Conversion::kRgb16:
        // Six-byte pixels have nothing between them, so the whole line moves in one copy; wider
        // pixels need the loop to leave out the extra bytes.
        if (inStep == 6) {
            CopyBytes(in, out, w * 6);
            break;
        }
        for (size_t x = 0; x < w; ++x, in += inStep, out += 6)
            std::memcpy(out, in, 6);
        break;
    case Conversion::kBgr16:
        for (size_t x = 0; x < w; ++x, in += inStep, out += 6) {
            std::memcpy(out, in + 4, 2);
            std::memcpy(out + 2, in + 2, 2);
            std::memcpy(out + 4, in, 2);
        }
        break;
    case Conversion::kGrayInverted:
        // A sample of 0x30FF has the high byte 48 and becomes 255 - 48 = 207. The padding below is
        // filled with 255 to match inverted zero samples.
        for (size_t x = 0; x < w; ++x)
            out[x] = static_cast<uint8_t>(kWhite - in[2 * x + 1]);
        if (padding != 0)
            std::memset(out + w, kWhite, padding);
        break;
    case Conversion::kGrayBytes:
        for (size_t x = 0; x < w; ++x)
            out[x] = in[2 * x + 1];
        break;
    case Conversion::kGray16:
        CopyBytes(in, out, w * 2);
        break;
    case Conversion::kGray4:
    case Conversion::kGray4Inverted: {
        std::vector<uint16_t> samples(w);
        for (size_t x = 0; x < w; ++x)
            samples[x] = sampleAt(in + 2 * x);
        // Rounded up so that an odd last pixel gets its byte: 5 pixels take 3 bytes. The padding
        // starts right after them.
        const size_t bytes = (w + 1) / 2;
        const bool inverted = m_conversion == Conversion::kGray4Inverted;
        packGray4(samples, std::span<uint8_t>(out, bytes), inverted);
        if (inverted && padding != 0)
            std::memset(out + bytes, kWhite, padding);
        break;
    }
    case Conversion::kRepack:
    case Conversion::kRepackZero: {
        // The smaller of the two rows' pixel bytes limits the copy, so neither side's pixel area
        // is exceeded when the maps differ.
        const int64_t pixelBytes = std::min(linePixelBytes(m_inMap.format(), m_inMap.width()),
                                            linePixelBytes(m_outMap.format(), m_outMap.width()));
        CopyBytes(in, out, static_cast<size_t>(std::max<int64_t>(pixelBytes, 0)));
        if (m_conversion == Conversion::kRepackZero) {
            const int64_t rest = m_outMap.bytesPerLine() - pixelBytes;
            if (rest > 0)
                std::memset(out + pixelBytes, 0, static_cast<size_t>(rest));
        }
        break;
    }
    }
}

Status Tconv8::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    // The request is capped by the caller's buffer, and the strip is resized only when the count
    // changes, typically for a shorter last strip.
    const int32_t wanted = std::min(*lines, buffer->lines());
    if (m_inStrip->lines() != wanted && !m_inStrip->resize(wanted))
        return LogError(kErrNoMemory);
    int32_t got = 0;
    if (const Status status = pullUpstream(wanted, *m_inStrip, 0, &got); status != kErrNone) {
        *lines = 0;
        return status;
    }
    // convertLine does no bounds checks and fills rows as the out map describes them, so a
    // narrower buffer has to be rejected here. With no lines delivered nothing is written and the
    // width does not matter.
    if (got > 0 && buffer->bytesPerLine() < m_outMap.bytesPerLine())
        return LogError(kErrInvalid, "line buffer narrower than the 8-bit lines");
    for (int32_t y = 0; y < got; ++y)
        convertLine(m_inStrip->row8(y).data(), buffer->row8(y).data());
    *lines = got;
    m_counter += got;
    return kErrNone;
}

// An answer whose low 16 bits are zero is handed back as it came, with the probe unchanged.
// Otherwise the colours are reduced in place for the families from kFamilyPadded32 to
// kFamilyDeepB, for example 0x8040 to 0x80; outside that range they stay 16-bit.
int32_t Tconv8::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr)
        return 0;
    const int32_t answer = upstream()->probePixel(probe);
    if (m_skipTransform || probe == nullptr || (answer & 0xFFFF) == 0)
        return answer;
    if (!isWork16(m_inMap))
        return 0;
    if (m_family >= kFamilyPadded32 && m_family <= kFamilyDeepB) {
        for (uint16_t& c : probe->sourceColour)
            c = static_cast<uint16_t>(c >> 8);
        for (uint16_t& c : probe->colour)
            c = static_cast<uint16_t>(c >> 8);
    }
    return answer;
}

} // namespace vortal
