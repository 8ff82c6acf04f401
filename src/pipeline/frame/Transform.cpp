/*
 * Passes calls along a doubly linked chain of stages and wraps each stage's hooks around its
 * neighbour's work. By default init, getImage and term recurse from the last stage towards the
 * source, so the pre hooks run on the way up and the post hooks on the way back, when the
 * upstream's result is known. refreshMaps and the value-list calls travel downstream instead. init
 * has to precede the pulls, because it zeroes the line count and hands the maps from stage to
 * stage.
 */
#include "pipeline/frame/Transform.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ProfileScope.h"
#include "platform/os/MessageQueue.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vortal {

namespace {

constexpr int32_t kDeclined = 2;

/// Pushes the stage's profiler section for a scope when the stage has a hub.
class StageProfile
{
public:
    StageProfile(CollaboratorHub* hub, int32_t slot)
    {
        if (hub != nullptr)
            m_scope.emplace(hub->Services().profiler, slot);
    }

private:
    // Optional because a ProfileScope is built only when there is a hub. The section lasts as long
    // as this object, which is why callers put the timed part in a block of its own.
    std::optional<ProfileScope> m_scope;
};

} // namespace

Transform::Transform(CollaboratorHub* hub) : cCollaborator(hub)
{
    // Both maps start as the defaults with format 0. The dump folder is made at the first dump only, so
    // that constructing a stage touches no file system.
    m_inMap.setFormat(kFmtRgb24);
    m_outMap.setFormat(kFmtRgb24);
}

// Closes dumps still open when a stage dies without reaching term; a destructor has no caller to
// give the status to.
Transform::~Transform()
{
    (void)closeDebugDumps();
}

Status Transform::setSource(Transform* upstream)
{
    m_upstream = upstream;
    if (upstream != nullptr)
        upstream->m_downstream = this;
    return kErrNone;
}

Status Transform::setDest(Transform* downstream)
{
    m_downstream = downstream;
    return kErrNone;
}

Status Transform::configure(int32_t)
{
    return kErrNone;
}

Status Transform::init()
{
    Status result = kErrNone;
    {
        StageProfile profile(Hub(), m_profileSlot);
        m_linesHandled = 0;
        result = preInit();
        if (m_upstream != nullptr && result == kErrNone) {
            // The upstream map is final only after the upstream's own init, so the copy must
            // follow it. A preInit failure leaves the upstream uninitialised, and a failure of
            // either skips postInit.
            result = m_upstream->init();
            m_inMap = m_upstream->getOutputMap();
            m_outMap = m_inMap;
        }
        if (result == kErrNone)
            result = postInit();
        if (result != kErrNone) {
            char text[96];
            std::snprintf(text, sizeof text, "InitError  %-25s %d", m_name.c_str(), static_cast<int>(result));
            (void)LogError(result, text);
        }
    }
    // Written after a failed init too; the star marks a stage whose transform is not skipped.
    LogMessage(LogCategory::Pipelines, 3, "Init %c%-25s w %d   h %d   rx %d   ry %d",
               m_skipTransform ? ' ' : '*', m_name.c_str(), m_outMap.width(), m_outMap.height(),
               static_cast<int>(m_outMap.xResolution()), static_cast<int>(m_outMap.yResolution()));
    return result;
}

Status Transform::getImage(int32_t* lines, TlineBuffer* buffer)
{
    // Checked here once, so that every stage's production (a source's own lines, a stage's hooks) is
    // covered and its hooks may trust the arguments.
    if (!isValidPull(lines, buffer))
        return LogError(kErrInvalid);
    // This stage does not log a cancel it sees itself, but one first seen further upstream arrives
    // as a failed result and is logged by the stages below.
    if (isCancelled())
        return kErrCancelled;
    Status result = kErrNone;
    {
        StageProfile profile(Hub(), m_profileSlot);
        result = produceLines(lines, buffer);
    }
    if (result == kErrNone) {
        // Adds the count delivered, not the count asked for, since the upstream and the hooks may
        // lower *lines.
        m_linesHandled += *lines;
        return kErrNone;
    }
    // Large enough: 15 characters of text, a name of at most 39, a space and up to 11 for the
    // number make 66.
    char text[96];
    std::snprintf(text, sizeof text, "GetImageError  %-25s %d", m_name.c_str(), static_cast<int>(result));
    return LogError(result, text);
}

Status Transform::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    Status result = preGetImage(lines, buffer);
    // The count is shared, so postGetImage sees what the upstream delivered, which can be 0 at the
    // end.
    if (result == kErrNone && m_upstream != nullptr)
        result = m_upstream->getImage(lines, buffer);
    if (result == kErrNone)
        result = postGetImage(lines, buffer);
    return result;
}

