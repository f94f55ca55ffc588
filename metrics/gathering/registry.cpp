/*
 * Keeps the registered collectors and gathers from them. Registration collects a collector's
 * descriptors without the lock, then checks them under the exclusive lock and changes the members
 * only when every check has passed, so a refused collector leaves no trace. Gathering copies the
 * list of collectors under the shared lock and works on the copy, so a slow collector does not
 * block registration, and a collector registered meanwhile is first seen by the next gathering.
 */
#include "metrics/gathering/registry.h"

#include <exception>
#include <mutex>

#include "platform/base/logger.h"

namespace mailtally::metrics {
namespace {

// Describe runs to completion before the lock is taken, so nothing it sends is ever left untaken
// and a slow Describe never holds up a gathering.
Result<std::vector<DescriptorPtr>> describe(const MetricCollector& collector) {
  VectorDescriptorSink sink;
  try {
    collector.Describe(sink);
  } catch (const std::exception& e) {
    return Error(std::string("collector failed while describing its metrics: ") + e.what());
  } catch (...) {
    return Error("collector failed while describing its metrics");
  }
  return std::move(sink.descriptors);
}

}  // namespace

// Errors come back as values, and a collector that throws while describing itself is reported the
// same way.
RegistrationResult MetricRegistry::registerCollector(std::shared_ptr<MetricCollector> collector) {
  if (!collector) {
    return Error("cannot register a null collector");
  }
  auto described = describe(*collector);
  if (!described) {
    return described.error();
  }
  const auto& descriptors = described.value();

  // Held until the return, so that no other registration can come between the checks and the
  // inserts.
  std::unique_lock lock(mutex_);
  std::unordered_set<std::uint64_t> identities;
  // The keys borrow the names from the descriptors in described, which is why they are copied into
  // strings before they go into signaturesByName_.
  std::unordered_map<std::string_view, std::uint64_t> signatures;
  std::uint64_t collectorId = 0;
  std::optional<Error> duplicateDescriptor;
  for (const auto& descriptor : descriptors) {
    if (const auto& error = descriptor->constructionError()) {
      return Error("descriptor " + descriptor->toString() + " is invalid: " + error->message());
    }
    // Remembered rather than returned, since a match of the whole collector, found after the loop,
    // gives the more useful answer. An invalid or inconsistent descriptor later in the list also
    // takes precedence.
    if (registeredIdentities_.contains(descriptor->identity()) && !duplicateDescriptor) {
      duplicateDescriptor =
          Error("descriptor " + descriptor->toString() +
                " already exists with the same fully-qualified name and const label values");
    }
    // XOR makes the id independent of the order of descriptors. Repeats must be skipped because
    // they would cancel out: A, B, A would give B instead of A ^ B.
    if (identities.insert(descriptor->identity()).second) {
      collectorId ^= descriptor->identity();
    }
    if (auto registered = signaturesByName_.find(descriptor->fqName());
        registered != signaturesByName_.end()) {
      if (registered->second != descriptor->dimensionSignature()) {
        return Error("a previously registered descriptor with the same fully-qualified name as " +
                     descriptor->toString() +
                     " has different label names or a different help string");
      }
    } else if (auto own = signatures.find(descriptor->fqName()); own != signatures.end()) {
      if (own->second != descriptor->dimensionSignature()) {
        return Error(
            "descriptors reported by collector have inconsistent label names or help strings for "
            "the same fully-qualified name, offender is " +
            descriptor->toString());
      }
    } else {
      signatures.emplace(descriptor->fqName(), descriptor->dimensionSignature());
    }
  }

  // Without descriptors there is no id to compare, so such a collector is accepted each time it is
  // registered.
  if (identities.empty()) {
    descriptorlessCollectors_.push_back(std::move(collector));
    return {};
  }
  // Must come before the duplicate descriptor check: a collector registered twice sets that error
  // as well, but here the caller gets the existing collector back.
  if (auto existing = collectorsById_.find(collectorId); existing != collectorsById_.end()) {
    return DuplicateCollectorError{existing->second, std::move(collector)};
  }
  if (duplicateDescriptor) {
    return *std::move(duplicateDescriptor);
  }
  collectorsById_.emplace(collectorId, collector);
  describedCollectors_.push_back(std::move(collector));
  registeredIdentities_.insert(identities.begin(), identities.end());
  for (const auto& [name, signature] : signatures) {
    signaturesByName_.emplace(std::string(name), signature);
  }
  return {};
}

// Stops at the first failure; the collectors before it stay registered.
Status MetricRegistry::registerAll(std::span<const std::shared_ptr<MetricCollector>> collectors) {
  for (const auto& collector : collectors) {
    if (auto result = registerCollector(collector); !result) {
      return result.error();
    }
  }
  return {};
}

void MetricRegistry::mustRegister(
    std::initializer_list<std::shared_ptr<MetricCollector>> collectors) {
  if (auto status = registerAll(collectors); !status) {
    standardLogger().fatal(status.error().message());
  }
}

// The copied pointers keep the collectors alive after the lock is released. Described collectors
// come first, each group in the order of registration.
std::vector<std::shared_ptr<MetricCollector>> MetricRegistry::snapshot() const {
  std::shared_lock lock(mutex_);
  std::vector<std::shared_ptr<MetricCollector>> collectors;
  collectors.reserve(describedCollectors_.size() + descriptorlessCollectors_.size());
  collectors.insert(collectors.end(), describedCollectors_.begin(), describedCollectors_.end());
  collectors.insert(collectors.end(), descriptorlessCollectors_.begin(),
                    descriptorlessCollectors_.end());
  return collectors;
}

GatheringResult MetricRegistry::gatherFamilies(const ScrapeContext& scrape) const {
  return gatherFrom(snapshot(), scrape);
}

GatheredFamilies MetricRegistry::gather(const ScrapeContext& scrape, GatheringPath path) const {
  // Qualified because plain gather would find the member function and not the free one.
  return metrics::gather(snapshot(), scrape, path);
}

}  // namespace mailtally::metrics
