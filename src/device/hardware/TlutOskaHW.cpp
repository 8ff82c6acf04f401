/*
 * Fills the device's tone tables from three curves, or with a threshold step for line art.
 * programDevice comes first in a scan: it settles whether the scan is one-bit, sets the start
 * state of the curves and hands out a block or null. Stages may then change the curves or
 * thresholds through that block, and postInit resamples the result into m_record. preterm returns
 * the curves to the identity. Curves and record are published by address, so readers see the
 * storage owned here.
 */
#include "device/hardware/TlutOskaHW.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/hardware/DeviceLimits.h"
#include "device/hardware/TimtypOskaHW.h"
#include "pipeline/frame/PixelFormat.h"
#include "platform/driver/ScannerDevice.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace vortal {

namespace {

constexpr int32_t kCurveSize = 65536;
constexpr int32_t kThresholdScale = 256;
constexpr int32_t kOneBit = 1;

/// Entry i of a table of n entries up to max: the curve at floor(i x 65536 / n), scaled from 0..65535 to
/// 0..max by (v x (max + 1)) >> 16. Exact for any n and max within their ranges, in 64 bits.
void resample(const Ttonemap& curve, int32_t n, int32_t max, int32_t bytes, std::span<uint8_t> out)
{
    const std::span<const uint16_t> v = curve.entries();
    const uint64_t scale = static_cast<uint64_t>(max) + 1;
    for (int64_t i = 0; i < n; ++i) {
        // With n = 256, index 128 reads curve position 32768; a value of 32768 there, with max =
        // 255, becomes (32768 x 256) >> 16 = 128. The top value 65535 gives 255, so no entry
        // exceeds max.
        const auto at = static_cast<size_t>(i * kCurveSize / n);
        const auto entry = static_cast<uint16_t>((uint64_t{v[at]} * scale) >> 16);
        if (bytes == 1)
            out[static_cast<size_t>(i)] = static_cast<uint8_t>(entry);
        else
            std::memcpy(&out[static_cast<size_t>(i) * 2], &entry, sizeof entry); // native byte order
    }
}

/// Entries with an index below threshold x n / 256 are 0, the others max.
void thresholdTable(int32_t threshold, int32_t n, int32_t max, int32_t bytes, std::span<uint8_t> out)
{
    // Threshold 128 with 1024 entries gives 512: entries 0 to 511 are 0 and those from 512 on hold
    // max.
    const int64_t below = int64_t{threshold} * n / kThresholdScale;
    for (int64_t i = 0; i < n; ++i) {
        const auto entry = static_cast<uint16_t>(i < below ? 0 : max);
        if (bytes == 1)
            out[static_cast<size_t>(i)] = static_cast<uint8_t>(entry);
        else
            std::memcpy(&out[static_cast<size_t>(i) * 2], &entry, sizeof entry);
    }
}

} // namespace

TlutOskaHW::TlutOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device)
    : TransformHW(hub), m_device(std::move(device))
{
    setName("TlutOskaHW");
    m_red = std::make_unique<Ttonemap>(kCurveSize, Ttonemap::kPlain);
    m_green = std::make_unique<Ttonemap>(kCurveSize, Ttonemap::kPlain);
    m_blue = std::make_unique<Ttonemap>(kCurveSize, Ttonemap::kPlain);
    // The block gets plain pointers to the curves owned by this object, so they have to be created
    // first.
    m_block = TlutControl(m_red.get(), m_green.get(), m_blue.get());
    for (const int32_t id : {kIMhwLutRed, kIMhwLutGreen, kIMhwLutBlue, kIMhwLutBlock})
        CoPublish(id);
}

TlutOskaHW::~TlutOskaHW()
{
    for (const int32_t id : {kIMhwLutRed, kIMhwLutGreen, kIMhwLutBlue, kIMhwLutBlock})
        CoUnpublish(id);
}

void* TlutOskaHW::CoPublisherGetPointer(int32_t id)
{
    switch (id) {
    case kIMhwLutRed:
        return m_red.get();
    case kIMhwLutGreen:
        return m_green.get();
    case kIMhwLutBlue:
        return m_blue.get();
    case kIMhwLutBlock:
        return &m_record;
    default:
        return nullptr;
    }
}

void TlutOskaHW::setCurvesIdentity()
{
    for (Ttonemap* curve : {m_red.get(), m_green.get(), m_blue.get()})
        curve->setIdentity();
}

bool TlutOskaHW::anyThreshold() const
{
    return std::any_of(m_half.thresholds.begin(), m_half.thresholds.end(), [](uint8_t t) { return t != 0; });
}

ImageTypeRecord TlutOskaHW::biLevelRecord(int32_t threshold) const
{
    return {blackWhiteChannel(CoGetValue(kIMdefBlackWhiteScanChannel)), kOneBit, threshold};
}

