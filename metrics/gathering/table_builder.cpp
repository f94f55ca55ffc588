#include "metrics/gathering/table_builder.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "metrics/model/names.h"
#include "platform/base/text.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {
namespace {

struct PlainKind {
  ValueKind valueKind;
  MetricType type;
};

// The record a fixed value of this kind writes, and the family type it gives.
std::optional<PlainKind> plainKind(MetricKind kind) {
  switch (kind) {
    case MetricKind::counter:
      return PlainKind{ValueKind::counter, MetricType::COUNTER};
    case MetricKind::gauge:
      return PlainKind{ValueKind::gauge, MetricType::GAUGE};
    case MetricKind::untyped:
      return PlainKind{ValueKind::untyped, MetricType::UNTYPED};
  }
  return std::nullopt;
}

std::uint64_t bigEndian(std::string_view text, std::size_t from) {
  std::uint64_t number = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    // Zero padding keeps a shorter text first, as byte order has it.
    number = (number << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return number;
}

// Tables of many rows are sorted in parts on the task pool, which are then merged pairwise:
// the sort waits for the last row and holds up the first byte of the answer.
constexpr std::size_t kRowsPerSortedPart = 8192;

template <typename Key, typename Less>
void sortInParts(std::vector<Key>& keys, const Less& less) {
  const std::size_t workers = tasks::TaskPool::shared().computeThreadCount();
  const std::size_t parts =
      std::min<std::size_t>(std::max<std::size_t>(workers, 1), keys.size() / kRowsPerSortedPart);
  if (parts < 2) {
    std::sort(keys.begin(), keys.end(), less);
    return;
  }
  std::vector<std::size_t> bounds;
  for (std::size_t part = 0; part <= parts; ++part) {
    bounds.push_back(keys.size() * part / parts);
  }
  const auto at = [&keys](std::size_t i) { return keys.begin() + static_cast<std::ptrdiff_t>(i); };
  tasks::TaskGroup group;
  for (std::size_t part = 0; part < parts; ++part) {
    group.submit([&, part] { std::sort(at(bounds[part]), at(bounds[part + 1]), less); });
  }
  group.wait();
  for (std::size_t width = 1; width < parts; width *= 2) {
    for (std::size_t part = 0; part + width < parts; part += 2 * width) {
      const std::size_t end = std::min(part + 2 * width, parts);
      group.submit([&, part, width, end] {
        std::inplace_merge(at(bounds[part]), at(bounds[part + width]), at(bounds[end]), less);
      });
    }
    group.wait();
  }
}

}  // namespace

TableBuilder::TableBuilder(std::span<const DescriptorPtr* const> columns, MetricKind kind)
    : kind_(kind), rows_(std::make_shared<TableRows>()) {
  descriptors_.reserve(columns.size());
  std::unordered_set<std::string_view> names;
  for (const DescriptorPtr* column : columns) {
    const DescriptorPtr& descriptor = descriptors_.emplace_back(*column);
    // A name twice would make one family of two columns, with duplicates in it.
    columnsUsable_ = columnsUsable_ && !descriptor->constructionError() &&
                     names.insert(descriptor->fqName()).second;
  }
  if (const auto plain = plainKind(kind)) {
    valueKind_ = plain->valueKind;
    type_ = plain->type;
  } else {
    columnsUsable_ = false;
  }
  rows_->columns.resize(descriptors_.size());
  staged_.resize(kStagedRows * descriptors_.size());
}

void TableBuilder::flushRows() {
  const std::size_t width = descriptors_.size();
  for (std::size_t column = 0; column < width; ++column) {
    rows_->columns[column].append(staged_.data() + column, width, stagedRows_);
  }
  stagedRows_ = 0;
}

bool TableBuilder::labelNamesMatch(const LabelSet& labels) const {
  if (labels.size() != labelNames_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < labelNames_.size(); ++i) {
    if (labels[i].name != labelNames_[i]) {
      return false;
    }
  }
  return true;
}

bool TableBuilder::add(MetricKind kind, std::span<const double> values, const LabelSet& labels) {
  if (!columnsUsable_ || kind != kind_ || values.size() != descriptors_.size()) {
    return false;
  }
  if (!labelNamesFixed_) {
    // Valid names in strictly ascending order: sorted already, none repeated.
    const LabelPair* previous = nullptr;
    for (const LabelPair& pair : labels) {
      if (!isValidLabelName(pair.name) || (previous && !(previous->name < pair.name))) {
        return false;
      }
      previous = &pair;
    }
    for (const LabelPair& pair : labels) {
      labelNames_.push_back(pair.name);
    }
    labelNamesFixed_ = true;
  } else if (!labelNamesMatch(labels)) {
    return false;
  }
  for (const LabelPair& pair : labels) {
    if (!isValidUtf8(pair.value)) {
      return false;
    }
  }
  // The sort key is taken now, while the labels are at hand.
  RowKey& key =
      keys_.emplace_back(RowKey{{0, 0}, static_cast<std::uint32_t>(rows_->labels.size())});
  if (!labels.empty()) {
    key.prefix[0] = bigEndian(labels[0].value, 0);
    key.prefix[1] = bigEndian(labels[0].value, 8);
  }
  rows_->labels.push_back(labels);
  std::copy(values.begin(), values.end(), staged_.begin() + stagedRows_ * values.size());
  if (++stagedRows_ == kStagedRows) {
    flushRows();
  }
  return true;
}

void TableBuilder::copyRow(std::size_t row, std::vector<double>& values) const {
  values.clear();
  for (const ColumnValues& column : rows_->columns) {
    values.push_back(column[row]);
  }
}

bool TableBuilder::sortRows() {
  const std::vector<LabelSet>& labels = rows_->labels;
  std::vector<RowKey> keys = std::move(keys_);
  // Every row has the same label names, so label values decide, position by position.
  const auto compare = [&labels](const RowKey& a, const RowKey& b) {
    for (int i = 0; i < 2; ++i) {
      if (a.prefix[i] != b.prefix[i]) {
        return a.prefix[i] < b.prefix[i] ? -1 : 1;
      }
    }
    const LabelSet& x = labels[a.row];
    const LabelSet& y = labels[b.row];
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (const int c = x[i].value.compare(y[i].value); c != 0) {
        return c;
      }
    }
    return 0;
  };
  const auto less = [&compare](const RowKey& a, const RowKey& b) { return compare(a, b) < 0; };
  if (!std::is_sorted(keys.begin(), keys.end(), less)) {
    sortInParts(keys, less);
  }
  std::vector<std::uint32_t>& order = rows_->order;
  order.clear();
  order.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && compare(keys[k - 1], keys[k]) == 0) {
      return false;
    }
    order.push_back(keys[k].row);
  }
  return true;
}

std::vector<TableFamily> TableBuilder::families() && {
  std::vector<TableFamily> families;
  if (rows_->rowCount() == 0) {
    return families;
  }
  families.reserve(descriptors_.size());
  const std::shared_ptr<const TableRows> rows = std::move(rows_);
  for (std::size_t column = 0; column < descriptors_.size(); ++column) {
    TableFamily& family = families.emplace_back();
    family.name = descriptors_[column]->fqName();
    family.help = descriptors_[column]->help();
    family.type = type_;
    family.valueKind = valueKind_;
    family.rows = rows;
    family.column = column;
  }
  return families;
}

}  // namespace mailtally::metrics
