// SANE's test backend stops its reader thread on cancel with an asynchronous thread cancel. Caught inside the
// C library's locale code, that thread leaves the locale lock held, and a destructor run at process exit
// (p11-kit's, loaded by libsane) then waits for it for ever. The SANE cases run one process each with
// VORTAL_TEST_QUICK_EXIT set: once every test has run, the process ends with the tests' verdict without
// running exit handlers (their leak check is the suppressed backend's anyway).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

class QuickExitListener : public ::testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(unit.Passed() ? 0 : 1);
    }
};

const bool g_installed = [] {
    if (std::getenv("VORTAL_TEST_QUICK_EXIT") == nullptr)
        return false;
    // Appended last, so the default printer has written its summary before this ends the process.
    ::testing::UnitTest::GetInstance()->listeners().Append(new QuickExitListener);
    return true;
}();

} // namespace
