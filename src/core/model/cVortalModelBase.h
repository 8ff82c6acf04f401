#pragma once

#include "core/base/FixedWideString.h"
#include "core/base/ImageLevels.h"
#include "core/base/ModelState.h"
#include "core/base/Neuron2.h"
#include "core/base/Status.h"
#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "core/model/CImageModelBase.h"

#include <cstdint>
#include <memory>

namespace vortal {

class CCommonAttributes;
class CDefaultImageAttributes;
class CImageBase;
class CScanAttributes;
class cScannerPipe;

/// The middle layer of the image model: the images, the current image and the model's engine-wide
/// values. Every request for work on an image becomes one job, or a short series of jobs, handed to
/// CImageModelBase::Schedule; the idle tick schedules what the current image's dirty flags still ask for.
///
/// Owns the image store, the common, scan and default image attributes and its value holder.
///
/// Published (through the value holder): `kIMcurrentImageID`, `kIMactiveRenderMode`, `kIMrenderMode`,
/// `kIMborderSize` (16.16), `kIMdoAutoSelection`, `kIMfinalFileType`, `kIMfinalFileName` and
/// `kIMsaveFailedFile` (gets answer FixedWideString pointers; a put of `kIMfinalFileName` takes a
/// std::wstring*, a keyed put of `kIMsaveFailedFile` a NUL-terminated wide text, as the save job puts it). Received: `kIMidle` (UpdateCurrentImage),
/// `kIMpipelineMode` (the current level) and `kIMdeleteImage` keyed by the image to delete.
///
/// Every scheduler returns its status: 0, or the error it logged (22 without a pipe, 46 without a source
/// buffer or a job). A true background argument selects the background queue.
///
/// Threads: everything runs under the engine lock on the thread that sends the request (the client's for
/// the exported calls, the worker's for the idle tick and the jobs' messages); a handler runs whole.
class cVortalModelBase : public CImageModelBase
{
public:
    /// Built under the engine lock when the worker runs on its own thread.
    cVortalModelBase(CollaboratorHub* hub, WorkerMode mode);
    ~cVortalModelBase() override;

    /// Makes the image current (posting `kIMimageDeselected` for the previous one); an unknown id other
    /// than 0 is error 22 "Invalid ImageID" and changes nothing.
    void selectImage(int32_t id);
    bool HasImage(int32_t id) const;
    int32_t CurrentImage() const { return m_currentImage; }
    /// kScreenRes in document mode, kFullRes otherwise.
    ResLevel CurrentLevel() const { return m_currentLevel; }
    bool DocumentMode() const;

    /// The exported RenderImage: schedules the render of the mode; a value outside RenderMode does nothing.
    void RenderImage(int32_t id, RenderMode mode, TpixelRect rect);

    bool ValidateLiftedImage(int32_t id, bool background);
    bool ValidateForFinal(int32_t id);

    Status ScheduleGeometry(int32_t sourceId, int32_t id, const TinchRect* geometry, ResLevel level,
                            bool background);
    Status ScheduleSourceScale(int32_t id, ResLevel from, ResLevel to, bool background);
    Status ScheduleConvertToStdFmt(int32_t id, ResLevel level);
    Status ScheduleConvertInPlace(int32_t id, ResLevel level, bool noRescale, bool background);
    Status ScheduleAnalysis(int32_t id, ResLevel level, bool background);
    Status ScheduleImageAnalysis(int32_t id, ResLevel level, bool background);
    Status ScheduleDocAnalysis(int32_t id, ResLevel level);
    Status ScheduleRetinex(int32_t id, ResLevel level, bool background);
    Status ScheduleSaveToFile(int32_t id, ResLevel level);
    Status ScheduleRapidRender(int32_t id, TpixelRect rect);

    Status RenderView(int32_t id, TpixelRect rect, bool background);
    Status RenderThumbnail(int32_t id, bool background);
    Status RenderToRect(int32_t id, TpixelRect rect);
    /// Prepares `kIMreferenceRect` of the image for a render of mode 3 or 4 to the requested rectangle;
    /// error 22 for a rectangle below one pixel wide or high.
    Status ComputeTargetRect(int32_t id, int32_t mode, TpixelRect rect);

    Status ScheduleRender(int32_t id, TpixelRect rect, bool background);
    Status ScheduleDocRender(int32_t id, TpixelRect rect);
    Status ScheduleThumbnail(int32_t id, bool background);
    Status ScheduleDocThumbnail(int32_t id);
    Status ScheduleRenderToRect(int32_t id, TpixelRect rect);
    Status ScheduleDocRenderToRect(int32_t id, TpixelRect rect);

    /// The idle-time validation of the current image.
    void UpdateCurrentImage();

    CImageBase& Images() const { return *m_images; }
    bool ScanBedImagesReady() const { return m_scanBedImagesReady; }

protected:
    void SetScanBedImagesReady(bool ready) { m_scanBedImagesReady = ready; }
    /// Writes the current image id directly: no selection message, no deselection post, no log line.
    void SetCurrentImageQuietly(int32_t id) { m_currentImage = id; }
    /// Deletes the image's record and pipe after its jobs are flushed (and, in document mode, its
    /// source image's); the current image becomes 0 when it was the image.
    void DeleteImage(int32_t id);
    /// The image's pipe as a scanner pipe; null when it has none.
    cScannerPipe* PipeOf(int32_t id) const;

private:
    /// The geometry job into the temporary buffer, then its sized render (a document render or not).
    Status ScheduleGeometryAndRender(int32_t id, TpixelRect rect, bool document);

    // The value holder's bindings.
    void Receive(int32_t id);
    void ReceiveKeyed(int32_t id, uint32_t key);
    int32_t Get(int32_t id);
    void* GetPointer(int32_t id);
    void* GetPointerKeyed(int32_t id, uint32_t key);
    void Put(int32_t id, int32_t value);
    void PutKeyed(int32_t id, int32_t value, uint32_t key);
    void PutPointer(int32_t id, void* pointer);
    void PutPointerKeyed(int32_t id, void* pointer, uint32_t key);

    bool m_scanBedImagesReady = false;
    int32_t m_renderMode = 0;
    std::unique_ptr<Neuron2<cVortalModelBase>> m_holder;
    int32_t m_currentImage = 0;
    double m_borderSize = 0.0;
    int32_t m_activeRenderMode = 1;
    ResLevel m_currentLevel = kFullRes;
    uint8_t m_doAutoSelection = 0;
    FixedWideString m_finalFileName;
    int32_t m_finalFileType = 3;
    FixedWideString m_saveFailedFile;
    std::unique_ptr<CImageBase> m_images;
    std::unique_ptr<CCommonAttributes> m_common;
    std::unique_ptr<CScanAttributes> m_scan;
    std::unique_ptr<CDefaultImageAttributes> m_defaults;
};

} // namespace vortal
