#pragma once

// What one scrape hands down to every collector beside the sink: a plain struct, filled by the
// endpoint for each scrape, so that whatever a scrape needs to reach the collectors travels the
// same way.

#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {

struct ScrapeContext {
  // Where the scrape's compute work runs (converting rows, formatting, compressing); made where
  // the program is composed. The inline executor (a pool without workers) makes it serial.
  tasks::TaskPool& executor;
};

}  // namespace mailtally::metrics