TscanControl* TlutOskaHW::programDevice()
{
    m_half.clear();
    m_biLevel = false;
    if (isBiLevelMode()) {
        // Halftone needs at least 1, because a one-bit record with threshold 0 is the line-art
        // form. A setting of 28160 gives 110, and one below 256 gives 1.
        const int32_t threshold = m_sourceMode == kSourceHalftone
                                      ? std::max(CoGetValue(kIMblackWhiteThreshold) / kThresholdScale, 1)
                                      : 0;
        const ImageTypeRecord request = biLevelRecord(threshold);
        const DriverAnswer<ImageTypeRecord> answer = m_device->setImageType(request);
        // The device agrees only if it answers with the same channel and a one-bit depth; the
        // threshold in its answer is not compared. Otherwise m_biLevel stays false and the scan
        // goes on with the tone tables below.
        if (!answer.failed() && answer.value.channel == request.channel &&
            answer.value.bitsPerSample == kOneBit) {
            m_biLevel = true;
            return &m_half;
        }
    }

    m_block.mode = TlutControl::kModeHandedOut;
    // Curves folded into tables the device cannot take would be lost: the stages keep them then.
    const DriverAnswer<uint8_t> takes = m_device->takesToneTables();
    const bool tablesTaken =
        !takes.failed() && takes.value != 0 &&
        device_limits::checkToneGeometry(CoGetValue(kIMhwLutEntries), CoGetValue(kIMhwLutMaxValue),
                                         CoGetValue(kIMhwLutBytesPerEntry));
    if (tablesTaken && !m_deepPixel && CoGetValue(kIMuseQUM) == 0) {
        for (Ttonemap* curve : {m_red.get(), m_green.get(), m_blue.get()})
            curve->makeGammaLimitedSlope(kStartGamma, kStartMaxSlope);
        return &m_block;
    }
    // resampleTables still runs at init, so with identity curves the device tables add no gamma to
    // what the stages do themselves.
    setCurvesIdentity();
    return nullptr;
}

Status TlutOskaHW::preterm()
{
    setCurvesIdentity();
    return kErrNone;
}

Status TlutOskaHW::postInit()
{
    if (m_red == nullptr || m_red->size() == 0)
        return LogError(kErrNoMemory);
    return resampleTables();
}

Status TlutOskaHW::resampleTables()
{
    const int32_t n = CoGetValue(kIMhwLutEntries);
    const int32_t max = CoGetValue(kIMhwLutMaxValue);
    const int32_t bytes = CoGetValue(kIMhwLutBytesPerEntry);
    if (!device_limits::checkToneGeometry(n, max, bytes)) {
        // Zeroing the remembered geometry together with the record makes the next accepted
        // geometry allocate its arrays again.
        m_record = {}; // no tables
        m_entries = m_bytesPerEntry = 0;
        return kErrNone;
    }
    // Arrays are sized again only when the entry count or width changes: 1024 entries of 2 bytes
    // need 2048 bytes per colour. A change of max alone needs no new arrays, as every entry is
    // rewritten below.
    if (n != m_entries || bytes != m_bytesPerEntry) {
        const auto size = static_cast<size_t>(n) * static_cast<size_t>(bytes);
        m_record.byteSize = static_cast<uint32_t>(size);
        m_record.red.assign(size, 0);
        m_record.green.assign(size, 0);
        m_record.blue.assign(size, 0);
        m_entries = n;
        m_bytesPerEntry = bytes;
    }

    const bool thresholds = anyThreshold();
    // Line art with a set threshold gets the same step in all three tables, taken from the first
    // threshold. Other one-bit scans go through identity curves instead.
    if (m_biLevel && m_sourceMode == kSourceLineArt && thresholds) {
        for (std::vector<uint8_t>* table : {&m_record.red, &m_record.green, &m_record.blue})
            thresholdTable(m_half.thresholds[0], n, max, bytes, *table);
    } else {
        if (m_biLevel)
            setCurvesIdentity();
        resample(*m_red, n, max, bytes, m_record.red);
        resample(*m_green, n, max, bytes, m_record.green);
        resample(*m_blue, n, max, bytes, m_record.blue);
    }

    // The type is sent again with the threshold now in the block, which may differ from the one
    // programDevice sent. Line art sends 0, as its threshold is already in the tables.
    if (m_biLevel && thresholds) {
        const bool halftone = m_sourceMode == kSourceHalftone;
        const int32_t threshold = halftone ? m_half.thresholds[0] : 0;
        m_outMap.setFormat(halftone ? kFmtHalftone1 : kFmtLineArt1);
        (void)m_device->setImageType(biLevelRecord(threshold)); // the result is not looked at
    }
    return kErrNone;
}

} // namespace vortal
