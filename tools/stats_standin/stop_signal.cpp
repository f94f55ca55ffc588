#include "tools/stats_standin/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mailtally::standin {

Result<StopSignal> StopSignal::create() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return systemError("pipe", errno);
  }
  return StopSignal(FileDescriptor(ends[0]), FileDescriptor(ends[1]));
}

void StopSignal::trigger() const {
  const char byte = 1;
  // The pipe only has to become readable; a full pipe (EAGAIN) already is.
  while (::write(writeEnd_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace mailtally::standin
