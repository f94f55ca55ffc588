#pragma once

// What a scrape's request headers ask for: the exposition format from Accept, and whether the
// body may be gzip-compressed from Accept-Encoding.

#include <string_view>

#include "metrics/exposition/exposition_format.h"

namespace mailtally::metrics {

// Entries by weight, highest first (ties keep header order); the first entry that names one of
// the four formats decides, the text format otherwise. Comparisons are exact and case-sensitive.
ExpositionFormat negotiateFormat(std::string_view accept);

// Whether any entry, trimmed, is exactly "gzip" or begins with "gzip;"; weights are not read.
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace mailtally::metrics
