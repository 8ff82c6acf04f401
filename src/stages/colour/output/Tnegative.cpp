/*
 * Complements pixel data in place, or inverts the palette instead, when two per-image settings
 * agree. configure caches the settings, preInit turns them into m_softwareWork and its opposite
 * m_skipTransform, and postInit prepares the out map and palette. Lines are then changed in
 * postGetImage after they have been fetched, and probePixel applies the same inversion to a probed
 * colour.
 */
#include "stages/colour/output/Tnegative.h"

#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelProbe.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace vortal {

namespace {

constexpr int32_t kTypePalette = 4;
constexpr uint16_t kMaxSample = 65535;
// Palette components sit in 16-bit fields but are inverted within 0..255.
constexpr uint16_t kMaxColour = 255;
// When these low 16 bits of a probe answer are all zero, the probed colour is left alone.
constexpr int32_t kProbeFoundMask = 0xFFFF;

bool complementsBytes(uint32_t format)
{
    // Complementing a byte inverts each packed sample on its own: two 4-bit samples 0x3A become
    // 0xC5, which is 15 - s for each.
    return format == kFmtRgb24 || format == kFmtGray8 || format == kFmtGray4 || format == kFmtLineArt1 ||
           format == kFmtHalftone1;
}

bool complementsSamples(uint32_t format)
{
    return format == kFmtRgb48 || format == kFmtGray16;
}

/// Every byte of the run complemented, eight at a time.
void complementRun(uint8_t* data, size_t bytes)
{
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= bytes; i += sizeof(uint64_t)) {
        uint64_t word = 0;
        // memcpy lets the run start at any address, with no alignment needed. A run of 21 bytes
        // takes two words here and five single bytes below.
        std::memcpy(&word, data + i, sizeof word);
        word = ~word;
        std::memcpy(data + i, &word, sizeof word);
    }
    for (; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(~data[i]);
}

} // namespace

Tnegative::Tnegative(CollaboratorHub* hub, ImageId image) : TransformSW(hub), m_imageId(image)
{
    setName("Tnegative");
    setStageImage(image);
}

Tnegative::~Tnegative() = default;

Status Tnegative::configure(int32_t)
{
    m_blackIsZero = imageValue(kIMblackIsZero) != 0;
    m_invert = imageValue(kIMinvertColors) != 0;
    return kErrNone;
}

Status Tnegative::preInit()
{
    // With the member defaults (invert off, black is zero on) the settings differ and the stage is
    // skipped.
    m_softwareWork = m_invert == m_blackIsZero;
    m_skipTransform = !m_softwareWork;
    return kErrNone;
}

Status Tnegative::postInit()
{
    // Stands ahead of the early returns so that a skipped stage also passes the setting on.
    m_outMap.setBlackIsZero(m_blackIsZero);
    if (!m_softwareWork || imageValue(kIMimageType) != kTypePalette)
        return kErrNone;
    const Tpalette256* source = m_inMap.palette();
    if (source == nullptr)
        return kErrNone;
    m_invertedPalette.setCount(source->count());
    for (int32_t i = 0; i < source->count(); ++i) {
        const PaletteEntry& from = source->entry(i);
        PaletteEntry& to = m_invertedPalette.entry(i);
        to.index = static_cast<uint16_t>(i);
        // Clamped before subtracting so the result cannot wrap below zero: 200 becomes 55, and 300
        // becomes 0.
        to.red = static_cast<uint16_t>(kMaxColour - std::min(from.red, kMaxColour));
        to.green = static_cast<uint16_t>(kMaxColour - std::min(from.green, kMaxColour));
        to.blue = static_cast<uint16_t>(kMaxColour - std::min(from.blue, kMaxColour));
    }
    m_outMap.setPalette(&m_invertedPalette);
    // Posted last, when the entries are complete and the out map already has the inverted palette.
    CoPostMessage(kIMpaletteChanged);
    return kErrNone;
}

Status Tnegative::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (buffer == nullptr || !m_softwareWork)
        return kErrNone;
    // The smaller of the two counts keeps the run inside the buffer, and 64 bits leave room for
    // the byte product below.
    const int64_t count = std::min<int64_t>(*lines, buffer->lines());
    const uint32_t format = m_inMap.format();
    if (count > 0 && !buffer->empty()) {
        // The lines lie one after the other: the strip is one run of bytes, padding included. For 16-bit
        // samples 65535 - s is the complement of both bytes, so every listed format is a complement.
        if (complementsBytes(format) || complementsSamples(format))
            complementRun(buffer->data(), static_cast<size_t>(buffer->bytesPerLine() * count));
    }
    m_linesDone += *lines;
    return kErrNone;
}

int32_t Tnegative::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr)
        return 0;
    const int32_t answer = upstream()->probePixel(probe);
    // Upstream answers first and its colour is inverted on the way back. A skipped stage, an empty
    // answer or a null probe goes through untouched.
    if (m_skipTransform || (answer & kProbeFoundMask) == 0 || probe == nullptr)
        return answer;
    for (uint16_t& c : probe->colour)
        c = static_cast<uint16_t>(kMaxSample - c);
    return answer;
}

} // namespace vortal
