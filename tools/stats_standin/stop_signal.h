#pragma once

// A one-way switch that every waiting thread can poll: once triggered, its descriptor stays
// readable, so that accept loops, reads, writes and pauses all wake up and end.

#include "platform/base/result.h"
#include "tools/stats_standin/file_descriptor.h"

namespace mailtally::standin {

class StopSignal {
 public:
  static Result<StopSignal> create();

  void trigger() const;
  // Readable once triggered; for poll().
  int fd() const { return readEnd_.get(); }

 private:
  StopSignal(FileDescriptor readEnd, FileDescriptor writeEnd)
      : readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)) {}

  FileDescriptor readEnd_;
  FileDescriptor writeEnd_;
};

}  // namespace mailtally::standin
