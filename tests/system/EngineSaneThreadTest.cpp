// One capture through the exported interface from SANE's test backend. Runs as its own CTest entry
// (tests/system/CMakeLists.txt), with the suppressions of the backend's own faults and every symbol bound
// at start, as the SANE driver's own cases do.

#include "SystemFixture.h"

#include <dlfcn.h>

#include <algorithm>

namespace vortal::test {
namespace {

using EngineSaneThread = SystemTest;

TEST_F(EngineSaneThread, ACaptureFromTheTestBackendDeliversAPreview)
{
    writeSaneBackends("test\n");
    m_scratch.replaceFile(m_sane / "test.conf", "number_of_devices 1\ntest-picture \"Grid\"\n");
    // Kept loaded after sane_exit, so that what the backend leaks is named by its library.
    void* backend = ::dlopen(VORTAL_SANE_BACKEND_DIR "/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(backend, nullptr) << ::dlerror();

    RecordingSink sink;
    {
        CIVortalExpress engine;
        long cookie = 0;
        engine.ConnectEvents(&sink, &cookie);
        engine.PutPropStr(tDeviceName, L"test:0");
        engine.Startup();
        engine.PutPropLong(tCaptureResMode, 1);
        engine.PutPropLong(tCaptureResolution, 75);
        engine.Capture();
        EXPECT_EQ(engine.LastError().code, 0);
        engine.Shutdown();
    }
    const std::vector<long> uses = imageUses(sink);
    ASSERT_FALSE(uses.empty());
    EXPECT_EQ(uses.front(), 2);
    EXPECT_NE(std::find(uses.begin(), uses.end(), 4L), uses.end());
    EXPECT_NE(std::find(uses.begin(), uses.end(), 5L), uses.end());
    ::dlclose(backend);
}

} // namespace
} // namespace vortal::test
