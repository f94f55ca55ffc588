/*
 * Builds metric samples and writes them into gathered Metric records. newLabelSet checks label
 * values against a descriptor and merges them with its constant labels; the makers of fixed values
 * and summaries use its result. An owning sample keeps its descriptor, labels and payload in one
 * shared block, whereas a borrowed one only points at objects kept elsewhere. The payload's type
 * is erased, so the form set by each maker is what tells writeTo how to read it.
 */
#include "metrics/model/sample.h"

#include <algorithm>
#include <vector>

#include "platform/base/text.h"

namespace mailtally::metrics {
namespace {

std::string quotedList(std::span<const std::string> values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      text += ", ";
    }
    appendQuoted(text, values[i]);
  }
  text += "]";
  return text;
}

Status checkDescriptor(const DescriptorPtr& descriptor) {
  if (descriptor->constructionError()) {
    return *descriptor->constructionError();
  }
  return {};
}

}  // namespace

// An enum value cast from a number may match no case and then falls through to nullopt.
// newConstSample does not check the kind, so such a sample is made without complaint and fails
// only in writeTo.
std::optional<ValueKind> valueKindOf(MetricKind kind) {
  switch (kind) {
    case MetricKind::counter:
      return ValueKind::counter;
    case MetricKind::gauge:
      return ValueKind::gauge;
    case MetricKind::untyped:
      return ValueKind::untyped;
  }
  return std::nullopt;
}

Result<LabelSet> newLabelSet(const MetricDescriptor& descriptor,
                             std::span<const std::string> labelValues) {
  if (descriptor.constructionError()) {
    return *descriptor.constructionError();
  }
  const auto& names = descriptor.variableLabels();
  // Must come before the pairing below, which uses one index for both lists.
  if (labelValues.size() != names.size()) {
    return Error("inconsistent label cardinality: expected " + std::to_string(names.size()) +
                 " label values but got " + std::to_string(labelValues.size()) + " in " +
                 quotedList(labelValues));
  }
  for (const auto& value : labelValues) {
    if (!isValidUtf8(value)) {
      return Error("label value " + quote(value) + " is not valid UTF-8");
    }
  }
  if (names.empty()) {
    return descriptor.constLabelPairs();  // shared, not copied
  }
  std::vector<LabelPair> pairs;
  pairs.reserve(names.size() + descriptor.constLabelPairs().size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Values belong to names by position, so pairs have to be made before anything is sorted.
    pairs.push_back({names[i], labelValues[i]});
  }
  for (const auto& pair : descriptor.constLabelPairs()) {
    pairs.push_back(pair);
  }
  // Constant and variable labels end up in one ascending list: the names queue and host with a
  // constant label env give env, host, queue, each still with its own value.
  std::sort(pairs.begin(), pairs.end(),
            [](const LabelPair& a, const LabelPair& b) { return a.name < b.name; });
  return LabelSet(std::move(pairs));
}

Result<MetricSample> newConstSample(DescriptorPtr descriptor, MetricKind kind, double value,
                                    std::span<const std::string> labelValues) {
  // Reads the descriptor before the last line moves it away.
  auto labels = newLabelSet(*descriptor, labelValues);
  if (!labels) {
    return labels.error();
  }
  return newConstSample(std::move(descriptor), kind, value, std::move(labels).value());
}

Result<MetricSample> newConstSample(DescriptorPtr descriptor, MetricKind kind, double value,
                                    LabelSet labels) {
  // The labels may have been made for another descriptor with the same names, so this one's
  // construction error is still unchecked. Whether the labels fit it is not tested; that is up to
  // the caller.
  if (auto status = checkDescriptor(descriptor); !status) {
    return status.error();
  }
  MetricSample sample = MetricSample::owning(std::move(descriptor), std::move(labels), nullptr);
  sample.value_ = value;
  sample.kind_ = kind;
  sample.form_ = MetricSample::Form::fixedValue;
  return sample;
}

