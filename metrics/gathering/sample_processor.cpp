/*
 * Turns samples and table cells into records, checks them and logs those that pass, then sorts the
 * result into families. Both ways in, process and processRow, meet in accept, which finds the
 * family, checks the labels, looks for an earlier equal sample and only then appends to the log. A
 * failed check adds an error and drops that sample, and the gathering goes on. The descriptor
 * cache and the last checked label set carry over from sample to sample, and nothing here locks,
 * so one thread must make the calls.
 */
#include "metrics/gathering/sample_processor.h"

#include <algorithm>

#include "metrics/gathering/combined_error.h"
#include "metrics/gathering/family_rules.h"
#include "metrics/gathering/gathering_order.h"
#include "metrics/model/protobuf_text.h"
#include "platform/base/text.h"

namespace mailtally::metrics {
namespace {

std::string recordText(const std::string& name, const Metric& metric) {
  std::string text = "collected metric " + name + " ";
  appendCompactText(text, metric);
  return text;
}

}  // namespace

// Needs at least one column per value. Handing the same label set to each cell is what lets
// writePlain and checkLabels recognise it and skip their work from the second cell on.
void SampleProcessor::processRow(std::span<const DescriptorPtr> columns, MetricKind kind,
                                 std::span<const double> values, const LabelSet& labels) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    processCell(columns[i], labels, kind, values[i]);
  }
}

void SampleProcessor::process(const MetricSample& sample) {
  const MetricDescriptor& descriptor = sample.descriptor();
  if (const auto& error = descriptor.constructionError()) {
    errors_.push_back(*error);
    return;
  }
  // A fixed value of an unknown kind makes writePlain return false and falls through to writeTo,
  // whose error is then reported.
  if (sample.form() == MetricSample::Form::fixedValue &&
      writePlain(sample.labels(), sample.kind(), sample.value())) {
    accept(sample.descriptorPtr(), plainRecord_, nullptr);
    return;
  }
  Metric whole;
  if (auto status = sample.writeTo(whole); !status) {
    errors_.push_back(Error("error collecting metric " + descriptor.toString() + ": " +
                            status.error().message()));
    return;
  }
  // The same record goes in twice: once to be checked, once to be moved into the log.
  accept(sample.descriptorPtr(), whole, &whole);
}

void SampleProcessor::processCell(const DescriptorPtr& descriptor, const LabelSet& labels,
                                  MetricKind kind, double value) {
  if (const auto& error = descriptor->constructionError()) {
    errors_.push_back(*error);
    return;
  }
  if (!writePlain(labels, kind, value)) {
    process(newBorrowedSample(descriptor, kind, value, labels));  // it reports the kind
    return;
  }
  accept(descriptor, plainRecord_, nullptr);
}

// The duplicate check comes last, so a sample refused for its type, help or labels is not
// remembered as seen and cannot make a later good one look like a repeat.
void SampleProcessor::accept(const DescriptorPtr& descriptor, Metric& record, Metric* whole) {
  FamilyUnderConstruction* family = familyFor(descriptor, record);
  if (!family) {
    return;
  }
  const CheckedLabels* labels = checkLabels(*family, record);
  if (!labels) {
    return;
  }
  // Done before the duplicate check, so that its error text shows the sorted labels.
  if (!labels->sorted.sharesPairsWith(record.label)) {
    record.label = labels->sorted;
  }
  if (!seen_.insert(family->number, labels->hash, labels->sorted)) {
    errors_.push_back(Error("collected metric " + quote(family->name) + bracedRecord(record) +
                            " was collected before with the same name and label values"));
    return;
  }
  // A run starts at the log position its first record is about to take, so it must be added before
  // the append. Rows of three accepted cells, each with its own label set, start runs at 0, 3 and
  // 6.
  if (runs_.empty() || !labels->sorted.sharesPairsWith(runs_.back().labels)) {
    runs_.push_back({labels->sorted, log_.size()});
  }
  if (whole == nullptr) {
    log_.appendPlain(family->number, record.value);
  } else {
    // Read before the next line moves the record away.
    hasTimestamps_ = hasTimestamps_ || whole->hasTimestamp;
    log_.appendWhole(family->number, std::move(*whole));
  }
  ++family->recordCount;
}

bool SampleProcessor::writePlain(const LabelSet& labels, MetricKind kind, double value) {
  const std::optional<ValueKind> valueKind = valueKindOf(kind);
  if (!valueKind) {
    return false;  // writeTo reports it
  }
  plainRecord_.valueKind = *valueKind;
  if (!plainRecord_.label.sharesPairsWith(labels)) {
    plainRecord_.label = labels;
  }
  plainRecord_.value = value;
  return true;
}

