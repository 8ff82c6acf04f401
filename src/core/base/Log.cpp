#include "core/base/Log.h"

// Placeholder until the log sink lands: every call is accepted and nothing is written.

namespace vortal {

void LogInit() {}
void LogClearOld() {}
int32_t LogGetLevel() { return 0; }
void LogLine(LogCategory, int, std::string_view) {}
void LogMessage(LogCategory, int, const char*, ...) {}
Status LogError(Status code, std::string_view, std::source_location) { return code; }

} // namespace vortal
