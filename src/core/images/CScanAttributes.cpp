/*
 * Stores the settings of a scan and answers them as unkeyed hub values. Puts and gets share one
 * set of ids, switched on in PutValue() and GetValue(); the deep-pixel id alone has no field and
 * is computed from other hub values at each get.
 */
#include "core/images/CScanAttributes.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/images/AttributeValue.h"
#include "core/images/ImageLevels.h"

#include <array>

namespace vortal {

namespace {

constexpr std::array<int32_t, 6> kPublished = {kIMscanHwDustAndScratch, kIMscanS3L, kIMresLevel,
                                               kIMscanDeepPixel,        kIMphotNeg, kIMuseQUM};
/// Samples of more than this many bits make a deep-pixel scan.
constexpr int32_t kShallowBits = 8;

} // namespace

CScanAttributes::CScanAttributes(CollaboratorHub* hub) : cCollaborator(hub), m_resLevel(kFullRes)
{
    for (int32_t id : kPublished)
        CoPublish(id);
    CoSubscribeQuiet(kIMdumpScanAttributes);
}

CScanAttributes::~CScanAttributes()
{
    for (int32_t id : kPublished)
        CoUnpublish(id);
    CoUnsubscribe(kIMdumpScanAttributes);
}

bool CScanAttributes::scanDeepPixel() const
{
    const auto current = static_cast<uint32_t>(CoGetValue(kIMcurrentImageID));
    // The depth is tested first, so kIMdeepPixel is asked for only above 8 bits: a depth of 8
    // gives false whatever the image asks, 16 leaves the choice to the image.
    return CoGetValue(kIMhwBitDepth) > kShallowBits && CoGetValueKeyed(kIMdeepPixel, current) != 0;
}

int32_t CScanAttributes::GetValue(int32_t id) const
{
    switch (id) {
    case kIMscanHwDustAndScratch:
        return m_hwDustAndScratch;
    case kIMresLevel:
        return m_resLevel;
    case kIMscanS3L:
        return m_s3l;
    case kIMuseQUM:
        return m_useQum;
    case kIMphotNeg:
        return m_photNeg;
    case kIMscanDeepPixel:
        return scanDeepPixel() ? 1 : 0;
    default:
        return 0;
    }
}

void CScanAttributes::PutValue(int32_t id, int32_t value)
{
    // Flags and bytes go through narrowToField before the cast to one byte; the level is stored as
    // given, with no range check.
    switch (id) {
    case kIMscanHwDustAndScratch:
        m_hwDustAndScratch = static_cast<uint8_t>(narrowToField(FieldType::Flag, value));
        break;
    case kIMscanS3L:
        m_s3l = static_cast<uint8_t>(narrowToField(FieldType::Flag, value));
        break;
    case kIMresLevel:
        m_resLevel = value;
        break;
    case kIMuseQUM:
        m_useQum = static_cast<uint8_t>(narrowToField(FieldType::Byte, value));
        break;
    case kIMphotNeg:
        m_photNeg = static_cast<uint8_t>(narrowToField(FieldType::Byte, value));
        break;
    // Puts of the derived kIMscanDeepPixel end here and change nothing.
    default:
        break;
    }
}

void CScanAttributes::ReceiveMessage(int32_t id)
{
    if (id != kIMdumpScanAttributes)
        return;
    // Three of the six published values are logged; kIMuseQUM, kIMphotNeg and kIMscanDeepPixel do
    // not appear.
    LogLine(LogCategory::Attributes, 1, "");
    LogLine(LogCategory::Attributes, 1, "Scan Attributes");
    LogMessage(LogCategory::Attributes, 1, "HWDnS           %d", m_hwDustAndScratch);
    LogMessage(LogCategory::Attributes, 1, "ResLevel        %d", m_resLevel);
    LogMessage(LogCategory::Attributes, 1, "S3L             %d", m_s3l);
}

} // namespace vortal
