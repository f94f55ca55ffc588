// The bytes of a /proc file, read as /proc/PID/stat, /proc/stat, /proc/PID/limits and
// /proc/PID/status. Properties beyond not crashing: a refusal says which file it is about, and
// a soft limit is a count or "unlimited" (-1), never another negative figure.

#include <string>

#include "fuzz/fuzz_check.h"
#include "metrics/process/proc_parsers.h"

namespace {

using namespace mailtally;

template <typename Value>
void checkRefusal(const Result<Value>& result, std::string_view file) {
  if (!result.ok()) {
    FUZZ_CHECK(result.error().message().starts_with(file), result.error().message());
  }
}

void checkLimit(const std::optional<std::int64_t>& limit) {
  FUZZ_CHECK(!limit || *limit >= -1, std::to_string(*limit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const std::string_view content = fuzz::inputText(data, size);
  checkRefusal(metrics::parseProcStat(content), "stat: ");
  checkRefusal(metrics::parseBootTime(content), "stat: ");
  checkRefusal(metrics::parseThreadCount(content), "status: ");
  const Result<metrics::ProcLimits> limits = metrics::parseProcLimits(content);
  checkRefusal(limits, "limits: ");
  if (limits.ok()) {
    checkLimit(limits.value().maxOpenFiles);
    checkLimit(limits.value().maxAddressSpace);
  }
  return 0;
}
