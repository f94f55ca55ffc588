/*
 * Builds metric descriptors and renders them as text. Construction stores the caller's parts,
 * checks the name and then the labels, and only then derives the two hashes and the sorted
 * constant labels. The first failed check ends it: the descriptor comes back with its construction
 * error, both hashes 0 and no constant labels.
 */
#include "metrics/model/descriptor.h"

#include <algorithm>
#include <set>

#include "metrics/model/hash.h"
#include "metrics/model/names.h"
#include "platform/base/text.h"

namespace mailtally::metrics {
namespace {

// Returns the first failure or nothing. The order decides which message a caller sees: constant
// label names, constant values, variable names, then duplicates.
std::optional<Error> checkLabels(const std::string& fqName,
                                 const std::vector<std::string>& variableLabels,
                                 const std::map<std::string, std::string>& constLabels) {
  for (const auto& [name, value] : constLabels) {
    if (!isValidLabelName(name)) {
      return Error(quote(name) + " is not a valid label name for metric " + quote(fqName));
    }
  }
  for (const auto& [name, value] : constLabels) {
    if (!isValidUtf8(value)) {
      return Error("label value " + quote(value) + " is not valid UTF-8");
    }
  }
  for (const auto& name : variableLabels) {
    if (!isValidLabelName(name)) {
      return Error(quote(name) + " is not a valid label name for metric " + quote(fqName));
    }
  }
  // The views point into the caller's map and vector, which outlive the set. Map keys are unique
  // already, so only variable names can collide, with a constant label or with each other.
  std::set<std::string_view> seen;
  for (const auto& [name, value] : constLabels) {
    seen.insert(name);
  }
  for (const auto& name : variableLabels) {
    if (!seen.insert(name).second) {
      return Error("duplicate label names");
    }
  }
  return std::nullopt;
}

// Hashes the constant values in order of their label names but not the names themselves: m with
// host="x" and m with region="x" get the same identity.
std::uint64_t identityOf(const std::string& fqName,
                         const std::map<std::string, std::string>& constLabels) {
  Fnv1aHasher hasher;
  hasher.addField(fqName);
  for (const auto& [name, value] : constLabels) {
    hasher.addField(value);
  }
  return hasher.value();
}

// Leaves out the metric name and the constant values, so metrics that differ only in those share a
// signature.
std::uint64_t dimensionSignatureOf(const std::string& help,
                                   const std::vector<std::string>& variableLabels,
                                   const std::map<std::string, std::string>& constLabels) {
  // The "$" keeps a variable label apart from a constant label of the same name.
  std::vector<std::string> names;
  for (const auto& [name, value] : constLabels) {
    names.push_back(name);
  }
  for (const auto& name : variableLabels) {
    names.push_back("$" + name);
  }
  // Makes the caller's label order irrelevant: {"a", "b"} and {"b", "a"} both hash as "$a", "$b".
  std::sort(names.begin(), names.end());
  Fnv1aHasher hasher;
  hasher.addField(help);
  for (const auto& name : names) {
    hasher.addField(name);
  }
  return hasher.value();
}

}  // namespace

DescriptorPtr newMetricDescriptor(std::string fqName, std::string help,
                                  std::vector<std::string> variableLabels,
                                  const std::map<std::string, std::string>& constLabels) {
  auto descriptor = std::make_shared<MetricDescriptor>();
  // Stored before any check, so a failed descriptor still shows its name, help and variable labels
  // in toString.
  descriptor->fqName_ = std::move(fqName);
  descriptor->help_ = std::move(help);
  descriptor->variableLabels_ = std::move(variableLabels);
  if (!isValidMetricName(descriptor->fqName_)) {
    descriptor->constructionError_ =
        Error(quote(descriptor->fqName_) + " is not a valid metric name");
    return descriptor;
  }
  // The arguments have been moved from by now, so the checks and hashes read the members.
  if (auto error = checkLabels(descriptor->fqName_, descriptor->variableLabels_, constLabels)) {
    descriptor->constructionError_ = std::move(error);
    return descriptor;
  }
  descriptor->identity_ = identityOf(descriptor->fqName_, constLabels);
  descriptor->dimensionSignature_ =
      dimensionSignatureOf(descriptor->help_, descriptor->variableLabels_, constLabels);
  std::vector<LabelPair> pairs;
  for (const auto& [name, value] : constLabels) {  // std::map iterates in name order
    pairs.push_back({name, value});
  }
  descriptor->constLabelPairs_ = LabelSet(std::move(pairs));
  return descriptor;
}

// Constant labels are separated by commas and variable ones by spaces, as in {a="1",b="2"} and
// [user domain].
std::string MetricDescriptor::toString() const {
  std::string text =
      "Desc{fqName: " + quote(fqName_) + ", help: " + quote(help_) + ", constLabels: {";
  bool first = true;
  for (const auto& pair : constLabelPairs_) {
    if (!first) {
      text += ',';
    }
    first = false;
    text += pair.name + "=" + quote(pair.value);
  }
  text += "}, variableLabels: [";
  first = true;
  for (const auto& name : variableLabels_) {
    if (!first) {
      text += ' ';
    }
    first = false;
    text += name;
  }
  text += "]}";
  return text;
}

}  // namespace mailtally::metrics
