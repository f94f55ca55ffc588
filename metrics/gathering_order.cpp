#include "metrics/gathering_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace mailtally::metrics {
namespace {

int compareLabelValues(const LabelSet& a, const LabelSet& b) {
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (const int c = a[i].value.compare(b[i].value); c != 0) {
      return c;
    }
  }
  return 0;
}

// Every run gets the rank of its label values among all runs, equal values the same rank. The
// records of a family then sort by an integer, and the label strings are compared once per run
// rather than once per record of every family.
struct RunRanks {
  std::vector<std::uint32_t> rank;
  bool hasTies = false;
};

RunRanks rankRuns(const std::deque<LabelSet>& runs) {
  std::vector<std::uint32_t> byValues(runs.size());
  std::iota(byValues.begin(), byValues.end(), 0u);
  const auto less = [&](std::uint32_t a, std::uint32_t b) {
    return compareLabelValues(runs[a], runs[b]) < 0;
  };
  if (!std::is_sorted(byValues.begin(), byValues.end(), less)) {
    std::sort(byValues.begin(), byValues.end(), less);
  }
  RunRanks ranks;
  ranks.rank.resize(runs.size());
  std::uint32_t rank = 0;
  for (std::size_t k = 0; k < byValues.size(); ++k) {
    if (k > 0) {
      if (compareLabelValues(runs[byValues[k - 1]], runs[byValues[k]]) != 0) {
        ++rank;
      } else {
        ranks.hasTies = true;
      }
    }
    ranks.rank[byValues[k]] = rank;
  }
  return ranks;
}

std::vector<std::uint32_t> runsOf(const MetricStore& store) {
  std::vector<std::uint32_t> runs(store.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    runs[i] = store.runAt(i);
  }
  return runs;
}

bool hasRuns(const MetricStore& store, std::span<const std::uint32_t> runs) {
  if (store.size() != runs.size()) {
    return false;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (store.runAt(i) != runs[i]) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint32_t> orderByRank(const MetricStore& store, const RunRanks& ranks) {
  // Rank in the high half, position in the low half: one integer sort, positions breaking ties.
  std::vector<std::uint64_t> keys(store.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = (std::uint64_t{ranks.rank[store.runAt(i)]} << 32) | i;
  }
  if (!std::is_sorted(keys.begin(), keys.end())) {
    std::sort(keys.begin(), keys.end());
  }
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    order[k] = static_cast<std::uint32_t>(keys[k]);
  }
  return order;
}

// Records of equal label values (possible only under different label names) go by timestamp, one
// with a timestamp before one without.
void orderTiesByTimestamp(const MetricStore& store, const RunRanks& ranks,
                          std::vector<std::uint32_t>& order) {
  const auto rankAt = [&](std::size_t k) { return ranks.rank[store.runAt(order[k])]; };
  const auto earlier = [&](std::uint32_t a, std::uint32_t b) {
    const Metric& x = store.at(a);
    const Metric& y = store.at(b);
    if (x.hasTimestamp != y.hasTimestamp) {
      return x.hasTimestamp;
    }
    return x.hasTimestamp && x.timestampMs < y.timestampMs;
  };
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && rankAt(end) == rankAt(begin)) {
      ++end;
    }
    if (end - begin > 1) {
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin),
                       order.begin() + static_cast<std::ptrdiff_t>(end), earlier);
    }
    begin = end;
  }
}

}  // namespace

std::vector<MetricFamily> sortFamilies(std::span<FamilyUnderConstruction* const> families,
                                       const std::deque<LabelSet>& runs) {
  std::vector<FamilyUnderConstruction*> byName(families.begin(), families.end());
  std::erase_if(byName,
                [](const FamilyUnderConstruction* family) { return family->metrics.empty(); });
  std::sort(byName.begin(), byName.end(),
            [](const FamilyUnderConstruction* a, const FamilyUnderConstruction* b) {
              return a->name < b->name;
            });

  const RunRanks ranks = rankRuns(runs);
  // The cells of one table column per family: consecutive families usually hold the same runs
  // in the same order and so share one sort.
  std::vector<std::uint32_t> sortedRuns;
  std::vector<std::uint32_t> order;
  std::vector<MetricFamily> result;
  result.reserve(byName.size());
  for (FamilyUnderConstruction* family : byName) {
    if (!hasRuns(family->metrics, sortedRuns)) {
      sortedRuns = runsOf(family->metrics);
      order = orderByRank(family->metrics, ranks);
    }
    MetricFamily& out = result.emplace_back();
    out.name = std::move(family->name);
    out.help = std::move(family->help);
    out.type = family->type;
    if (ranks.hasTies) {
      std::vector<std::uint32_t> withTimestamps = order;
      orderTiesByTimestamp(family->metrics, ranks, withTimestamps);
      out.metric = family->metrics.takeInOrder(withTimestamps);
    } else {
      out.metric = family->metrics.takeInOrder(order);
    }
  }
  return result;
}

}  // namespace mailtally::metrics