Status Transform::term()
{
    Status result = kErrNone;
    {
        StageProfile profile(Hub(), m_profileSlot);
        const Status pre = preterm();
        Status up = kErrNone;
        if (m_upstream != nullptr) {
            up = m_upstream->term();
            if (up == kErrNone) {
                m_inMap = m_upstream->getOutputMap();
                // The upstream may know its real height only at the end: if 1000 lines were
                // planned and 900 came, outMap drops to 900 here, before postterm and the closing
                // of the dumps use the maps.
                if (m_inMap.height() != m_outMap.height())
                    m_outMap.setHeight(m_inMap.height());
            }
        }
        const Status post = postterm();
        // The job's dumps end with it (diagnostics never fail a job).
        (void)closeDebugDumps();
        // The first failure in call order wins: preterm 0, term 5 and postterm 7 give 5, while the
        // log line names all three.
        result = pre != kErrNone ? pre : up != kErrNone ? up : post;
        if (result != kErrNone) {
            char text[128];
            std::snprintf(text, sizeof text, "TermError  %-25s preterm %d term %d postterm %d",
                          m_name.c_str(), static_cast<int>(pre), static_cast<int>(up),
                          static_cast<int>(post));
            (void)LogError(result, text);
        }
        m_diagnostics.releaseDiskSpace();
    }
    // A stage that handled lines loses its slot and needs setProfileSlot again before its next
    // job; one that handled none keeps it.
    if (m_linesHandled > 0)
        m_profileSlot = kNoProfileSlot;
    return result;
}

int32_t Transform::offerToHardware(TscanControl*)
{
    return kDeclined;
}
int32_t Transform::adjustHardwareParams(TcompressionControl*)
{
    return kDeclined;
}

Status Transform::refreshMaps()
{
    if (m_upstream != nullptr) {
        // This replaces whatever postInit derived for outMap, so a stage whose output differs from
        // its input has to derive it again. A source keeps its maps and only starts the walk.
        m_inMap = m_upstream->getOutputMap();
        m_outMap = m_inMap;
    }
    return m_downstream != nullptr ? m_downstream->refreshMaps() : kErrNone;
}

int32_t Transform::probePixel(PixelProbe* probe)
{
    return m_upstream != nullptr ? m_upstream->probePixel(probe) : 0;
}

Status Transform::unmapValueList(ValueList* list)
{
    return m_downstream != nullptr ? m_downstream->unmapValueList(list) : kErrNone;
}

Status Transform::mapValueList(ValueList* list)
{
    return m_downstream != nullptr ? m_downstream->mapValueList(list) : kErrNone;
}

Status Transform::preGetImage(int32_t*, TlineBuffer*)
{
    return kErrNone;
}
Status Transform::postGetImage(int32_t*, TlineBuffer*)
{
    return kErrNone;
}

Status Transform::pullUpstream(int32_t wanted, TlineBuffer& buffer, int32_t first, int32_t* got)
{
    *got = 0;
    if (m_upstream == nullptr || wanted <= 0)
        return kErrNone;
    // Lines of a zero-width map hold no bytes: they are counted, but have no address.
    if (first < 0 || static_cast<int64_t>(first) + wanted > buffer.lines())
        return LogError(kErrInvalid);
    // With first 2 and wanted 10, an upstream that gives 4 lines fills rows 2 to 5; the next
    // window starts at row 6 and asks for the remaining 6. The count added is capped at the lines
    // asked for, so *got cannot pass wanted.
    while (*got < wanted) {
        // A window over the lines still to fill, so that the upstream delivers into its line 0.
        TlineBuffer window(buffer.map(), wanted - *got, buffer.row8(first + *got).data());
        int32_t lines = wanted - *got;
        const Status status = m_upstream->getImage(&lines, &window);
        if (status != kErrNone)
            return status;
        // An empty pull is the end of the image, not an error; without this exit the loop would
        // not finish.
        if (lines <= 0)
            break;
        *got += std::min(lines, wanted - *got);
    }
    return kErrNone;
}

bool Transform::isWork16(const TimageMap& map)
{
    return map.family() == kFamilyWork16 && map.bytesPerSample() == 2;
}

bool Transform::isCancelled() const
{
    // The lock is offered before the level is read, so a cancel set by a client during the
    // handover is seen by this same poll.
    if (Hub() != nullptr)
        (void)Hub()->Services().lock.handOver();
    return CoGetValue(kIMcancelLevel) != 0;
}

void Transform::setName(std::string_view name)
{
    m_name = std::string(name.substr(0, kMaxNameLength));
}

bool Transform::pumpMessages()
{
    if (Hub() != nullptr)
        (void)Hub()->Services().lock.handOver();
    const std::shared_ptr<MessageQueue> queue = MessageQueue::current();
    const MessageQueue::DispatchResult result = queue->dispatch();
    // dispatch has taken the quit out of the queue; posting it again lets the thread's outer
    // message loop see it too.
    if (result.quit)
        (void)queue->postQuit();
    return result.quit;
}

} // namespace vortal
