#pragma once

#include <vortal/CVTEException.h>
#include <vortal/CVTXError.h>
#include <vortal/CVortalExpressEvents.h>
#include <vortal/Export.h>
#include <vortal/MessageLoop.h>
#include <vortal/PropertyTags.h>
#include <vortal/sRect.h>

#include <memory>
#include <string>

namespace vortal {

class CVortalExpress;

/// The scan image-processing engine as a client sees it.
///
/// Order of use: construct, ConnectEvents, (PutPropStr(tDeviceName, ...)), Startup, work with the images
/// (properties, Capture, RenderImage, Final), Shutdown, DisconnectEvents, destroy. Events reach the sinks on
/// the thread that called Startup while it pumps its MessageLoop; the members that wait for the engine
/// (Capture, Final, Synchronize, RenderImage of mode 0) pump that loop themselves.
///
/// Misuse throws CVTEException: 49 a number that is no property tag, 50 a tag the member does not serve, 52
/// a call the engine's state does not allow, 22 an invalid argument, 23 an unsupported tag, 3 from Startup
/// when no scan source could be opened. Every other failure is recorded in the error object (LastError)
/// and announced by the OnError event.
///
/// Copies share one engine; the last copy to go shuts the engine down when Shutdown was not called and
/// deletes it. Values cross the interface as long; a value beyond the 32-bit range the engine keeps is
/// saturated to it. Every member may be called from any thread, also from inside an event handler; the
/// engine serialises them on its one lock.
class VORTAL_API CIVortalExpress
{
public:
    /// Makes the engine: logging, its hub, its image model and worker thread. Throws CVTEException 2 when
    /// it cannot.
    CIVortalExpress();
    ~CIVortalExpress();
    CIVortalExpress(const CIVortalExpress& other) = default;
    /// Shares the other's engine; this object's previous engine is let go (and deleted when this was its
    /// last holder).
    CIVortalExpress& operator=(const CIVortalExpress& other);

    /// Opens the scan source chosen by tDeviceName (the default device when empty), starts the engine and
    /// makes the calling thread the one that receives events. Throws 3 when no scan source can be made.
    void Startup();
    /// Cancels all work, stops the worker and stops image deliveries. Idempotent.
    void Shutdown();
    /// Ends the document-feeder session of the scanner.
    void EndSession();
    /// A preview scan of the scan bed; returns when the scan, its page analysis and the images of the
    /// regions found are done. Throws 52 before the scan source is ready or after Shutdown.
    void Capture();
    /// The final scan and save of the current image to tFinalFileName. Throws 52 unless tFinalDestination
    /// is 1 and a file name is set, and after Shutdown.
    void Final();
    /// Cancels everything that runs or waits and returns when the worker is idle.
    void Cancel();
    /// Returns when the work the client waits for (the foreground queue) is done, pumping this thread's
    /// messages meanwhile.
    void Synchronize();
    /// Renders the image at width x height pixels: mode 0 delivers a screen image before returning and the
    /// full-resolution one later, mode 1 queues the render in the background and returns at once.
    void RenderImage(long id, long mode, long width, long height);
    /// An automatic correction on demand: tAutoExpose, tAutoColor, tAutoThreshold, tEnhancedColor,
    /// tNetworkMode.
    void DoOperation(long tag);
    /// Adds an image of the scan bed for the rectangle.
    void AddImage(sRect rect);
    void DeleteImage(long id);
    void DeleteAllImages();
    /// Not implemented: logs and does nothing.
    void ResetImage(long id);
    long GetCurrentImageID();
    void PutCurrentImageID(long id);
    /// Images of regions (the whole scan bed not counted).
    long NumberOfImages();
    /// The index-th image id (from 0, ascending), 0 when there are not that many.
    long GetImageID(long index);

    /// Connects a sink (not null; the client keeps ownership) and writes its cookie (not null).
    void ConnectEvents(CVortalExpressEvents* sink, long* cookie);
    /// Disconnects the sink of the cookie; 0 and unknown cookies are ignored.
    void DisconnectEvents(long cookie);
    /// A copy of the error object, taken under the engine's lock.
    CVTXError LastError();
    /// Clears the error object, the error state and the cancel level.
    void ClearError();
    /// Does nothing.
    void ResetControls();
    /// The diagnostics entry: 0 reload the log settings, 1 to 4 dump attributes, 5 log tFinalSize, 8 record
    /// the settings value "ErrorSim" as an engine error.
    void RunEasterEgg(long selector, long value);

    /// 1 when the tag is one the engine serves, else 0.
    int PropertyValid(long tag);
    int PropertyAvailable(long tag);
    long GetPropLong(long tag);
    void PutPropLong(long tag, long value);
    long GetPropDefaultLong(long tag);
    void PutPropDefaultLong(long tag, long value);
    int GetPropEnable(long tag);
    void PutPropEnable(long tag, int value);
    int GetPropDefaultEnable(long tag);
    void PutPropDefaultEnable(long tag, int value);
    double GetPropDouble(long tag);
    void PutPropDouble(long tag, double value);
    double GetPropDefaultDouble(long tag);
    void PutPropDefaultDouble(long tag, double value);
    /// Rectangles; PutPropRect throws 22 for a non-finite field or a resolution not above 0.
    sRect GetPropRect(long tag);
    void PutPropRect(long tag, sRect rect);
    /// Strings, whole both ways (out must not be null).
    void GetPropStr(long tag, std::wstring* out);
    void PutPropStr(long tag, const std::wstring& text);
    std::wstring GetPropStrEx(long tag);
    void PutPropStrEx(long tag, const std::wstring& text);
    /// Reads nothing and writes nothing.
    void GetPropStruct(long tag, long* size, void** data);
    /// Serves no tag.
    void PutPropStruct(long tag, long size, void* data);
    /// tHueXY: the address of the engine's pair of two doubles (valid until the next call), *size 16 or 0
    /// when the image has none.
    const void* GetPropStructEx(long tag, long* size);
    /// tHueXY: 16 bytes, two doubles; tPixelLocation: 8 bytes (22 otherwise).
    void PutPropStructEx(long tag, long size, const void* data);
    /// Histogram tables: copies 16384 bytes (4096 unsigned 32-bit counts) into the buffer; throws 22 for a
    /// null buffer, a size below 16384 or an image without the table, 23 for tPixel.
    void GetPropData(long tag, unsigned int size, void* buffer);

private:
    std::shared_ptr<CVortalExpress> m_engine;
};

} // namespace vortal