// Stores the addresses of both arguments, so passing a temporary would leave the sample pointing
// at a destroyed object. With owned_ left null, copying the sample touches no reference count.
MetricSample newBorrowedSample(const DescriptorPtr& keptDescriptor, MetricKind kind, double value,
                               const LabelSet& keptLabels) {
  MetricSample sample;
  sample.descriptor_ = &keptDescriptor;
  sample.labels_ = &keptLabels;
  sample.value_ = value;
  sample.kind_ = kind;
  sample.form_ = MetricSample::Form::fixedValue;
  return sample;
}

Result<MetricSample> newConstSummary(DescriptorPtr descriptor, std::uint64_t count, double sum,
                                     std::map<double, double> quantiles,
                                     std::span<const std::string> labelValues) {
  auto labels = newLabelSet(*descriptor, labelValues);
  if (!labels) {
    return labels.error();
  }
  // The map has already put the quantiles in ascending order with one value for each, which
  // writeTo relies on.
  MetricSample sample = MetricSample::owning(
      std::move(descriptor), std::move(labels).value(),
      std::make_shared<const SummaryData>(SummaryData{count, sum, std::move(quantiles)}));
  // The kind stays untyped for a summary; writeTo does not look at it for this form.
  sample.form_ = MetricSample::Form::fixedSummary;
  return sample;
}

MetricSample MetricSample::owning(DescriptorPtr descriptor, LabelSet labels,
                                  std::shared_ptr<const void> payload) {
  MetricSample sample;
  // A shared_ptr to void still destroys its object by the type it was created with, so summary
  // data and live values are both cleaned up properly.
  sample.owned_ = std::make_shared<const OwnedParts>(
      OwnedParts{std::move(descriptor), std::move(labels), std::move(payload)});
  // These point into the shared block and not into the sample itself, so they stay valid when a
  // sample is copied or moved along with its owned_.
  sample.descriptor_ = &sample.owned_->descriptor;
  sample.labels_ = &sample.owned_->labels;
  return sample;
}

// The form must be one of the two live ones: writeTo picks the payload's type by it, and any form
// but liveCounter is given the gauge kind here.
MetricSample MetricSample::live(DescriptorPtr descriptor, Form form, LabelSet labels,
                                std::shared_ptr<const LiveValue> value) {
  MetricSample sample = owning(std::move(descriptor), std::move(labels), std::move(value));
  sample.form_ = form;
  sample.kind_ = form == Form::liveCounter ? MetricKind::counter : MetricKind::gauge;
  return sample;
}

Status MetricSample::writeTo(Metric& metric) const {
  // Set before the kind is checked, so a record may already carry labels when an error is
  // returned.
  metric.label = labels();
  // Null for borrowed samples and for fixed values, whose number sits in the sample itself. The
  // forms that read the payload are made through owning() with one.
  const void* payload = owned_ ? owned_->payload.get() : nullptr;
  switch (form_) {
    case Form::fixedValue: {
      const std::optional<ValueKind> valueKind = valueKindOf(kind_);
      if (!valueKind) {
        return Error("encountered unknown type " + std::to_string(static_cast<int>(kind_)));
      }
      metric.valueKind = *valueKind;
      metric.value = value_;
      return {};
    }
    case Form::fixedSummary: {
      const auto& data = *static_cast<const SummaryData*>(payload);
      auto summary = std::make_unique<SummaryValue>();
      summary->sampleCount = data.count;
      summary->sampleSum = data.sum;
      for (const auto& [quantile, value] : data.quantiles) {  // ascending by quantile
        summary->quantile.push_back({quantile, value});
      }
      metric.valueKind = ValueKind::summary;
      metric.summary = std::move(summary);
      return {};
    }
    case Form::liveCounter:
    case Form::liveGauge:
      metric.valueKind = *valueKindOf(kind_);  // set by live() from the form
      // Read at this moment and not when the sample was made, so writing the same sample twice can
      // give two different values.
      metric.value = static_cast<const LiveValue*>(payload)->current();
      return {};
  }
  return Error("encountered unknown sample form");
}

}  // namespace mailtally::metrics
