// Runs every file of the given corpus folders through the fuzz target once, so that the
// ordinary suite keeps every seed and every past finding passing without a fuzzing engine.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

std::vector<std::filesystem::path> corpusFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS_FOLDER...\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (!std::filesystem::is_directory(argv[i], error)) {
      std::cerr << argv[i] << ": not a folder\n";
      return 2;
    }
    const std::vector<std::filesystem::path> files = corpusFiles(argv[i]);
    if (files.empty()) {
      // A corpus that went missing must not pass as a replay of nothing.
      std::cerr << argv[i] << ": no corpus files\n";
      return 1;
    }
    for (const auto& file : files) {
      std::ifstream stream(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(stream)),
                              std::istreambuf_iterator<char>());
      // Printed first, so that a failing input is named even when the target aborts.
      std::cerr << "replaying " << file.filename().string() << '\n';
      LLVMFuzzerTestOneInput(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    std::cout << "replayed " << files.size() << " inputs from " << argv[i] << '\n';
  }
  return 0;
}
