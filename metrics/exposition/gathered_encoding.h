#pragma once

// Writes a gathering's families into a response body in order, formatting them on the given
// executor: a family of records is one piece, a table family one piece per chunk of its rows.
// Pieces are formatted a bounded number ahead of the one going out, each into a buffer of its
// own that is reused once its bytes have gone, so the body streams while later pieces are still
// being formatted, and the output is the same bytes as family by family on one thread.

#include <cstddef>
#include <vector>

#include "metrics/exposition/exposition_format.h"
#include "metrics/model/table_family.h"
#include "platform/base/memory_reuse.h"
#include "platform/base/result.h"
#include "platform/base/writer.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {

struct EncodingOptions {
  // Pieces formatted ahead, buffers included; 0 for a number per worker of the executor.
  std::size_t piecesAhead = 0;
  // Where the pieces' buffers are kept for the next responses; none: each response makes its
  // own. Must outlive the encoding.
  MemoryReuse* reuse = nullptr;
};

// Writes every family, releasing each once its last piece is written, and waits until the last
// bytes have gone out. Returns the first error: a content error of a family in the text format
// (what was formatted of it is written first), a family too large for the wire encoding (none
// of it is written), or a write error of the destination; nothing is written after it, and the
// pieces not yet formatted are dropped. The inline executor formats each piece in turn.
Status encodeGathered(std::vector<GatheredFamily>& families, ByteWriter& destination,
                      ExpositionFormat format, tasks::TaskPool& executor,
                      EncodingOptions options = {});

}  // namespace mailtally::metrics
