#pragma once

// The checks and merging of one gathering, run by the one thread that takes the samples: each
// sample is written into a record, checked against the family of its name, its labels and the
// samples seen before; a rejected sample leaves its error and nothing else.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "metrics/gathering/descriptor_cache.h"
#include "metrics/gathering/family_under_construction.h"
#include "metrics/gathering/gathering.h"
#include "metrics/gathering/label_run.h"
#include "metrics/gathering/record_log.h"
#include "metrics/gathering/seen_samples.h"
#include "metrics/model/sample.h"

namespace mailtally::metrics {

class SampleProcessor {
 public:
  void process(const MetricSample& sample);
  // The cells of a table row, one after another.
  void processRow(std::span<const DescriptorPtr> columns, MetricKind kind,
                  std::span<const double> values, const LabelSet& labels);
  void addError(Error error) { errors_.push_back(std::move(error)); }

  // Whether a sample of this name reached the family checks, accepted or not.
  bool hasSeenName(std::string_view name) const {
    return families_.contains(name) || namesWithoutFamily_.contains(std::string(name));
  }

  // Normalises the families (records by label values, empty families dropped, families by name)
  // and hands them over with the error of every rejected sample.
  GatheringResult finish() &&;

 private:
  // The outcome of the label checks for the label set last seen. Samples of one table row share
  // their label set, so the checks run once per row instead of once per cell.
  struct CheckedLabels {
    LabelSet input;
    LabelSet sorted;
    std::uint64_t hash = 0;
    bool hasQuantileLabel = false;
    bool valid = false;
  };

  // One cell of a row: the same as processing its borrowed sample.
  void processCell(const DescriptorPtr& descriptor, const LabelSet& labels, MetricKind kind,
                   double value);
  // The checks and merging of a written record; `whole` is the record itself when it is not
  // plain (kept whole in the log), else null.
  void accept(const DescriptorPtr& descriptor, Metric& record, Metric* whole);
  FamilyUnderConstruction* familyFor(const DescriptorPtr& descriptor, const Metric& metric);
  FamilyUnderConstruction* createFamily(const MetricDescriptor& descriptor, const Metric& metric);
  bool checkType(const FamilyUnderConstruction& family, const Metric& metric);
  const CheckedLabels* checkLabels(const FamilyUnderConstruction& family, const Metric& metric);
  // A fixed value of a known kind becomes the same record writeTo would make, in a record kept
  // for the purpose: a row's cells then take no reference to their shared labels of their own.
  bool writePlain(const LabelSet& labels, MetricKind kind, double value);

  std::unordered_map<std::string_view, std::unique_ptr<FamilyUnderConstruction>> families_;
  std::vector<FamilyUnderConstruction*> familiesByNumber_;
  DescriptorCache descriptors_;
  CheckedLabels lastLabels_;
  Metric plainRecord_;
  SeenSamples seen_;
  RecordLog log_;
  std::deque<LabelRun> runs_;
  std::vector<Error> errors_;
  std::unordered_set<std::string> namesWithoutFamily_;
  // Only records with a timestamp can make records of equal labels change places.
  bool hasTimestamps_ = false;
};

}  // namespace mailtally::metrics
