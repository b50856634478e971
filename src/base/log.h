#pragma once
// The process-wide leveled logger. Each entry is one line, formatted and
// written whole under one lock:
//   ESC[<colour>m LEVL ESC[0m [ssss] file.cpp:123 message<padded to 44> \n
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sitekit::log {

enum class Level { error, warning, info, debug, trace };

// Sets the start time, the most verbose level and standard error as output.
void configureLogging();
// Switches the output off (true) or back on (false).
void discard(bool on);
// True when an entry at this level would reach the output.
bool enabled(Level level);
// Replaces the output (nullptr: standard error). For tests.
void setSink(std::function<void(std::string_view)> sink);

// The whole line for one entry; device text in msg is made terminal-safe.
std::string formatLine(Level level, long seconds, std::string_view file, int line,
                       std::string_view msg);
// Formats and writes one entry.
void write(Level level, const char* file, int line, std::string_view msg);

template <typename... Args>
void logf(Level level, const char* file, int line, fmt::format_string<Args...> f,
          Args&&... args) {
  if (!enabled(level)) return;
  write(level, file, line, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace sitekit::log

#define LOG_ERROR(...) ::sitekit::log::logf(::sitekit::log::Level::error, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARN(...) ::sitekit::log::logf(::sitekit::log::Level::warning, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) ::sitekit::log::logf(::sitekit::log::Level::info, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) ::sitekit::log::logf(::sitekit::log::Level::debug, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG_ENABLED() ::sitekit::log::enabled(::sitekit::log::Level::debug)
