#include "platform/flags/process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "platform/flags/help_text.h"

namespace mailtally::flags {

namespace {

constexpr long long kDefaultWidth = 80;

std::string systemErrorText(int error) {
  return std::generic_category().message(error);
}

class FileDescriptorSource : public ByteSource {
 public:
  explicit FileDescriptorSource(int fd) : fd_(fd) {}
  ~FileDescriptorSource() override { ::close(fd_); }
  FileDescriptorSource(const FileDescriptorSource&) = delete;
  FileDescriptorSource& operator=(const FileDescriptorSource&) = delete;

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    while (true) {
      const ssize_t got = ::read(fd_, buffer, capacity);
      if (got >= 0) {
        return static_cast<std::size_t>(got);
      }
      // A signal that interrupts the read changes nothing about the file: read again.
      if (errno != EINTR) {
        return Error(systemErrorText(errno));
      }
    }
  }

 private:
  int fd_;
};

long long terminalWidth(int fd) {
  if (::isatty(fd) != 1) {
    return kDefaultWidth;
  }
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return kDefaultWidth;
  }
  return size.ws_col;
}

// Writes everything, retrying after signals; a stream that cannot be written loses its text,
// as there is nowhere left to report that.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

Result<std::unique_ptr<ByteSource>> SystemFileReader::open(const std::string& path) {
  // A line of an argument file may hold a NUL byte, which no file name can.
  if (path.find('\0') != std::string::npos) {
    return Error(systemErrorText(EINVAL));
  }
  while (true) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      return std::unique_ptr<ByteSource>(std::make_unique<FileDescriptorSource>(fd));
    }
    if (errno != EINTR) {
      return Error(systemErrorText(errno));
    }
  }
}

std::vector<std::string> argumentsFromArgv(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  return arguments;
}

std::optional<long long> widthFromColumns(const char* columns) {
  if (columns == nullptr) {
    return std::nullopt;
  }
  std::string_view text(columns);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) {
      return std::nullopt;
    }
  }
  long long width = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
  if (end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  // A count of digits too large for any integer type is still a width wider than any terminal.
  if (error == std::errc::result_out_of_range && !text.starts_with('-')) {
    return kMaxHelpWidth;
  }
  // Zero and negative widths describe no terminal: they are ignored, as an unset COLUMNS is.
  if (error != std::errc() || width <= 0) {
    return std::nullopt;
  }
  return std::min(width, kMaxHelpWidth);
}

OutputWidths processOutputWidths() {
  if (std::optional<long long> width = widthFromColumns(std::getenv("COLUMNS"))) {
    return OutputWidths{*width, *width};
  }
  return OutputWidths{terminalWidth(STDERR_FILENO), terminalWidth(STDOUT_FILENO)};
}

int deliverExit(const Exit& exit) {
  writeAll(STDOUT_FILENO, exit.standardOutput);
  writeAll(STDERR_FILENO, exit.standardError);
  return exit.status;
}

std::variant<FlagValues, int> parseProcessCommandLine(const Application& application, int argc,
                                                      char** argv) {
  SystemFileReader files;
  ParseOutcome outcome =
      parseCommandLine(application, argumentsFromArgv(argc, argv), processOutputWidths(), files);
  if (const Exit* exit = std::get_if<Exit>(&outcome)) {
    return deliverExit(*exit);
  }
  return std::get<FlagValues>(std::move(outcome));
}

}  // namespace mailtally::flags
