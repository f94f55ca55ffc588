#pragma once

// Reading the /proc file system without trusting it: files there report a size of zero and may
// be replaced by anything, so every read goes to end of file under a fixed cap, and nothing
// opened here can block.

#include <cstddef>
#include <string>

#include "platform/base/result.h"

namespace mailtally::metrics {

inline constexpr std::size_t kMaxProcFileBytes = 512 * 1024;

// The file's bytes up to its end, or its first maxBytes bytes when it is longer.
Result<std::string> readFileCapped(const std::string& path,
                                   std::size_t maxBytes = kMaxProcFileBytes);

// The number of entries of the directory, "." and ".." left out. The descriptor that lists the
// directory is open meanwhile, so listing a process's own fd directory counts it too.
Result<std::size_t> countDirectoryEntries(const std::string& path);

bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);

}  // namespace mailtally::metrics
