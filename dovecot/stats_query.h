#pragma once

// The stats query: one conversation with Dovecot's statistics service for one scope. It connects
// to the service's UNIX socket, sends "EXPORT", a tab, the scope and a line feed, and turns every
// value cell of the reply into an untyped sample, put into `ch` at once. The connection is
// closed when the query returns, on every path.

#include <chrono>
#include <string>

#include "dovecot/byte_reader.h"
#include "dovecot/unix_connection.h"
#include "metrics/model/collector.h"
#include "platform/base/memory_reuse.h"
#include "platform/base/result.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::dovecot {

// Every wait on the socket is bounded by `bounds`; the reply's rows are converted on `executor`,
// and its line buffer comes from `reuse` where there is one.
Status CollectFromSocket(const std::string& path, const std::string& scope, metrics::SampleSink& ch,
                         tasks::TaskPool& executor, const WaitBounds& bounds = {},
                         MemoryReuse* reuse = nullptr);

// Parses one reply from any byte stream: the scope "global" (exactly) with the global parser,
// every other scope, the empty one included, with the per-entity parser.
Status CollectFromReader(ByteReader& file, const std::string& scope, metrics::SampleSink& ch,
                         tasks::TaskPool& executor, MemoryReuse* reuse = nullptr);

}  // namespace mailtally::dovecot
