// The one way the station writes a log entry. An entry is its text followed by the tag of the
// routine that wrote it, "<text>=<tag>=", because the people who read the logs search for the
// tags: a tag keeps its text once it has one. Each file names its tags once, as constants at its
// top; kNoTag writes the text alone. Entries go to the process-wide logger (base/Logger.h).
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// The log an entry goes to; each has daily files of its own (Logger.h).
enum class LogType { Normal = 0, Warning = 1, Error = 2, Exception = 3 };

// Entries that carry no routine's tag.
inline constexpr std::string_view kNoTag{};

// The text of an entry as it is written: "<text>=<tag>=", or the text alone without a tag.
std::string TaggedLogText(std::string_view tag, std::string_view text);

// Thread-safe, never throws and never waits for the disk. `text` is UTF-8.
void Log(LogType type, std::string_view tag, std::string_view text);
inline void LogInfo(std::string_view tag, std::string_view text) {
  Log(LogType::Normal, tag, text);
}
inline void LogWarning(std::string_view tag, std::string_view text) {
  Log(LogType::Warning, tag, text);
}
inline void LogError(std::string_view tag, std::string_view text) {
  Log(LogType::Error, tag, text);
}

}  // namespace tavro
