#pragma once

// The two parsers of a statistics reply. Each reads its lines from the stream and puts one
// untyped sample per value cell into `ch`, in the table's order (the per-entity parser in blocks
// of whole rows, see SampleSink::putRows); on an error the samples of the cells before it stay
// in `ch`. A first line that is exactly empty is Dovecot's way of saying that there is nothing
// to export: the parsers then succeed without reading further. Their line buffers come from
// `reuse` where they are given one (see line_reader.h).

#include <string>

#include "dovecot/byte_reader.h"
#include "metrics/model/collector.h"
#include "platform/base/memory_reuse.h"
#include "platform/base/result.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::dovecot {

// A global table: line 1 holds column names and line 2 one value per column, both separated by
// runs of white space. Later lines are not read.
Status collectGlobalMetricsFromReader(ByteReader& reader, const std::string& scope,
                                      metrics::SampleSink& ch, MemoryReuse* reuse = nullptr);

// A per-entity table: a tab-separated header whose column 0 names the kind of entity, then one
// row per entity, up to the first blank line or the end of the stream. Does not use `scope`.
// The rows are converted on `executor` a block at a time while the next ones are read; the
// inline executor converts each block on this thread, in turn.
Status collectDetailMetricsFromReader(ByteReader& reader, const std::string& scope,
                                      metrics::SampleSink& ch, tasks::TaskPool& executor,
                                      MemoryReuse* reuse = nullptr);

}  // namespace mailtally::dovecot
