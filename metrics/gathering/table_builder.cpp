#include "metrics/gathering/table_builder.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "metrics/gathering/family_rules.h"
#include "metrics/gathering/tuning.h"

namespace mailtally::metrics {
namespace {

// Makes room for `more` elements, growing as push_back would.
template <typename T>
void growFor(std::vector<T>& vector, std::size_t more) {
  if (vector.capacity() - vector.size() < more) {
    vector.reserve(std::max(vector.size() + more, vector.capacity() * 2));
  }
}

}  // namespace

// The keys and the merge buffer of each table a scrape holds at once: one per scope.
struct TableBuilder::KeptKeys {
  using Item = std::vector<RowKey>;
  static constexpr std::size_t kCapacity = 8;
};

TableBuilder::TableBuilder(std::span<const DescriptorPtr* const> columns, MetricKind kind,
                           MemoryReuse* reuse)
    : kind_(kind),
      rows_(std::make_shared<TableRows>(columns.size(), reuse)),
      keptKeys_(freeListIn<KeptKeys>(reuse)) {
  keys_ = takeEmptyVector(keptKeys_);
  descriptors_.reserve(columns.size());
  std::unordered_set<std::string_view> names;
  for (const DescriptorPtr* column : columns) {
    const DescriptorPtr& descriptor = descriptors_.emplace_back(*column);
    // A name twice would make one family of two columns, with duplicates in it.
    columnsUsable_ = columnsUsable_ && !descriptor->constructionError() &&
                     names.insert(descriptor->fqName()).second;
  }
  if (const auto plain = plainKindOf(kind)) {
    valueKind_ = plain->valueKind;
    type_ = plain->type;
  } else {
    columnsUsable_ = false;
  }
  staged_.resize(tuning::kStagedRows * descriptors_.size());
}

TableBuilder::~TableBuilder() {
  keepVector(keptKeys_, keys_);
  keepVector(keptKeys_, mergeBuffer_);
}

void TableBuilder::flushRows() {
  const std::size_t width = descriptors_.size();
  // Room first: a failed allocation then leaves every column as it was.
  for (ColumnValues& column : rows_->columns) {
    column.reserveMore(stagedRows_);
  }
  for (std::size_t column = 0; column < width; ++column) {
    rows_->columns[column].append(staged_.data() + column, width, stagedRows_);
  }
  stagedRows_ = 0;
}

bool TableBuilder::labelNamesMatch(const LabelSet& labels) const {
  const std::vector<std::string>& names = rows_->labelNames;
  if (labels.size() != names.size()) {
    return false;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (labels[i].name != names[i]) {
      return false;
    }
  }
  return true;
}

template <typename Names>
bool TableBuilder::fixLabelNames(const Names& names) {
  if (!labelNamesPassInOrder(names)) {
    return false;
  }
  for (const std::string_view name : names) {
    rows_->labelNames.emplace_back(name);
  }
  labelNamesFixed_ = true;
  return true;
}

void TableBuilder::addKey(std::string_view firstLabelValue, std::size_t row) {
  // The sort key is taken now, while the labels are at hand.
  keys_.push_back(RowKey{valuePrefix(firstLabelValue), static_cast<std::uint32_t>(row)});
}

bool TableBuilder::add(MetricKind kind, std::span<const double> values, const LabelSet& labels) {
  if (!columnsUsable_ || kind != kind_ || values.size() != descriptors_.size()) {
    return false;
  }
  if (!labelNamesFixed_) {
    std::vector<std::string_view> names;
    for (const LabelPair& pair : labels) {
      names.push_back(pair.name);
    }
    if (!fixLabelNames(names)) {
      return false;
    }
  } else if (!labelNamesMatch(labels)) {
    return false;
  }
  for (const LabelPair& pair : labels) {
    if (!labelValuePasses(pair.value)) {
      return false;
    }
  }
  // Everything that may fail to allocate comes before the row is counted, and its key last.
  growFor(rows_->labelValues, labels.size());
  growFor(keys_, 1);
  std::vector<std::string_view>& labelValues = rows_->labelValues;
  const std::size_t valuesBefore = labelValues.size();
  try {
    for (const LabelPair& pair : labels) {
      labelValues.push_back(rows_->text.copy(pair.value));
    }
  } catch (...) {
    labelValues.resize(valuesBefore);  // no half row
    throw;
  }
  std::copy(values.begin(), values.end(), staged_.begin() + stagedRows_ * values.size());
  ++stagedRows_;
  addKey(labels.empty() ? std::string_view() : std::string_view(labels[0].value), rows_->rows++);
  if (stagedRows_ == tuning::kStagedRows) {
    flushRows();
  }
  return true;
}

std::size_t TableBuilder::addRows(MetricKind kind, RowBlock& block) {
  const std::size_t width = descriptors_.size();
  if (!columnsUsable_ || kind != kind_ || block.rows > block.rowCapacity ||
      block.values.size() != block.rowCapacity * width) {
    return 0;
  }
  if (!labelNamesFixed_) {
    if (!fixLabelNames(block.labelNames)) {
      return 0;
    }
  } else if (block.labelNames != rows_->labelNames) {
    return 0;
  }
  const std::size_t labelCount = block.labelNames.size();
  std::size_t taken = 0;
  while (taken < block.rows) {
    const RowLabels labels = block.labelsOf(taken);
    if (!std::all_of(labels.values().begin(), labels.values().end(), labelValuePasses)) {
      break;
    }
    ++taken;
  }
  if (taken == 0) {
    return 0;
  }
  // Rows added one by one before these go first, as a run of their own.
  flushRows();
  closeRun();
  // Room for everything first, then the text: past that point nothing allocates, so a failure
  // leaves the table as it was, and the rows are in before their keys.
  growFor(rows_->labelValues, taken * labelCount);
  growFor(keys_, taken);
  runStarts_.reserve(runStarts_.size() + 1);
  for (ColumnValues& column : rows_->columns) {
    column.reserveMore(taken);
  }
  rows_->text.absorb(std::move(block.text));
  rows_->labelValues.insert(
      rows_->labelValues.end(), block.labelValues.begin(),
      block.labelValues.begin() + static_cast<std::ptrdiff_t>(taken * labelCount));
  for (std::size_t column = 0; column < width; ++column) {
    rows_->columns[column].append(block.column(column).data(), 1, taken);
  }
  const std::size_t first = rows_->rows;
  rows_->rows += taken;
  const auto firstLabel = [&](std::size_t row) {
    return labelCount == 0 ? std::string_view() : block.labelValues[row * labelCount];
  };
  if (taken == block.rows && block.order.size() == block.rows &&
      std::all_of(block.order.begin(), block.order.end(),
                  [&](std::uint32_t row) { return row < block.rows; })) {
    for (const std::uint32_t row : block.order) {
      addKey(firstLabel(row), first + row);
    }
  } else {
    for (std::size_t row = 0; row < taken; ++row) {
      addKey(firstLabel(row), first + row);
    }
  }
  // The order the block came with is checked here: a run that is not sorted is sorted.
  closeRun();
  return taken;
}

int TableBuilder::compare(const RowKey& a, const RowKey& b) const {
  if (a.prefix != b.prefix) {
    return a.prefix < b.prefix ? -1 : 1;
  }
  const std::size_t width = rows_->labelNames.size();
  return compareLabelValues(rows_->labelValues.data() + a.row * width,
                            rows_->labelValues.data() + b.row * width, width);
}

void TableBuilder::closeRun() {
  if (sortedEnd_ == keys_.size()) {
    return;
  }
  const auto less = [this](const RowKey& a, const RowKey& b) { return compare(a, b) < 0; };
  const auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(sortedEnd_);
  if (!std::is_sorted(begin, keys_.end(), less)) {
    std::sort(begin, keys_.end(), less);
  }
  // Runs lie end to end, each from its start to the next one's, the last up to sortedEnd_. After
  // runs of 8 and 3 keys, a new one of 4 merges with the 3 into 7, which is shorter than 8, so
  // merging stops there.
  runStarts_.push_back(sortedEnd_);
  sortedEnd_ = keys_.size();
  // Runs of falling lengths: each key is merged about log(runs) times in all.
  while (runStarts_.size() >= 2 &&
         sortedEnd_ - runStarts_.back() >= runStarts_.back() - runStarts_[runStarts_.size() - 2]) {
    mergeLastTwoRuns();
  }
}

void TableBuilder::mergeLastTwoRuns() {
  const std::size_t middle = runStarts_.back();
  const std::size_t start = runStarts_[runStarts_.size() - 2];
  // Rows that came in order need no merge.
  if (compare(keys_[middle - 1], keys_[middle]) <= 0) {
    runStarts_.pop_back();
    return;
  }
  // The first run moves aside, before the runs change: a failed allocation leaves them as they
  // were. The merge then fills its place from the front and never writes past the second run's
  // next key. Ties take the first run's key, as a stable merge does.
  if (mergeBuffer_.capacity() == 0) {
    mergeBuffer_ = takeEmptyVector(keptKeys_);
  }
  mergeBuffer_.assign(keys_.begin() + static_cast<std::ptrdiff_t>(start),
                      keys_.begin() + static_cast<std::ptrdiff_t>(middle));
  runStarts_.pop_back();
  auto first = mergeBuffer_.cbegin();
  auto second = keys_.cbegin() + static_cast<std::ptrdiff_t>(middle);
  auto out = keys_.begin() + static_cast<std::ptrdiff_t>(start);
  while (first != mergeBuffer_.cend() && second != keys_.cend()) {
    *out++ = compare(*second, *first) < 0 ? *second++ : *first++;
  }
  std::copy(first, mergeBuffer_.cend(), out);
}

void TableBuilder::copyRow(std::size_t row, std::vector<double>& values) const {
  values.clear();
  for (const ColumnValues& column : rows_->columns) {
    values.push_back(column[row]);
  }
}

bool TableBuilder::sortRows() {
  closeRun();
  while (runStarts_.size() >= 2) {
    mergeLastTwoRuns();
  }
  runStarts_.clear();
  sortedEnd_ = 0;
  std::vector<std::uint32_t>& order = rows_->order;
  order.clear();
  order.reserve(keys_.size());
  bool distinct = true;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (k > 0 && compare(keys_[k - 1], keys_[k]) == 0) {
      distinct = false;
      break;
    }
    order.push_back(keys_[k].row);
  }
  keepVector(keptKeys_, keys_);
  keepVector(keptKeys_, mergeBuffer_);
  return distinct;
}

std::vector<TableFamily> TableBuilder::families() && {
  std::vector<TableFamily> families;
  if (rows_->rowCount() == 0) {
    return families;
  }
  families.reserve(descriptors_.size());
  // The rows leave the builder here, so it must not be used afterwards. Each family holds a
  // reference to the same rows and finds its values by column number.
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
