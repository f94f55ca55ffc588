#pragma once

// The process-wide registry of collectors. Registration checks the descriptors a collector
// declares and happens at start-up; gathering runs every collector once per scrape and checks
// the samples themselves (see gathering.h).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "metrics/gathering/gathering.h"
#include "metrics/model/collector.h"
#include "platform/base/result.h"

namespace mailtally::metrics {

// A collector whose descriptors make up the id of one already registered.
struct DuplicateCollectorError {
  static constexpr std::string_view kMessage = "duplicate metrics collector registration attempted";

  std::shared_ptr<MetricCollector> existingCollector;
  std::shared_ptr<MetricCollector> newCollector;
};

// The outcome of a registration: success, or an error that may be a DuplicateCollectorError, in
// which case duplicate() tells which collector is registered already.
class [[nodiscard]] RegistrationResult {
 public:
  RegistrationResult() = default;
  RegistrationResult(Error error) : error_(std::move(error)) {}
  RegistrationResult(DuplicateCollectorError duplicate)
      : error_(Error(std::string(DuplicateCollectorError::kMessage))),
        duplicate_(std::move(duplicate)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  // Set only when the registration failed as a duplicate.
  const DuplicateCollectorError* duplicate() const { return duplicate_ ? &*duplicate_ : nullptr; }
  operator Status() const { return error_ ? Status(*error_) : Status(); }

 private:
  std::optional<Error> error_;
  std::optional<DuplicateCollectorError> duplicate_;
};

class MetricRegistry {
 public:
  MetricRegistry() = default;
  MetricRegistry(const MetricRegistry&) = delete;
  MetricRegistry& operator=(const MetricRegistry&) = delete;

  // Runs the collector's Describe and checks its descriptors; returns the first error found, and
  // leaves the registry unchanged then. A collector that declares nothing is always accepted and
  // collected as often as it was registered.
  RegistrationResult registerCollector(std::shared_ptr<MetricCollector> collector);

  // Registers each in turn and stops at the first error.
  Status registerAll(std::span<const std::shared_ptr<MetricCollector>> collectors);
  // Start-up registration: any error is logged by the standard logger with its own text and
  // ends the process with exit status 1.
  void mustRegister(std::initializer_list<std::shared_ptr<MetricCollector>> collectors);

  // Runs every registered collector's Collect once and returns the checked, sorted families
  // with the error of every rejected sample. Safe to call from many threads at once. Every
  // collector is given the scrape's context.
  GatheringResult gatherFamilies(const ScrapeContext& scrape) const;
  // The same, with tables kept as tables, for encoding.
  GatheredFamilies gather(const ScrapeContext& scrape,
                          GatheringPath path = GatheringPath::rows) const;

 private:
  std::vector<std::shared_ptr<MetricCollector>> snapshot() const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<MetricCollector>> collectorsById_;
  // The described collectors again, in registration order, so that gathering starts them in a
  // fixed order.
  std::vector<std::shared_ptr<MetricCollector>> describedCollectors_;
  std::unordered_set<std::uint64_t> registeredIdentities_;
  std::unordered_map<std::string, std::uint64_t> signaturesByName_;
  std::vector<std::shared_ptr<MetricCollector>> descriptorlessCollectors_;
};

}  // namespace mailtally::metrics
