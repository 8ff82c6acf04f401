#pragma once

#include "stages/spatial/window/Tbuf5.h"

#include <cstdint>

namespace vortal {

/// Removes the halftone screen of printed pages with a 3 x 3 binomial blur ([1 2 1; 2 4 2; 1 2 1] / 16,
/// shifted right by 4) on every channel. Switched per image by `kIMdemoire` (read at `configure`) or by
/// the option byte. The first and last pixel of a line are copied, and so is a line narrower than three
/// pixels. Works on 16-bit working data of one or three samples that is not bi-level.
class Tdescreen : public Tbuf5
{
public:
    Tdescreen(CollaboratorHub* hub, int32_t imageId);
    ~Tdescreen() override;

    Status configure(int32_t purpose) override;
    void setOption(uint8_t option) override;
    bool enabled() const { return m_enabled; }

protected:
    Status postInit() override;
    int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                       const uint16_t* l3, const uint16_t* l4) override;

private:
    bool m_enabled = false;
};

/// One output line of the binomial blur from the lines above, at and below it.
void descreenRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                 uint32_t samples);

} // namespace vortal
