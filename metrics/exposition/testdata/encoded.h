#pragma once

// Families of records written as the endpoint writes them, on the calling thread.

#include <string>
#include <utility>
#include <vector>

#include "metrics/exposition/gathered_encoding.h"
#include "platform/base/writer.h"

namespace mailtally::metrics::fixtures {

inline std::vector<GatheredFamily> gathered(std::vector<MetricFamily> records) {
  std::vector<GatheredFamily> families;
  for (MetricFamily& family : records) {
    families.emplace_back(std::move(family));
  }
  return families;
}

// The outcome of encodeGathered into `destination`: its error's text, empty for none.
inline std::string encodeInto(ByteWriter& destination, ExpositionFormat format,
                              std::vector<MetricFamily> records) {
  std::vector<GatheredFamily> families = gathered(std::move(records));
  tasks::TaskPool inlineExecutor(0);
  const Status status = encodeGathered(families, destination, format, inlineExecutor);
  return status ? "" : status.error().message();
}

struct Encoded {
  std::string text;
  std::string error;  // empty when every family was written without error
};

inline Encoded encodeRecords(ExpositionFormat format, std::vector<MetricFamily> records) {
  StringWriter destination;
  std::string error = encodeInto(destination, format, std::move(records));
  return {std::move(destination.text), std::move(error)};
}

}  // namespace mailtally::metrics::fixtures
