/*
 * Joins the startup steps of its bases and stops the worker before any base part is destroyed.
 */
#include "core/model/cImageModel.h"

#include <mutex>

namespace vortal {

cImageModel::cImageModel(CollaboratorHub* hub, WorkerMode mode, DriverFactory* drivers)
    : cScannerMixinModel(hub, mode, drivers)
{}

cImageModel::~cImageModel()
{
    StopWorker();
}

void cImageModel::Startup()
{
    CImageModelBase::Startup();
    cScannerMixinModel::Startup();
}

} // namespace vortal
