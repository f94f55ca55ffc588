// The bytes of a /proc file, read as /proc/PID/stat, /proc/stat, /proc/PID/limits and
// /proc/PID/status. Beyond not crashing: a refusal says which file it is about.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const std::string_view content = fuzz::inputText(data, size);
  checkRefusal(metrics::parseProcStat(content), "stat: ");
  checkRefusal(metrics::parseBootTime(content), "stat: ");
  checkRefusal(metrics::parseThreadCount(content), "status: ");
  checkRefusal(metrics::parseProcLimits(content), "limits: ");
  return 0;
}
