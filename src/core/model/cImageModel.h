#pragma once

#include "core/model/cScannerMixinModel.h"

namespace vortal {

/// The image model the engine object creates: the job queues and worker (CImageModelBase), the images and
/// their scheduling (cVortalModelBase) and the scans (cScannerMixinModel), one chain of bases.
///
/// Built under the engine lock when the worker runs on its own thread (its first pass then waits for the
/// whole model). The destructor stops the worker first, so that no job runs on a model being taken apart.
class cImageModel : public cScannerMixinModel
{
public:
    explicit cImageModel(CollaboratorHub* hub, WorkerMode mode = WorkerMode::kThread,
                         DriverFactory* drivers = nullptr);
    ~cImageModel() override;

    void Startup() override;
};

} // namespace vortal
