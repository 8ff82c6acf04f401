// Fuzz target of the exported interface's property calls: the bytes decoded into a run of calls on one
// engine (its worker driven by nobody, so only the calls themselves run): every property member with any
// tag (within the list, just outside it, or any 64-bit number) and any value (the extremes of long, NaN,
// infinities, rectangles of any doubles), with image additions, selections and deletions between them.
// A misuse may only throw CVTEException with one of the interface's codes; nothing may crash, leak or
// read out of bounds.

#include <vortal/CVTEException.h>

#include "core/engine/CVortalExpress.h"
#include "core/engine/PropertyInterpreter.h"
#include "support/FuzzBytes.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

using vortal::PropertyInterpreter;

/// The codes a misused member may throw.
bool expectedCode(long code)
{
    return code == 22 || code == 23 || code == 49 || code == 50 || code == 52;
}

long decodeTag(vortal::test::FuzzBytes& in)
{
    const uint8_t kind = in.u8();
    switch (kind % 4) {
    case 0:
        return static_cast<long>(in.u8() % 110);
    case 1:
        return static_cast<long>(in.i32());
    case 2:
        return (static_cast<long>(in.i32()) << 32) | static_cast<uint32_t>(in.i32());
    default:
        return kind & 0x80 ? LONG_MIN : LONG_MAX;
    }
}

long decodeLong(vortal::test::FuzzBytes& in)
{
    const uint8_t kind = in.u8();
    switch (kind % 4) {
    case 0:
        return static_cast<long>(in.u16()) - 300;
    case 1:
        return static_cast<long>(in.i32());
    case 2:
        return kind & 0x80 ? LONG_MIN : LONG_MAX;
    default:
        return (static_cast<long>(in.i32()) << 32) | static_cast<uint32_t>(in.i32());
    }
}

vortal::sRect decodeRect(vortal::test::FuzzBytes& in)
{
    return vortal::sRect(in.f64(), in.f64(), in.f64(), in.f64(), in.f64());
}

void call(vortal::CVortalExpress& engine, PropertyInterpreter& p, vortal::test::FuzzBytes& in)
{
    static std::array<uint8_t, 20000> buffer;
    const uint8_t op = in.u8();
    const long tag = decodeTag(in);
    switch (op % 26) {
    case 0: (void)p.GetPropLong(tag); break;
    case 1: p.PutPropLong(tag, decodeLong(in)); break;
    case 2: (void)p.GetPropDefaultLong(tag); break;
    case 3: p.PutPropDefaultLong(tag, decodeLong(in)); break;
    case 4: (void)p.GetPropEnable(tag); break;
    case 5: p.PutPropEnable(tag, in.i32()); break;
    case 6: (void)p.GetPropDefaultEnable(tag); break;
    case 7: p.PutPropDefaultEnable(tag, in.i32()); break;
    case 8: (void)p.GetPropDouble(tag); break;
    case 9: p.PutPropDouble(tag, in.f64()); break;
    case 10: (void)p.GetPropDefaultDouble(tag); break;
    case 11: p.PutPropDefaultDouble(tag, in.f64()); break;
    case 12: (void)p.GetPropRect(tag); break;
    case 13: p.PutPropRect(tag, decodeRect(in)); break;
    case 14: {
        std::wstring out;
        p.GetPropStr(tag, in.u8() & 1 ? &out : nullptr);
        break;
    }
    case 15: p.PutPropStr(tag, std::wstring(in.u16() % 600, static_cast<wchar_t>(0x41 + in.u8() % 26))); break;
    case 16: (void)p.GetPropStrEx(tag); break;
    case 17: {
        long size = 0;
        (void)p.GetPropStructEx(tag, in.u8() & 1 ? &size : nullptr);
        break;
    }
    case 18: {
        const long size = static_cast<long>(in.u8() % 24);
        p.PutPropStructEx(tag, size, in.u8() & 1 ? buffer.data() : nullptr);
        break;
    }
    case 19: p.GetPropData(tag, static_cast<unsigned int>(in.u16()) % 20001, in.u8() & 1 ? buffer.data() : nullptr); break;
    case 20: (void)p.PropertyAvailable(tag); break;
    case 21: p.DoOperation(tag); break;
    case 22: engine.AddImage(decodeRect(in)); break;
    case 23: engine.PutCurrentImageID(decodeLong(in)); break;
    case 24: engine.DeleteImage(decodeLong(in)); break;
    default: (void)engine.GetImageID(decodeLong(in)); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A settings file and a temporary folder of the target's own, so nothing outside is read or written.
    static std::string root = (std::filesystem::temp_directory_path() / "vortal-fuzz-exported").string();
    std::filesystem::create_directories(root);
    ::setenv("VORTAL_SETTINGS", (root + "/settings.ini").c_str(), 1);
    ::setenv("TMPDIR", root.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vortal::test::FuzzBytes in(data, size);
    auto engine = std::make_shared<vortal::CVortalExpress>(vortal::CImageModelBase::WorkerMode::kManual);
    {
        const std::scoped_lock guard(engine->lock());
        const size_t calls = std::min<size_t>(size / 3 + 1, 64);
        for (size_t i = 0; i < calls; ++i) {
            try {
                call(*engine, engine->properties(), in);
            } catch (const vortal::CVTEException& error) {
                if (!expectedCode(error.code()))
                    std::abort();
            }
        }
    }
    return 0;
}
