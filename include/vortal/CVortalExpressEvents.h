#pragma once

#include <vortal/Export.h>

namespace vortal {

/// The events of an engine, implemented by the client and connected with CIVortalExpress::ConnectEvents.
///
/// Once the engine is started, every event runs on the thread that called Startup, while that thread
/// pumps its MessageLoop (or waits in a Synchronize, Capture, Final or RenderImage of the engine); before
/// Startup an event runs on whichever thread raised it. Events are delivered under the engine's lock: a
/// handler may call any member of the engine, Synchronize and Cancel included.
class VORTAL_API CVortalExpressEvents
{
public:
    virtual ~CVortalExpressEvents();

    /// A property changed; tag is its property tag, 0 when no tag applies (after AddImage,
    /// PutCurrentImageID, or a change without a tag).
    virtual void OnPropertyChange(long tag) = 0;
    /// An image delivery. use: 1 a whole rendered image (6 for a render to a requested size, 7 a thumbnail),
    /// header and pixels together; 2 the header of a preview scan (3 of a streamed render); 4 one strip of
    /// rows of it; 5 its end. info is the packed bitmap header (the 40-byte BITMAPINFOHEADER and its palette,
    /// 4 bytes an entry; infoSize bytes) or null; pixels the strip's rows (byteCount bytes: rows x the
    /// bitmap's line length, each line padded to 4 bytes, top strip first) or null. Both are valid during
    /// the call only: copy what you keep.
    virtual void OnImage(long use, long imageId, long infoSize, void* info, long byteCount, void* pixels) = 0;
    /// code: 1 a capture started, 2 the scan source starts delivering data, 3 the engine asks the client to
    /// cancel, 5 the network-state question (arg points to a long answer, 0 on entry: 3 go on, 4 cancel, 5
    /// give up). For codes 1 to 3 arg points to scratch storage whose content means nothing.
    virtual void OnNotify(long code, void* arg) = 0;
    /// code: 1 a final scan or save begins (value 0), 2 it ended (value 0), 3 progress in percent, 4 a
    /// device event (1 to 5). *cancel is false on entry; setting it during codes 3 and 4 cancels the work.
    virtual void OnProgress(long code, long value, bool* cancel) = 0;
    /// An engine error was recorded: read CIVortalExpress::LastError.
    virtual void OnError() = 0;
    /// Asked while a Synchronize waits: true when the handler pumped the thread's messages itself, so the
    /// engine pumps nothing in that pass.
    virtual bool OnWaiting() = 0;
};

} // namespace vortal
