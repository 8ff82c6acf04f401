/*
 * Fills and empties the scan source slot in the hub's services, from which build in the base class
 * takes the head of a scan chain. openSource empties the slot, reads a setting to choose between
 * file and scanner, and lets the matching creator store the new source. Failures are put on the
 * hub as values and also returned, while success is posted as a message.
 */
#include "pipeline/pipes/cScannerPipeSource.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/file/TfileSrc.h"
#include "device/scanner/TScannerModelOska.h"
#include "platform/os/Settings.h"

#include <string>

namespace vortal {

cScannerPipeSource::cScannerPipeSource(CollaboratorHub* hub, DriverFactory& drivers)
    : cScannerPipe(hub, kScanSourcePipe, true), m_drivers(drivers)
{
    closeSource();
}

void cScannerPipeSource::closeSource()
{
    if (Hub() != nullptr)
        Hub()->Services().scanSource.reset();
}

void cScannerPipeSource::idleTick()
{
    if (Hub() == nullptr)
        return;
    // The local shared pointer keeps the source alive through the call, even if the slot is
    // emptied meanwhile.
    if (const std::shared_ptr<Tsource> source = Hub()->Services().scanSource)
        (void)source->idleTick();
}

Status cScannerPipeSource::openSource()
{
    closeSource();
    if (Hub() == nullptr)
        return LogError(kErrInvalid, "scan source without a hub");
    const bool fromFile = ReadSettingDword(kTarnwickSettingsKey, kScanFromFileSetting) != 0;
    const Status status = fromFile ? createFileSource() : createScanner();
    if (status != kErrNone) {
        (void)CoPutValue(kIMerrorCode, static_cast<int32_t>(status));
        return status;
    }
    CoPostMessage(kIMscannerReady);
    return kErrNone;
}

Status cScannerPipeSource::createScanner()
{
    const wchar_t* chosen = ReadSelectedDeviceName(*this);
    const std::wstring deviceId = chosen != nullptr ? std::wstring(chosen) : std::wstring();
    Status status = kErrNone;
    // Cleared before each attempt, so a failure that fills in no details does not show the record
    // of an earlier one.
    m_errorRecord = ErrorEntry{0, 0, 0};
    std::unique_ptr<TScannerModelOska> model;
    {
        // The inner scope ends the creator's life before the outcome is handled; only the model,
        // the status and the record outlive it.
        TscanSrc creator(Hub(), m_drivers);
        model = creator.createScanner(&status, &m_errorRecord, deviceId);
    }
    if (status != kErrNone)
        (void)CoPutPointer(kIMerrorRecord, &m_errorRecord);
    if (model == nullptr)
        return status != kErrNone ? status : LogError(kErrDevice03, "no scanner");
    Hub()->Services().scanSource = std::shared_ptr<Tsource>(std::move(model));
    return kErrNone;
}

Status cScannerPipeSource::createFileSource()
{
    std::unique_ptr<Tsource> source = TfileSrc(Hub()).createSource();
    if (source == nullptr)
        return LogError(kErrOpenFailed, "no file source");
    Hub()->Services().scanSource = std::shared_ptr<Tsource>(std::move(source));
    return kErrNone;
}

} // namespace vortal
