// Accept and Accept-Encoding values of a scrape, split at the input's first line feed.
// Properties beyond not crashing: an entry of top weight that names a format wins whatever
// follows it, and a "gzip" entry is found wherever it stands.

#include <string>

#include "fuzz/fuzz_check.h"
#include "metrics/endpoint/negotiation.h"

namespace {

using namespace mailtally;
using metrics::ExpositionFormat;

constexpr ExpositionFormat kFormats[] = {ExpositionFormat::text, ExpositionFormat::protoDelimited,
                                         ExpositionFormat::protoText,
                                         ExpositionFormat::protoCompactText};

void checkAccept(std::string_view accept) {
  const ExpositionFormat chosen = metrics::negotiateFormat(accept);
  FUZZ_CHECK(metrics::expositionFormatFromString(metrics::expositionFormatString(chosen)) == chosen,
             accept);
  for (const ExpositionFormat format : kFormats) {
    // No weight is above infinity, and ties keep the header's order.
    const std::string preferred =
        std::string(metrics::expositionFormatString(format)) + ";q=inf," + std::string(accept);
    FUZZ_CHECK(metrics::negotiateFormat(preferred) == format, preferred);
  }
}

void checkAcceptEncoding(std::string_view acceptEncoding) {
  const std::string codings(acceptEncoding);
  const bool gzip = metrics::acceptsGzip(codings);
  FUZZ_CHECK(metrics::acceptsGzip(codings + ", identity") == gzip, codings);
  FUZZ_CHECK(metrics::acceptsGzip(codings + ", gzip;q=0.5"), codings);
  FUZZ_CHECK(metrics::acceptsGzip("gzip," + codings), codings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const std::string_view input = fuzz::inputText(data, size);
  const std::size_t feed = input.find('\n');
  checkAccept(input.substr(0, feed));
  checkAcceptEncoding(feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1));
  return 0;
}
