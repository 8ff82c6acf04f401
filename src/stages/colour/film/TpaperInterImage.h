#pragma once

#include "pipeline/frame/TransformSW.h"

#include <memory>

namespace vortal {

class TinterImage;

/// The stage of the negative-film chains that runs every pixel of its lines (16-bit RGB working data)
/// and every probe colour through the engine's dye-crosstalk correction (`TinterImage`).
///
/// The engine keeps one correction in its services, shared by its negative pipes: a pass takes it at
/// `preInit` (making it from the device values of that moment when there is none) and holds it until
/// `postterm`; constructing or destroying a stage empties the slot, so the next pass of any pipe starts
/// from fresh device values, while a pass already running keeps the instance it took.
class TpaperInterImage : public TransformSW
{
public:
    explicit TpaperInterImage(CollaboratorHub* hub);
    ~TpaperInterImage() override;

    int32_t probePixel(PixelProbe* probe) override;
    /// The instance this pass holds (null outside a pass).
    const std::shared_ptr<TinterImage>& instance() const { return m_instance; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    bool worksOn(const TimageMap& map) const;
    /// Empties the engine's slot.
    void releaseShared();

    CollaboratorHub* m_hub;
    std::shared_ptr<TinterImage> m_instance;
};

} // namespace vortal