FamilyUnderConstruction* SampleProcessor::familyFor(const DescriptorPtr& descriptorPtr,
                                                    const Metric& metric) {
  const MetricDescriptor& descriptor = *descriptorPtr;
  const DescriptorCache::Entry* entry = descriptors_.find(&descriptor);
  if (!entry) {
    auto existing = families_.find(descriptor.fqName());
    if (existing == families_.end()) {
      // The first sample of a name sets the family's help and kind, so it needs no comparison with
      // them. A failed creation is not cached: each later sample of that name tries again and
      // leaves its own error.
      FamilyUnderConstruction* created = createFamily(descriptor, metric);
      if (created) {
        descriptors_.insert({descriptorPtr, created, true});
      } else {
        namesWithoutFamily_.insert(descriptor.fqName());
      }
      return created;
    }
    FamilyUnderConstruction* family = existing->second.get();
    // Help texts are compared once per descriptor; later samples use the stored answer.
    descriptors_.insert({descriptorPtr, family, family->help == descriptor.help()});
    entry = descriptors_.find(&descriptor);
  }
  FamilyUnderConstruction* family = entry->family;
  if (!entry->helpMatches) {
    errors_.push_back(Error(recordText(family->name, metric) + " has help " +
                            quote(descriptor.help()) + " but should have " + quote(family->help)));
    return nullptr;
  }
  return checkType(*family, metric) ? family : nullptr;
}

bool SampleProcessor::checkType(const FamilyUnderConstruction& family, const Metric& metric) {
  if (metric.valueKind == family.valueKind) {
    return true;
  }
  const auto expected = familyKindOf(family.valueKind);
  errors_.push_back(Error(recordText(family.name, metric) + " " +
                          (expected ? expected->expectation : "has an unknown type")));
  return false;
}

FamilyUnderConstruction* SampleProcessor::createFamily(const MetricDescriptor& descriptor,
                                                       const Metric& metric) {
  const std::string& name = descriptor.fqName();
  const auto kind = familyKindOf(metric.valueKind);
  if (!kind) {
    errors_.push_back(Error("empty metric collected: " + compactText(metric)));
    return nullptr;
  }
  if (auto error = newFamilyNameError(name, kind->type, [this](std::string_view other) {
        const auto family = families_.find(other);
        return family == families_.end() ? std::nullopt
                                         : std::optional<MetricType>(family->second->type);
      })) {
    errors_.push_back(*std::move(error));
    return nullptr;
  }
  auto family = std::make_unique<FamilyUnderConstruction>();
  family->name = name;
  family->help = descriptor.help();
  family->type = kind->type;
  family->valueKind = metric.valueKind;
  // Taken before the insertion, so it equals the family's index in familiesByNumber_: the third
  // family gets 2.
  family->number = static_cast<std::uint32_t>(families_.size());
  FamilyUnderConstruction* created = family.get();
  // The key is a view of the name inside the heap-allocated family, so it stays valid when the map
  // grows, but the name must not change afterwards.
  families_.emplace(created->name, std::move(family));
  familiesByNumber_.push_back(created);
  return created;
}

// Returns a pointer to lastLabels_, good until the next check replaces it. A failure is not
// cached, so each cell of a row with bad labels reports its own error. A summary whose labels
// include "quantile" is checked afresh even if the same set has just passed for another kind.
const SampleProcessor::CheckedLabels* SampleProcessor::checkLabels(
    const FamilyUnderConstruction& family, const Metric& metric) {
  const bool isSummary = metric.valueKind == ValueKind::summary;
  if (lastLabels_.valid && metric.label.sharesPairsWith(lastLabels_.input) &&
      !(isSummary && lastLabels_.hasQuantileLabel)) {
    return &lastLabels_;
  }
  auto sorted = checkedSortedLabels(family.name, metric);
  if (!sorted) {
    errors_.push_back(sorted.error());
    return nullptr;
  }
  lastLabels_.input = metric.label;
  lastLabels_.sorted = std::move(sorted).value();
  lastLabels_.hash = labelsHash(lastLabels_.sorted);
  lastLabels_.hasQuantileLabel =
      std::any_of(metric.label.begin(), metric.label.end(),
                  [](const LabelPair& pair) { return pair.name == "quantile"; });
  lastLabels_.valid = true;
  return &lastLabels_;
}

GatheringResult SampleProcessor::finish() && {
  // The duplicate set and the caches are of no further use; freeing them first lowers the peak
  // while the families are sorted.
  seen_ = SeenSamples();
  descriptors_ = DescriptorCache();
  lastLabels_ = CheckedLabels();
  plainRecord_ = Metric();
  GatheringResult result;
  // The family pointers refer to objects owned by families_, which must therefore outlive this
  // call.
  result.families = sortFamilies(familiesByNumber_, runs_, log_, hasTimestamps_);
  result.error = CombinedError::fromList(std::move(errors_));
  return result;
}

}  // namespace mailtally::metrics
