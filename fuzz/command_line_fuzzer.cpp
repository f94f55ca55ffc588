// The program's command line with argument files held in memory. The input is text:
//
//   line 1: the standard-error width, the standard-output width and the read size of the
//           argument files, separated by blanks (80, 80 and 65,536 where missing)
//   then:   one argument per line, after the program name "mailtally"
//   then:   files, each a line "@@ NAME" followed by its lines; "@@? NAME" cannot be opened
//           and "@@! NAME" opens but cannot be read
//
// Properties: the outcome is settings with a usable telemetry path, or an exit with status 0,
// or status 1 with one error line on standard error and nothing on standard output.

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "cmd/mailtally/command_line.h"
#include "fuzz/fuzz_check.h"
#include "platform/flags/memory_file_reader.h"

namespace {

using namespace mailtally;

constexpr std::size_t kMaxArguments = 64;
constexpr std::size_t kMaxFiles = 8;

struct ArgumentFile {
  char kind = ' ';
  std::string name;
  std::string content;
};

struct Invocation {
  std::vector<std::string> arguments{"mailtally"};
  flags::OutputWidths widths;
  std::size_t chunkBytes = 1 << 16;
  std::vector<ArgumentFile> files;
};

std::string_view nextLine(std::string_view& rest) {
  const std::size_t feed = rest.find('\n');
  const std::string_view line = rest.substr(0, feed);
  rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
  return line;
}

// The next blank-separated integer of `rest`, if it reads as one.
template <typename Integer>
void readNumber(std::string_view& rest, Integer& number) {
  while (rest.starts_with(' ')) {
    rest.remove_prefix(1);
  }
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
}

Invocation readInvocation(std::string_view input) {
  Invocation invocation;
  std::string_view settings = nextLine(input);
  readNumber(settings, invocation.widths.standardError);
  readNumber(settings, invocation.widths.standardOutput);
  readNumber(settings, invocation.chunkBytes);
  invocation.chunkBytes = std::clamp<std::size_t>(invocation.chunkBytes, 1, 1 << 16);

  while (!input.empty() && !input.starts_with("@@") &&
         invocation.arguments.size() <= kMaxArguments) {
    invocation.arguments.emplace_back(nextLine(input));
  }
  while (input.starts_with("@@") && invocation.files.size() < kMaxFiles) {
    const std::string_view head = nextLine(input);
    ArgumentFile& file = invocation.files.emplace_back();
    file.kind = head.size() > 2 ? head[2] : ' ';
    const std::size_t nameStart = file.kind == ' ' ? 3 : 4;
    file.name = head.substr(std::min(head.size(), nameStart));
    while (!input.empty() && !input.starts_with("@@")) {
      const std::size_t before = input.size();
      const std::string_view line = nextLine(input);
      file.content.append(line);
      if (input.size() + line.size() < before) {
        file.content += '\n';  // the last line may lack its line feed, as in a real file
      }
    }
  }
  return invocation;
}

void addFiles(const std::vector<ArgumentFile>& argumentFiles, flags::MemoryFileReader& files) {
  for (const ArgumentFile& file : argumentFiles) {
    if (file.kind == '?') {
      files.addUnopenable(file.name, "Permission denied");
    } else if (file.kind == '!') {
      files.addUnreadable(file.name, "Is a directory");
    } else {
      files.addFile(file.name, file.content);
    }
  }
}

void checkExit(const cmd::CommandLineExit& exit, const std::string& arguments) {
  FUZZ_CHECK(exit.status == 0 || exit.status == 1, arguments);
  if (exit.status == 1) {
    FUZZ_CHECK(exit.standardOutput.empty(), arguments);
    FUZZ_CHECK(exit.standardError.starts_with("mailtally: error: "), exit.standardError);
    FUZZ_CHECK(exit.standardError.ends_with(", try --help\n"), exit.standardError);
  }
}

void checkSettings(const cmd::Settings& settings, const std::string& arguments) {
  FUZZ_CHECK(!settings.metricsPath.empty() && settings.metricsPath != "/" &&
                 settings.metricsPath != "/debug/vars",
             arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const Invocation invocation = readInvocation(fuzz::inputText(data, size));
  flags::MemoryFileReader files(invocation.chunkBytes);
  addFiles(invocation.files, files);
  std::string arguments;
  for (const std::string& argument : invocation.arguments) {
    arguments += argument + ' ';
  }
  const auto outcome = cmd::readCommandLine(invocation.arguments, invocation.widths, files);
  if (const auto* exit = std::get_if<cmd::CommandLineExit>(&outcome)) {
    checkExit(*exit, arguments);
  } else {
    checkSettings(std::get<cmd::Settings>(outcome), arguments);
  }
  return 0;
}
