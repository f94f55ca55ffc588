#pragma once

// One YAML document read into a small tree, through the YAML library's event parser rather than
// its own node loader: that loader skips stray text after a document, loops forever on some of
// it, and expands aliases without a bound. Here a second document or stray text is an error, an
// alias is a copy, and the tree has a bounded number of values however aliases nest.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace mailtally::webconfig {

inline constexpr std::size_t kMaxYamlValues = 100000;

struct YamlEntry;

struct YamlValue {
  enum class Kind { null, scalar, sequence, mapping };
  Kind kind = Kind::null;
  std::string text;    // a scalar's
  bool plain = false;  // a scalar written without quotes or tag, as booleans are
  std::vector<YamlValue> items;
  std::vector<YamlEntry> entries;  // a mapping's, in the document's order
  int line = 0;                    // where it starts, from 1; 0 for the empty document
  int column = 0;
};

struct YamlEntry {
  YamlValue key;
  YamlValue value;
};

// An empty text is one null value. Errors read "line L, column C: problem".
Result<YamlValue> readYamlDocument(std::string_view text);

}  // namespace mailtally::webconfig
