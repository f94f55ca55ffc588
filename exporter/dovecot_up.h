#pragma once

// The health metric of each scope: dovecot_up, 1 when its stats query succeeded, 0 when not.

#include "metrics/model/descriptor.h"

namespace mailtally::exporter {

// "dovecot_up" with the variable label "scope"; one immutable descriptor for the whole process,
// built on first use (start-up calls it before reading the command line).
const metrics::DescriptorPtr& dovecotUpDesc();

}  // namespace mailtally::exporter
