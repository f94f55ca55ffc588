// One scrape of several scopes through the Dovecot parsers, the gathering and the encoders, once
// as rows (the way the endpoint answers) and once cell by cell: the two answers must be the same
// bytes in every format, or the same error text.
//
// Input: sections, each starting with a line "@SCOPE" and followed by that scope's reply; bytes
// before the first such line are the reply of the scope "user". A line "@+NAME" instead puts a
// summary named NAME, as another source of samples would, between two scopes.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dovecot/stats_query.h"
#include "exporter/dovecot_up.h"
#include "fuzz/fuzz_check.h"
#include "metrics/exposition/gathered_encoding.h"
#include "metrics/gathering/gathering.h"
#include "metrics/model/sample.h"
#include "metrics/model/scrape_context.h"
#include "platform/tasks/task_pool.h"

namespace {

using namespace mailtally;
using metrics::ExpositionFormat;

// More scopes only repeat what a few show: tables meeting tables.
constexpr std::size_t kMaxSections = 8;

struct Section {
  bool summary = false;
  std::string scope;  // or the summary's name
  std::string reply;
};

std::vector<Section> sections(std::string_view input) {
  std::vector<Section> result;
  Section current{false, "user", ""};
  bool any = false;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end == std::string_view::npos ? end : end + 1);
    input.remove_prefix(line.size());
    if (!line.starts_with('@')) {
      current.reply += line;
      any = true;
      continue;
    }
    if (any || !current.reply.empty()) {
      result.push_back(std::move(current));
    }
    std::string_view head = line.substr(1);
    if (head.ends_with('\n')) {
      head.remove_suffix(1);
    }
    current = Section{};
    current.summary = head.starts_with('+');
    current.scope = std::string(current.summary ? head.substr(1) : head);
    any = true;
  }
  if (any) {
    result.push_back(std::move(current));
  }
  if (result.size() > kMaxSections) {
    result.resize(kMaxSections);
  }
  return result;
}

// The scrape as the endpoint runs it, on workers, and the serial one beside it.
tasks::TaskPool& workers() {
  static tasks::TaskPool pool(3);
  return pool;
}
tasks::TaskPool& inlineExecutor() {
  static tasks::TaskPool pool(0);
  return pool;
}

// What the exporter's collector does for each scope, from replies held in memory; read in small
// pieces or whole, so that the blocks of rows the parser makes differ between the two paths.
class ScriptedCollector final : public metrics::MetricCollector {
 public:
  ScriptedCollector(const std::vector<Section>& sections, std::size_t chunkSize)
      : sections_(sections), chunkSize_(chunkSize) {}

  void Describe(metrics::DescriptorSink& ch) const override { ch.put(exporter::dovecotUpDesc()); }

  void Collect(metrics::SampleSink& ch, const metrics::ScrapeContext& scrape) const override {
    for (const Section& section : sections_) {
      if (section.summary) {
        const auto descriptor = metrics::newMetricDescriptor(section.scope, "s", {});
        if (auto sample = metrics::newConstSummary(descriptor, 2, 1.5, {{0.5, 1}}, {})) {
          ch.put(std::move(sample).value());
        }
        continue;
      }
      dovecot::StringReader reader(section.reply, chunkSize_);
      const double up =
          dovecot::CollectFromReader(reader, section.scope, ch, scrape.executor).ok() ? 1 : 0;
      if (auto sample =
              metrics::newConstSample(exporter::dovecotUpDesc(), metrics::MetricKind::gauge, up,
                                      std::span(&section.scope, 1))) {
        ch.put(std::move(sample).value());
      }
    }
  }

 private:
  const std::vector<Section>& sections_;
  const std::size_t chunkSize_;
};

std::string answer(const std::vector<Section>& input, metrics::GatheringPath path,
                   ExpositionFormat format, std::size_t chunkSize) {
  const std::vector<std::shared_ptr<metrics::MetricCollector>> collectors{
      std::make_shared<ScriptedCollector>(input, chunkSize)};
  // Cell by cell also means family after family on this thread.
  tasks::TaskPool& executor = path == metrics::GatheringPath::rows ? workers() : inlineExecutor();
  const metrics::ScrapeContext scrape{executor};
  metrics::GatheredFamilies gathered = metrics::gather(collectors, scrape, path);
  if (gathered.error) {
    return "error: " + gathered.error->message();
  }
  StringWriter body;
  const Status status = metrics::encodeGathered(gathered.families, body, format, executor);
  if (!status) {
    return body.text + "\nencoding error: " + status.error().message();
  }
  return body.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > fuzz::kMaxInputBytes) {
    return -1;
  }
  const std::vector<Section> input = sections(fuzz::inputText(data, size));
  const std::size_t chunkSize = 1 + size % 61;
  for (const ExpositionFormat format :
       {ExpositionFormat::text, ExpositionFormat::protoDelimited, ExpositionFormat::protoText,
        ExpositionFormat::protoCompactText}) {
    const std::string rows = answer(input, metrics::GatheringPath::rows, format, chunkSize);
    const std::string cells = answer(input, metrics::GatheringPath::perSample, format, size + 1);
    FUZZ_CHECK(rows == cells, "rows:\n" + rows + "\ncells:\n" + cells);
  }
  return 0;
}
