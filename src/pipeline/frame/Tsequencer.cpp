/*
 * Drives a job through its states: init from Ready, doWork until the job finishes, then term. Each
 * run call takes one step, or loops to the end when the job runs to completion. A failed step
 * passes through Abort, where term gets the failure code, and run then posts the job's error
 * message if it has one.
 */
#include "pipeline/frame/Tsequencer.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"

namespace vortal {

Tsequencer::Tsequencer(CollaboratorHub* hub, int32_t imageId) : cCollaborator(hub), m_imageId(imageId) {}

Tsequencer::~Tsequencer() = default;

void Tsequencer::setName(std::string_view name)
{
    m_name.assign(name.substr(0, kMaxNameLength));
}

Status Tsequencer::run()
{
    Status result = kErrNone;
    do {
        switch (m_state) {
        case kReady:
            result = stepReady();
            break;
        case kInitialized:
        case kDoingWork:
            result = stepWorking();
            break;
        case kFinishedWorking:
            result = kErrNone;
            break;
        case kAbort:
            break;
        }
    } while (m_runToCompletion && result == kErrNone && m_state != kFinishedWorking);

    if (result != kErrNone && m_errorMessage != 0)
        CoPostMessageKeyed(m_errorMessage, static_cast<uint32_t>(m_imageId));
    return result;
}

Status Tsequencer::stepReady()
{
    const Status result = init();
    // Nothing to do counts as success: the job finishes without doWork, term or an error message.
    if (result == kErrNothingToDo) {
        m_state = kFinishedWorking;
        LogMessage(LogCategory::Pipelines, 0, "Quit  No-Op   - %s", m_name.c_str());
        return kErrNone;
    }
    if (result != kErrNone) {
        enterState(kAbort, "State - Abort");
        abort(result);
        // Back to Ready after term, so a later run can try init again.
        enterState(kReady, "State - Ready");
    } else if (m_state == kReady) {
        // An init that did not move on itself has still initialised the job; staying Ready would make a
        // job that runs to completion call init forever.
        m_state = kInitialized;
    }
    return result;
}

Status Tsequencer::stepWorking()
{
    Status result = kErrNone;
    if (!m_runToCompletion) {
        result = doWork();
    } else {
        do {
            // Only this loop polls the cancel level; a job stepped one chunk per run has to notice
            // a cancel in its doWork. On success the loop ends only when the state becomes
            // FinishedWorking, which doWork has to set.
            result = CoGetValue(kIMcancelLevel) != 0 ? kErrCancelled : doWork();
        } while (result == kErrNone && m_state != kFinishedWorking);
    }
    if (result != kErrNone) {
        enterState(kAbort, "State - Abort");
        abort(result);
        // FinishedWorking keeps later runs from working or terminating again; they just return 0.
        enterState(kFinishedWorking, "State - FinishedWorking");
    } else if (m_state == kFinishedWorking) {
        result = term(kErrNone);
    }
    return result;
}

void Tsequencer::enterState(State state, const char* line)
{
    m_state = state;
    LogLine(LogCategory::Sequence, 0, line);
}

void Tsequencer::abort(Status code)
{
    // Ready and FinishedWorking are left out, as those jobs have nothing to terminate. Both
    // callers enter Abort first, so term runs even after a failed init and must cope with a
    // half-initialised job.
    if (m_state == kInitialized || m_state == kDoingWork || m_state == kAbort)
        (void)term(code); // the failure that aborts is already the job's answer
}

int32_t Tsequencer::getProgress()
{
    return 0;
}

bool Tsequencer::isSupersededBy(Tsequencer* /*newer*/)
{
    return false;
}

Status Tsequencer::init()
{
    return kErrNone;
}

Status Tsequencer::doWork()
{
    return kErrNone;
}

Status Tsequencer::term(Status /*status*/)
{
    return kErrNone;
}

} // namespace vortal
