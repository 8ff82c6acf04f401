#pragma once

#include "core/base/ImageId.h"
#include "stages/colour/tone/Tlut.h"

#include <array>
#include <cstdint>

namespace vortal {

/// The first tone stage of the negative-film chains: three channel curves built from the device's
/// linearisation calibration (per channel a start level, a gain and a gamma) and two device switches that
/// choose how the three combine:
/// - density mode: start trunc(L x 256), then ramp, gamma, gain;
/// - fixed linearisation: start trunc(L x 65536 / 4095), then ramp, gamma, gain;
/// - neither: start trunc(L) (16-bit units), then ramp, gain, gamma.
/// The ramp is 0 up to the start and rises linearly to full scale from it. Starts are held in
/// -32768..65534 (from 65535 on every entry would be white). The curves are rebuilt in `preInit` after a
/// calibration value changed; the first instance on the hub publishes its curves (kIMnegLinTable1..3).
class TnegScanLinearize : public Tlut
{
public:
    /// Starts are held in this range.
    static constexpr int32_t kLowestStart = -32768;
    static constexpr int32_t kHighestStart = 65534;

    TnegScanLinearize(CollaboratorHub* hub, ImageId image);
    ~TnegScanLinearize() override;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    void* CoPublisherGetPointer(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    void CoReceiveMessage(int32_t id) override;
    void CoReceiveMessage(int32_t id, uint32_t key) override;

    /// Builds the three curves from the calibration values now held.
    virtual void makeTables();

    bool tablesDirty() const { return m_tablesDirty; }
    bool publishesTables() const { return m_tablePublisher; }
    /// The start of a channel's ramp as the switches give it.
    int32_t startOf(double level) const;

protected:
    Status preInit() override;

private:
    void takeValue(int32_t id);

    ImageId m_imageId;
    bool m_tablesDirty = true;
    std::array<double, 3> m_levels{0.0, 0.0, 0.0};
    std::array<double, 3> m_gains{1.0, 1.0, 1.0};
    std::array<double, 3> m_gammas{1.0, 1.0, 1.0};
    bool m_fixedLinearization = false;
    bool m_densityMode = false;
    bool m_tablePublisher = false;
};

} // namespace vortal
