#pragma once

#include <cstdint>

namespace vortal {

/// What kind of job runs (the value of kIMactivity); jobs put it when their chain starts, the worker
/// resets it to kActivityIdle when a job ends.
enum ModelActivity : int32_t
{
    kActivityIdle = 0,
    kActivityPreviewScan = 2,
    kActivityFinalScan = 3,
    kActivityPageAnalysis = 4,
    kActivityRender = 6,
    kActivityConvert = 7,
};

/// Which queue the running job belongs to (the value of kIMbusyState).
enum BusyState : int32_t
{
    kBusyIdle = 0,
    kBusyForeground = 1,
    kBusyBackground = 2,
};

/// How far a cancel reaches (the value of kIMcancelLevel) as the worker reads it after a cancelled job.
enum CancelLevel : int32_t
{
    kCancelNone = 0,
    kCancelRender = 1, ///< render stopped: no queue is flushed
    kCancelUser = 2,   ///< the foreground queue is flushed
    kCancelDevice = 3, ///< the foreground queue is flushed
    kCancelAll = 4,    ///< both queues are flushed
};

/// How the model's RenderImage renders an image.
enum RenderMode : int32_t
{
    kRenderImmediate = 0,  ///< screen resolution now, full resolution in the background
    kRenderBackground = 1, ///< view and thumbnail in the background only
    kRenderRapid = 2,      ///< the rapid render
    kRenderSourceRect = 3, ///< the source rectangle cut into the temporary buffer and rendered
    kRenderFitRect = 4,    ///< the image and its border fitted to the target, into the temporary buffer
};

} // namespace vortal
