#include "dovecot/stats_query.h"

#include "dovecot/table_parsers.h"

namespace mailtally::dovecot {

Status CollectFromSocket(const std::string& path, const std::string& scope, metrics::SampleSink& ch,
                         tasks::TaskPool& executor, const WaitBounds& bounds, MemoryReuse* reuse) {
  auto connection = UnixConnection::dial(path, bounds);
  if (!connection) {
    return connection.error();
  }
  if (auto written = connection->writeAll("EXPORT\t" + scope + "\n"); !written) {
    return written;
  }
  const Status collected = CollectFromReader(connection.value(), scope, ch, executor, reuse);
  // Before the table's first line the parsers tell any failed read as a reply without columns;
  // a read that the scrape's stop ended is no fault of the reply, and is named as what it was.
  if (!collected && connection->stoppedRead()) {
    return *connection->stoppedRead();
  }
  return collected;
}

Status CollectFromReader(ByteReader& file, const std::string& scope, metrics::SampleSink& ch,
                         tasks::TaskPool& executor, MemoryReuse* reuse) {
  if (scope == "global") {
    return collectGlobalMetricsFromReader(file, scope, ch, reuse);
  }
  return collectDetailMetricsFromReader(file, scope, ch, executor, reuse);
}

}  // namespace mailtally::dovecot
