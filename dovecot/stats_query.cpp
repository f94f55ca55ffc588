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
  return CollectFromReader(connection.value(), scope, ch, executor, reuse);
}

Status CollectFromReader(ByteReader& file, const std::string& scope, metrics::SampleSink& ch,
                         tasks::TaskPool& executor, MemoryReuse* reuse) {
  if (scope == "global") {
    return collectGlobalMetricsFromReader(file, scope, ch, reuse);
  }
  return collectDetailMetricsFromReader(file, scope, ch, executor, reuse);
}

}  // namespace mailtally::dovecot
