#pragma once

#include "core/base/cCollaborator.h"

#include <cstdint>

namespace vortal {

/// The options of the scan that is running or about to run: infrared dust and scratch, S3L, the resolution
/// level being filled and the transparency-adapter switches. The scan jobs and the scan-source choice put
/// them; the scan's stages read them. Derives whether the scan delivers more than 8 bits per sample. All ids
/// are unkeyed.
class CScanAttributes : public cCollaborator
{
public:
    explicit CScanAttributes(CollaboratorHub* hub);
    ~CScanAttributes() override;

    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    using cCollaborator::CoReceiveMessage;

    int32_t CoPublisherGetValue(int32_t id) override { return GetValue(id); }
    void CoPublisherPutValue(int32_t id, int32_t value) override { PutValue(id, value); }
    void CoReceiveMessage(int32_t id) override { ReceiveMessage(id); }

    int32_t GetValue(int32_t id) const;
    void PutValue(int32_t id, int32_t value);
    void ReceiveMessage(int32_t id);

private:
    /// True when the device delivers more than 8 bits and the current image asks for deep pixels.
    bool scanDeepPixel() const;

    uint8_t m_hwDustAndScratch = 0;
    int32_t m_resLevel;
    uint8_t m_s3l = 0;
    uint8_t m_useQum = 0;
    uint8_t m_photNeg = 0;
};

} // namespace vortal
