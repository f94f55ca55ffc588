#pragma once

// The accept loop: one thread per connection, so that a stalled or slow client never holds up
// the others.

#include "platform/base/result.h"
#include "tools/stats_standin/file_descriptor.h"
#include "tools/stats_standin/options.h"
#include "tools/stats_standin/stop_signal.h"
#include "tools/stats_standin/table_set.h"

namespace mailtally::standin {

// Serves connections on the listener until the stop signal is triggered, then waits for every
// connection thread to end. The tables must outlive the call.
void serveUntilStopped(const FileDescriptor& listener, const TableSet& tables,
                       const Misbehaving& misbehaving, const StopSignal& stop);

}  // namespace mailtally::standin
