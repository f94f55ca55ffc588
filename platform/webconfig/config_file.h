#pragma once

// Reads a configuration file whole: a regular file of a bounded size, so that a path to a
// device or a huge file fails at once instead of blocking or filling the memory.

#include <cstddef>
#include <string>

#include "platform/base/result.h"

namespace mailtally::webconfig {

inline constexpr std::size_t kMaxConfigFileBytes = 1 << 20;

// The error is the problem alone ("No such file or directory"); the caller names the file.
Result<std::string> readConfigFile(const std::string& path);

}  // namespace mailtally::webconfig
