#include "metrics/gathering_order.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace mailtally::metrics {
namespace {

// A run's label values, reached without the indirections of its LabelSet, with the first eight
// bytes of its first value as a big-endian number: most comparisons end on that number alone.
struct RunKey {
  const LabelPair* pairs;
  std::uint32_t size;
  std::uint32_t run;
  std::uint64_t prefix;
};

std::uint64_t bigEndianPrefix(std::string_view text) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    // Zero padding keeps a shorter text first, as byte order has it.
    prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return prefix;
}

int compareLabelValues(const RunKey& a, const RunKey& b) {
  if (a.size != b.size) {
    return a.size < b.size ? -1 : 1;
  }
  if (a.prefix != b.prefix) {
    return a.prefix < b.prefix ? -1 : 1;
  }
  for (std::size_t i = 0; i < a.size; ++i) {
    if (const int c = a.pairs[i].value.compare(b.pairs[i].value); c != 0) {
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
  std::vector<RunKey> keys;
  keys.reserve(runs.size());
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const auto pairs = runs[run].pairs();
    keys.push_back({pairs.data(), static_cast<std::uint32_t>(pairs.size()),
                    static_cast<std::uint32_t>(run),
                    pairs.empty() ? 0 : bigEndianPrefix(pairs[0].value)});
  }
  const auto less = [](const RunKey& a, const RunKey& b) { return compareLabelValues(a, b) < 0; };
  if (!std::is_sorted(keys.begin(), keys.end(), less)) {
    std::sort(keys.begin(), keys.end(), less);
  }
  RunRanks ranks;
  ranks.rank.resize(runs.size());
  std::uint32_t rank = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k > 0) {
      if (compareLabelValues(keys[k - 1], keys[k]) != 0) {
        ++rank;
      } else {
        ranks.hasTies = true;
      }
    }
    ranks.rank[keys[k].run] = rank;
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
