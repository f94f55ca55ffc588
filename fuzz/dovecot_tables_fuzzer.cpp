// A statistics reply from the service, read as the global table and as a per-entity table.
// Beyond not crashing: a failure is an error value; every sample has a valid name and valid
// labels; and the outcome does not depend on how the bytes arrive, whole or in small reads.

#include <string>
#include <vector>

#include "dovecot/stats_query.h"
#include "fuzz/fuzz_check.h"
#include "metrics/model/names.h"
#include "metrics/model/number_format.h"
#include "platform/base/text.h"

namespace {

using namespace mailtally;

struct Outcome {
  std::vector<std::string> samples;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

std::string checkedSampleText(const metrics::MetricSample& sample) {
  const metrics::MetricDescriptor& descriptor = sample.descriptor();
  FUZZ_CHECK(!descriptor.constructionError().has_value(), descriptor.fqName());
  FUZZ_CHECK(metrics::isValidMetricName(descriptor.fqName()), descriptor.fqName());
  FUZZ_CHECK(sample.labels().size() == descriptor.variableLabels().size(), descriptor.fqName());
  std::string text = descriptor.fqName();
  for (const metrics::LabelPair& pair : sample.labels()) {
    FUZZ_CHECK(metrics::isValidLabelName(pair.name), pair.name);
    FUZZ_CHECK(isValidUtf8(pair.value), pair.value);
    text += ' ' + pair.name + '=' + quote(pair.value);
  }
  text += ' ';
  metrics::appendTextNumber(text, sample.value());
  return text;
}

Outcome collect(const std::string& reply, const std::string& scope, std::size_t chunkSize) {
  dovecot::StringReader reader(reply, chunkSize);
  metrics::VectorSampleSink sink;
  // The rows are converted in turn, on this thread: a fuzzing run stays deterministic.
  static tasks::TaskPool inlineExecutor(0);
  const Status status = dovecot::CollectFromReader(reader, scope, sink, inlineExecutor);
  Outcome outcome;
  for (const metrics::MetricSample& sample : sink.samples) {
    outcome.samples.push_back(checkedSampleText(sample));
  }
  if (!status.ok()) {
    outcome.error = status.error().message();
    FUZZ_CHECK(!outcome.error.empty(), scope);
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const std::string reply(fuzz::inputText(data, size));
  // Small reads cut lines, CRLF pairs and UTF-8 sequences at every kind of place.
  const std::size_t chunkSize = 1 + size % 7;
  for (const char* scope : {"global", "user"}) {
    const Outcome whole = collect(reply, scope, reply.size() + 1);
    const Outcome chunked = collect(reply, scope, chunkSize);
    FUZZ_CHECK(whole == chunked, whole.error + " / " + chunked.error);
  }
  return 0;
}
