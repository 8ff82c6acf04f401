#pragma once

#include "core/base/SourceLocation.h"
#include "core/base/Status.h"
#include "platform/os/Clock.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vortal {

// The engine's text logs: one file per category, "<Category>.txt", in the folder "VortalExpressLog" of the
// user's private temporary folder. Everything is off unless the settings switch it on, and nothing here
// ever fails loudly: a line that cannot be written is lost.
//
// Settings (the engine's key, see platform/os/Settings.h): `LogEnable` and `LogLevel` and the folder take
// effect at `LogInit`; each category's own value (named as the category) and `LogNoDateTime` are looked up
// for every line, so switching them needs no restart. The log is the one process-wide mutable part of the
// engine: every line is written whole, under a lock, by one open, append and close of its file, so the
// client's thread and the worker can log at the same time.

/// The log files, one per category, each named after its category with ".txt".
enum class LogCategory : uint8_t
{
    Interface,
    Pipelines,
    Sequence,
    Attributes,
    FileAccess,
    Flip,
    Profile
};

/// Reads the log switches and, when logging is on, creates the log folder and caches the level.
void LogInit();

/// Deletes the old "*.txt" files of the log folder unless the settings keep them.
void LogClearOld();

/// The level cached by the last LogInit (0 most important to 3 least).
int32_t LogGetLevel();

/// True while logging is on (one load): a caller may skip gathering what a line needs while it is off.
bool LogEnabled();

/// Writes one line to the category's file when logging, the category and the level allow it.
void LogLine(LogCategory category, int level, std::string_view text);

/// Like LogLine, but never with a time stamp (profile reports are written this way).
void LogPlainLine(LogCategory category, int level, std::string_view text);

/// printf-style line of at most 511 characters. The format is always a literal of ours: outside text
/// goes in through "%s", never as the format.
void LogMessage(LogCategory category, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/// Logs "ERROR  %d  %s    %s  Line#%d" at level 0 in the Pipelines, Flip, Sequence and Interface logs with
/// the caller's file name (without its folder) and line, and returns the code unchanged, so that raising
/// an error is one expression: `return LogError(kErrInvalid, "Invalid ImageID");`
Status LogError(Status code, std::string_view text = {}, SourceLocation where = SourceLocation::current());

/// The category's name, which is also its file's name without ".txt" and the name of its setting.
const char* LogCategoryName(LogCategory category);

/// The folder that the last LogInit made; empty while logging is off.
std::filesystem::path LogFolder();

/// Sets the clock whose local time stamps the lines; nullptr restores the system clock. For tests, which
/// compare log files byte for byte. The clock must outlive its use.
void LogSetClock(const Clock* clock);

/// Seven-character names of the buffer kinds 0..2 for log lines ("Image  ", "IR     ", "Retinex");
/// "?" for any other value.
const char* ImageKindName(int kind);

/// Names of the resolution levels 0..5 for log lines ("ThmbRes", "ScrnRes", "FullRes", "HighRes",
/// "Temp  ", "None  "); "?" for any other value.
const char* ResLevelName(int level);

} // namespace vortal
