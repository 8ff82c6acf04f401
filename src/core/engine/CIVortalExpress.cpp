/*
 * Forwards client calls to one engine object while holding that engine's lock. Calls on the engine
 * itself go through locked(); calls that read or write a value by tag go through property(), which
 * hands the callable the engine's PropertyInterpreter instead. The facade keeps no state besides
 * m_engine, so facades that share an engine see each other's changes. Exceptions thrown by the
 * engine pass through, and the lock is released as the stack unwinds.
 */
#include <vortal/CIVortalExpress.h>

#include "core/base/Status.h"
#include "core/engine/CVortalExpress.h"
#include "core/engine/PropertyInterpreter.h"

#include <mutex>
#include <new>

namespace vortal {

namespace {

/// Runs one member on the engine under its lock.
template <typename Call>
decltype(auto) locked(const std::shared_ptr<CVortalExpress>& engine, Call call)
{
    // The guard outlives the building of the return value. Engine calls that wait, such as
    // Synchronize and Cancel, let go of this lock meanwhile, so other threads can enter the engine
    // before such a call returns.
    const std::scoped_lock guard(engine->lock());
    return call(*engine);
}

// Works like locked(), but looks up the property interpreter once the lock is held. The callable
// must not keep the reference beyond the call.
template <typename Call>
decltype(auto) property(const std::shared_ptr<CVortalExpress>& engine, Call call)
{
    const std::scoped_lock guard(engine->lock());
    return call(engine->properties());
}

} // namespace

// The engine has to be owned by a shared_ptr: its Startup calls weak_from_this(), which yields an
// empty pointer for an object without such an owner, and no queued event would then reach it.
CIVortalExpress::CIVortalExpress()
{
    try {
        m_engine = std::make_shared<CVortalExpress>();
    } catch (const std::bad_alloc&) {
        // Running out of memory reaches the client as the library's own exception type; other
        // exceptions from the engine's constructor are not translated.
        throw CVTEException(kErrNoMemory);
    }
}

// The last holder's release deletes the engine, which shuts it down first when the client did not.
CIVortalExpress::~CIVortalExpress() = default;

// Takes a share in the other facade's engine instead of copying it. The engine held until now
// loses one holder and is destroyed here if this was the last one.
CIVortalExpress& CIVortalExpress::operator=(const CIVortalExpress& other)
{
    m_engine = other.m_engine;
    return *this;
}

void CIVortalExpress::Startup()
{
    // The calling thread matters: the engine delivers later events through the message queue of
    // the thread that calls Startup.
    locked(m_engine, [](CVortalExpress& e) { e.Startup(); });
}

void CIVortalExpress::Shutdown()
{
    locked(m_engine, [](CVortalExpress& e) { e.Shutdown(); });
}

void CIVortalExpress::EndSession()
{
    locked(m_engine, [](CVortalExpress& e) { e.EndSession(); });
}

void CIVortalExpress::Capture()
{
    // Blocks until the engine has synchronised. Sinks can be called on this thread during the
    // call.
    locked(m_engine, [](CVortalExpress& e) { e.Capture(); });
}

void CIVortalExpress::Final()
{
    locked(m_engine, [](CVortalExpress& e) { e.Final(); });
}

void CIVortalExpress::Cancel()
{
    // Also blocks, but unlike Capture it does not run this thread's message queue while it waits.
    locked(m_engine, [](CVortalExpress& e) { e.Cancel(); });
}

void CIVortalExpress::Synchronize()
{
    locked(m_engine, [](CVortalExpress& e) { e.Synchronize(); });
}

void CIVortalExpress::RenderImage(long id, long mode, long width, long height)
{
    // Capturing the arguments by reference works because locked() runs the callable before it
    // returns and does not store it.
    locked(m_engine, [&](CVortalExpress& e) { e.RenderImage(id, mode, width, height); });
}

void CIVortalExpress::DoOperation(long tag)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.DoOperation(tag); });
}

void CIVortalExpress::AddImage(sRect rect)
{
    locked(m_engine, [&](CVortalExpress& e) { e.AddImage(rect); });
}

void CIVortalExpress::DeleteImage(long id)
{
    locked(m_engine, [&](CVortalExpress& e) { e.DeleteImage(id); });
}

void CIVortalExpress::DeleteAllImages()
{
    locked(m_engine, [](CVortalExpress& e) { e.DeleteAllImages(); });
}

void CIVortalExpress::ResetImage(long id)
{
    locked(m_engine, [&](CVortalExpress& e) { e.ResetImage(id); });
}

long CIVortalExpress::GetCurrentImageID()
{
    return locked(m_engine, [](CVortalExpress& e) { return e.GetCurrentImageID(); });
}

