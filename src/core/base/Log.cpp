#include "core/base/Log.h"

#include "platform/os/AppendToFile.h"
#include "platform/os/Settings.h"
#include "platform/os/TempFolder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

namespace vortal {
namespace {

constexpr std::array<const char*, 7> kCategoryNames = {"Interface",  "Pipelines", "Sequence", "Attributes",
                                                       "FileAccess", "Flip",      "Profile"};
constexpr std::array<LogCategory, 4> kErrorCategories = {LogCategory::Pipelines, LogCategory::Flip,
                                                         LogCategory::Sequence, LogCategory::Interface};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 3> kImageKindNames = {"Image  ", "IR     ", "Retinex"};
constexpr std::array<const char*, 6> kResLevelNames = {"ThmbRes", "ScrnRes", "FullRes",
                                                       "HighRes", "Temp  ",  "None  "};
constexpr const char* kUnknownName = "?";

constexpr std::string_view kLogFolderName = "VortalExpressLog";
constexpr std::string_view kLogExtension = ".txt";
constexpr std::string_view kStampSeparator = "   ";
/// Room for one formatted message with its terminating NUL: longer output is cut at 511 characters.
constexpr size_t kMessageBytes = 512;
/// Room for a time stamp such as "Dec 31,2026 23:59:59" with any year.
constexpr size_t kStampBytes = 48;

constexpr std::string_view kLogEnableSetting = "LogEnable";
constexpr std::string_view kLogLevelSetting = "LogLevel";
constexpr std::string_view kLogNoClearSetting = "LogNoClear";
constexpr std::string_view kLogNoDateTimeSetting = "LogNoDateTime";

/// The process-wide log state. The switches are atomics so that a disabled log costs one load; the
/// folder and the writing of lines are guarded by the mutex.
struct LogSink
{
    std::atomic<bool> enabled{false};
    std::atomic<int32_t> level{0};
    std::atomic<const Clock*> clock{nullptr};
    std::mutex mutex;
    std::filesystem::path folder;
};

LogSink& sink()
{
    static LogSink state;
    return state;
}

template <typename Table>
const char* nameFrom(const Table& table, int index)
{
    return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)]
                                                                   : kUnknownName;
}

/// The line's time stamp: English month abbreviation whatever the locale, then day, year and hour without
/// leading zeros, minutes and seconds with two digits ("Dec 9,2026 7:05:03").
std::string timeStamp(const LocalTime& time)
{
    char stamp[kStampBytes];
    const int written =
        std::snprintf(stamp, sizeof stamp, "%s %d,%d %d:%02d:%02d", nameFrom(kMonthNames, time.month - 1),
                      time.day, time.year, time.hour, time.minute, time.second);
    return written > 0 ? std::string(stamp) : std::string();
}

/// Whether a line of the category and level is written now: logging on, the level within the cached
/// one and the category's own setting non-zero.
bool wanted(LogCategory category, int level)
{
    const LogSink& state = sink();
    return state.enabled.load(std::memory_order_acquire) &&
           level <= state.level.load(std::memory_order_relaxed) &&
           GetRegistryDword(LogCategoryName(category)) != 0;
}

/// Writes a line that `wanted` has let through.
void writeLine(LogCategory category, std::string_view text, bool stamped)
{
    LogSink& state = sink();
    const char* name = LogCategoryName(category);
    std::string line;
    if (stamped && GetRegistryDword(kLogNoDateTimeSetting) == 0) {
        const Clock* clock = state.clock.load(std::memory_order_acquire);
        line = timeStamp((clock ? *clock : SystemClock()).localTime());
        line += kStampSeparator;
    }
    line += text;
    line += '\n';

    std::lock_guard lock(state.mutex);
    if (state.folder.empty())
        return;
    static_cast<void>(AppendToFile(state.folder / (std::string(name) + std::string(kLogExtension)), line));
}

} // namespace

