// INI files read and written by the Windows profile rules, so files already on stations keep
// working: case-insensitive section and key names, spaces around names and values ignored, one pair
// of matching quotes removed, at most 2047 characters per read, a missing file reads as empty and
// is created by the first write. A file without a byte-order mark is in the code page; files with a
// UTF-8 or UTF-16LE mark are read too and keep their encoding when written. All names and values
// passed in and out are UTF-8.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro {

class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr size_t kIniMaxValueChars = 2047;

// The value, or `def` when the file, section or key does not exist. An existing empty value gives
// "".
std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view def);
// Decimal, or hexadecimal after a "0x"/"0X" marker; anything that is not a 32-bit number gives
// `def`.
int32_t ReadIniInteger(const std::string& path, std::string_view section, std::string_view key,
                       int32_t def);
// Creates the file, section and key as needed or replaces the value, keeping every other line.
// The file is replaced whole (temporary file, flush, rename), so a failed or interrupted write
// leaves the old file. Throws IniError for names or values that would change the file's structure
// (line breaks, "]" in a section, "=" in a key, empty names) and for a write the system refuses.
void WriteIniString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);

// Removes the temporary files that writes of `path` left when the process was killed mid-write:
// only regular files named by the writer's own pattern, only in the file's folder. Call it only
// while no other process writes the file.
void RemoveIniLeftovers(const std::string& path);

// The integer rule on a text already read.
int32_t IniTextToInt(std::string_view text, int32_t def);

}  // namespace tavro
