// Runs the exporter's collector once against a statistics socket and prints every sample as
// its name followed by the record in compact text, one per line.
//
//   collect_once SOCKET SCOPE[,SCOPE...]

#include <iostream>
#include <string>
#include <vector>

#include "exporter/mailtally.h"
#include "metrics/model/protobuf_text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: collect_once SOCKET SCOPE[,SCOPE...]\n";
    return 2;
  }
  std::vector<std::string> scopes;
  std::string list = argv[2];
  for (std::size_t start = 0;;) {
    const auto comma = list.find(',', start);
    scopes.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  const auto collector = mailtally::exporter::NewMailtally(argv[1], scopes);
  mailtally::metrics::VectorSampleSink sink;
  mailtally::tasks::TaskPool executor(mailtally::tasks::TaskPool::threadsForThisMachine());
  collector->Collect(sink, {executor});
  for (const auto& sample : sink.samples) {
    mailtally::metrics::Metric metric;
    if (const auto status = sample.writeTo(metric); !status.ok()) {
      std::cerr << "cannot write a sample of " << sample.descriptor().fqName() << ": "
                << status.error().message() << "\n";
      return 1;
    }
    std::cout << sample.descriptor().fqName() << " " << mailtally::metrics::compactText(metric)
              << "\n";
  }
  return 0;
}