void LogInit()
{
    LogSink& state = sink();
    if (GetRegistryDword(kLogEnableSetting) == 0) {
        state.enabled.store(false, std::memory_order_release);
        return;
    }
    const PrivateFolder refusedOrMade = PrivateTempSubfolder(kLogFolderName);
    // A refused log folder cannot be logged into: it is told on standard error, once for each start.
    if (!refusedOrMade.ok())
        std::fprintf(stderr, "VortalExpress: log folder refused, logging is off: %s\n",
                     refusedOrMade.refusal().c_str());
    std::filesystem::path folder = refusedOrMade.usablePath();
    const uint32_t level = GetRegistryDword(kLogLevelSetting);
    std::lock_guard lock(state.mutex);
    state.folder = std::move(folder);
    state.level.store(static_cast<int32_t>(std::min<uint32_t>(level, std::numeric_limits<int32_t>::max())),
                      std::memory_order_relaxed);
    state.enabled.store(!state.folder.empty(), std::memory_order_release);
}

void LogClearOld()
{
    LogSink& state = sink();
    if (!state.enabled.load(std::memory_order_acquire) || GetRegistryDword(kLogNoClearSetting) != 0)
        return;
    std::lock_guard lock(state.mutex);
    // The walk and each deletion keep their own error, so that one file that cannot be deleted does not
    // end the walk.
    std::error_code walkError;
    for (std::filesystem::directory_iterator entry(state.folder, walkError), end; !walkError && entry != end;
         entry.increment(walkError)) {
        std::error_code fileError;
        if (entry->path().extension() == kLogExtension && !entry->is_directory(fileError) && !fileError)
            std::filesystem::remove(entry->path(), fileError);
    }
}

bool LogEnabled()
{
    return sink().enabled.load(std::memory_order_acquire);
}

int32_t LogGetLevel()
{
    return sink().level.load(std::memory_order_relaxed);
}

void LogLine(LogCategory category, int level, std::string_view text)
{
    if (wanted(category, level))
        writeLine(category, text, true);
}

void LogPlainLine(LogCategory category, int level, std::string_view text)
{
    if (wanted(category, level))
        writeLine(category, text, false);
}

void LogMessage(LogCategory category, int level, const char* format, ...)
{
    if (!wanted(category, level))
        return;
    char message[kMessageBytes];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (written >= 0)
        writeLine(category, message, true);
}

Status LogError(Status code, std::string_view text, SourceLocation where)
{
    if (!sink().enabled.load(std::memory_order_acquire))
        return code;
    const std::string_view path = where.file_name();
    const size_t slash = path.find_last_of("/\\");
    const std::string file(slash == std::string_view::npos ? path : path.substr(slash + 1));

    char message[kMessageBytes];
    const int textLength = static_cast<int>(std::min(text.size(), kMessageBytes));
    const int written = std::snprintf(message, sizeof message, "ERROR  %d  %.*s    %s  Line#%d",
                                      static_cast<int>(code), textLength, text.empty() ? "" : text.data(),
                                      file.c_str(), static_cast<int>(where.line()));
    if (written >= 0)
        for (const LogCategory category : kErrorCategories)
            LogLine(category, 0, message);
    return code;
}

const char* LogCategoryName(LogCategory category)
{
    return nameFrom(kCategoryNames, static_cast<int>(category));
}

std::filesystem::path LogFolder()
{
    LogSink& state = sink();
    std::lock_guard lock(state.mutex);
    return state.enabled.load(std::memory_order_acquire) ? state.folder : std::filesystem::path();
}

void LogSetClock(const Clock* clock)
{
    sink().clock.store(clock, std::memory_order_release);
}

const char* ImageKindName(int kind)
{
    return nameFrom(kImageKindNames, kind);
}

const char* ResLevelName(int level)
{
    return nameFrom(kResLevelNames, level);
}

} // namespace vortal
