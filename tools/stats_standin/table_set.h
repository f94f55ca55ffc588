#pragma once

// The replies that the stand-in serves, by scope: files of a tables directory, read at each
// request so that they can be edited while it runs, and generated tables held in memory.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tools/stats_standin/options.h"

namespace mailtally::standin {

class TableSet {
 public:
  // Generates the tables once; `nowSeconds` anchors their timestamps.
  TableSet(const StandinOptions& options, long long nowSeconds);

  // The reply to "EXPORT" of the scope, or null for a scope that is not served. Safe to call
  // from many threads at once.
  std::shared_ptr<const std::string> lookup(std::string_view scope) const;

 private:
  std::shared_ptr<const std::string> readTableFile(std::string_view scope) const;

  std::string tablesDir_;
  Misbehaving misbehaving_;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> generated_;
};

// Whether a scope may name a file in the tables directory: letters, digits, ".", "_" and "-",
// not empty and not starting with ".", so that it cannot leave the directory.
bool isSafeTableName(std::string_view scope);

}  // namespace mailtally::standin
