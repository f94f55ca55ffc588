#include "dovecot/stats_query.h"

#include "dovecot/table_parsers.h"

namespace mailtally::dovecot {

Status CollectFromSocket(const std::string& path, const std::string& scope, metrics::SampleSink& ch,
                         tasks::TaskPool& executor, const WaitBounds& bounds) {
  auto connection = UnixConnection::dial(path, bounds);
  if (!connection) {
    return connection.error();
  }
  if (auto written = connection->writeAll("EXPORT\t" + scope + "\n"); !written) {
    return written;
  }
  return CollectFromReader(connection.value(), scope, ch, executor);
}

Status CollectFromReader(ByteReader& file, const std::string& scope, metrics::SampleSink& ch,
                         tasks::TaskPool& executor) {
  if (scope == "global") {
    return collectGlobalMetricsFromReader(file, scope, ch);
  }
  return collectDetailMetricsFromReader(file, scope, ch, executor);
}

}  // namespace mailtally::dovecot