void CIVortalExpress::PutCurrentImageID(long id)
{
    locked(m_engine, [&](CVortalExpress& e) { e.PutCurrentImageID(id); });
}

long CIVortalExpress::NumberOfImages()
{
    return locked(m_engine, [](CVortalExpress& e) { return e.NumberOfImages(); });
}

long CIVortalExpress::GetImageID(long index)
{
    // NumberOfImages and GetImageID each take the lock anew, so the list can change between the
    // two. An index that has fallen off the end gives 0.
    return locked(m_engine, [&](CVortalExpress& e) { return e.GetImageID(index); });
}

void CIVortalExpress::ConnectEvents(CVortalExpressEvents* sink, long* cookie)
{
    // A null sink or a null cookie makes the engine throw. The sink is handed over as a bare
    // pointer, so this layer takes no ownership of it.
    locked(m_engine, [&](CVortalExpress& e) { e.ConnectEvents(sink, cookie); });
}

void CIVortalExpress::DisconnectEvents(long cookie)
{
    locked(m_engine, [&](CVortalExpress& e) { e.DisconnectEvents(cookie); });
}

CVTXError CIVortalExpress::LastError()
{
    // The lambda's return type is deduced as a value, so the error record is copied while the lock
    // is still held.
    return locked(m_engine, [](CVortalExpress& e) { return e.LastError(); });
}

void CIVortalExpress::ClearError()
{
    locked(m_engine, [](CVortalExpress& e) { e.ClearError(); });
}

void CIVortalExpress::ResetControls() {}

void CIVortalExpress::RunEasterEgg(long selector, long value)
{
    locked(m_engine, [&](CVortalExpress& e) { e.RunEasterEgg(selector, value); });
}

int CIVortalExpress::PropertyValid(long tag)
{
    // The property calls from here on differ only in the interpreter method they name; checking
    // the tag and the value is left to the interpreter.
    return property(m_engine, [&](PropertyInterpreter& p) { return p.PropertyValid(tag); });
}

int CIVortalExpress::PropertyAvailable(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.PropertyAvailable(tag); });
}

long CIVortalExpress::GetPropLong(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropLong(tag); });
}

void CIVortalExpress::PutPropLong(long tag, long value)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropLong(tag, value); });
}

long CIVortalExpress::GetPropDefaultLong(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropDefaultLong(tag); });
}

void CIVortalExpress::PutPropDefaultLong(long tag, long value)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropDefaultLong(tag, value); });
}

int CIVortalExpress::GetPropEnable(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropEnable(tag); });
}

void CIVortalExpress::PutPropEnable(long tag, int value)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropEnable(tag, value); });
}

int CIVortalExpress::GetPropDefaultEnable(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropDefaultEnable(tag); });
}

void CIVortalExpress::PutPropDefaultEnable(long tag, int value)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropDefaultEnable(tag, value); });
}

double CIVortalExpress::GetPropDouble(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropDouble(tag); });
}

void CIVortalExpress::PutPropDouble(long tag, double value)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropDouble(tag, value); });
}

double CIVortalExpress::GetPropDefaultDouble(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropDefaultDouble(tag); });
}

void CIVortalExpress::PutPropDefaultDouble(long tag, double value)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropDefaultDouble(tag, value); });
}

sRect CIVortalExpress::GetPropRect(long tag)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropRect(tag); });
}

void CIVortalExpress::PutPropRect(long tag, sRect rect)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropRect(tag, rect); });
}

void CIVortalExpress::GetPropStr(long tag, std::wstring* out)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.GetPropStr(tag, out); });
}

void CIVortalExpress::PutPropStr(long tag, const std::wstring& text)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropStr(tag, text); });
}

std::wstring CIVortalExpress::GetPropStrEx(long tag)
{
    // The text leaves as a string of its own, made under the lock, so later changes to the
    // property do not touch it.
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropStrEx(tag); });
}

void CIVortalExpress::PutPropStrEx(long tag, const std::wstring& text)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropStrEx(tag, text); });
}

void CIVortalExpress::GetPropStruct(long tag, long* size, void** data)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.GetPropStruct(tag, size, data); });
}

void CIVortalExpress::PutPropStruct(long tag, long size, void* data)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropStruct(tag, size, data); });
}

const void* CIVortalExpress::GetPropStructEx(long tag, long* size)
{
    return property(m_engine, [&](PropertyInterpreter& p) { return p.GetPropStructEx(tag, size); });
}

void CIVortalExpress::PutPropStructEx(long tag, long size, const void* data)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.PutPropStructEx(tag, size, data); });
}

void CIVortalExpress::GetPropData(long tag, unsigned int size, void* buffer)
{
    property(m_engine, [&](PropertyInterpreter& p) { p.GetPropData(tag, size, buffer); });
}

} // namespace vortal
