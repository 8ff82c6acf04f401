/*
 * Asks logind over the system bus for a lock that blocks idle handling, and holds it as a file
 * descriptor. The lock lasts as long as a copy of that descriptor is open, so release only has to
 * close it, and the bus connection is needed only during acquire.
 */
#include "platform/os/SleepInhibitor.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace vortal {
namespace {

/// Bus calls wait at most this long (microseconds).
constexpr uint64_t kBusTimeoutUs = 1000000;

class LogindInhibitor : public SleepInhibitor
{
public:
    ~LogindInhibitor() override { release(); }

    bool acquire(const std::string& who, const std::string& why, std::string& whyNot) override
    {
        if (m_fd >= 0)
            return true;
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0) {
            whyNot = std::string("no system bus: ") + std::strerror(-r);
            return false;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        sd_bus_message* call = nullptr;
        // From here r carries the first failure as a negative errno: later steps are skipped, and
        // control still reaches the shared clean-up below.
        r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
        if (r >= 0)
            r = sd_bus_message_append(call, "ssss", "idle", who.c_str(), why.c_str(), "block");
        if (r >= 0)
            r = sd_bus_call(bus, call, kBusTimeoutUs, &error, &reply);
        int fd = -1;
        if (r >= 0)
            r = sd_bus_message_read(reply, "h", &fd);
        if (r >= 0) {
            // The descriptor belongs to the reply: keep a copy of our own.
            m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (m_fd < 0)
                r = -errno;
        }
        if (r < 0)
            whyNot = error.message != nullptr ? error.message : std::strerror(-r);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
        return m_fd >= 0;
    }

    void release() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

} // namespace

std::unique_ptr<SleepInhibitor> makeLogindInhibitor()
{
    return std::make_unique<LogindInhibitor>();
}

} // namespace vortal
