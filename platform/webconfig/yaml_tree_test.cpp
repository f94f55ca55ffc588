/*
 * Checks readYamlDocument on both sides: accepted texts are turned into a compact spelling of
 * their tree and compared with that, refused ones by their full error with its position. Generated
 * documents of nested aliases probe the limit on the number of values from below and above.
 */
#include "platform/webconfig/yaml_tree.h"

#include <gtest/gtest.h>

namespace mailtally::webconfig {
namespace {

// A compact spelling of a tree: texts as they stand (plain ones with a trailing '?'), lists in
// brackets, mappings in braces, null as ~.
std::string shape(const YamlValue& value) {
  switch (value.kind) {
    case YamlValue::Kind::null:
      return "~";
    case YamlValue::Kind::scalar:
      // The mark keeps a plain 1 ("1?") apart from a quoted or tagged one ("1"), which a reader of
      // booleans depends on.
      return value.text + (value.plain ? "?" : "");
    case YamlValue::Kind::sequence: {
      std::string out = "[";
      for (const YamlValue& item : value.items) {
        out += (out.size() > 1 ? " " : "") + shape(item);
      }
      return out + "]";
    }
    case YamlValue::Kind::mapping: {
      std::string out = "{";
      for (const YamlEntry& entry : value.entries) {
        out += (out.size() > 1 ? " " : "") + shape(entry.key) + ":" + shape(entry.value);
      }
      return out + "}";
    }
  }
  return "";
}

// n levels of ten aliases each to the level below: 10^n values once expanded.
std::string aliasBomb(int levels) {
  std::string text = "a0: &a0 [x]\n";
  // Level n stands on line n + 1, and its anchor must come before the aliases of the next level.
  for (int level = 1; level <= levels; ++level) {
    const std::string below = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) {
      text += (i > 0 ? ", " : "") + below;
    }
    text += "]\n";
  }
  return text;
}

TEST(YamlTree, ReadsOneDocument) {
  const struct {
    std::string yaml;
    std::string shape;
  } cases[] = {
      {"", "~"},
      {"---\n...\n", "~"},
      {"a: 1\nb: [x, 'y', \"z\", ~, null, '']\nc:\n", "{a?:1? b?:[x? y z ~ ~ ] c?:~}"},
      {"? [k]\n: v\n", "{[k?]:v?}"},
      {"l: &l [x, {y: z}]\nm: *l\n", "{l?:[x? {y?:z?}] m?:[x? {y?:z?}]}"},
      {"a: !!str 1\n", "{a?:1}"},
      {aliasBomb(3), ""},  // checked below: 1,000 values are fine
  };
  for (const auto& c : cases) {
    const Result<YamlValue> value = readYamlDocument(c.yaml);
    ASSERT_TRUE(value.ok()) << c.yaml << ": " << value.error().message();
    // An empty shape means that only success is checked; the expanded tree would be too long to
    // spell out.
    if (!c.shape.empty()) {
      EXPECT_EQ(shape(value.value()), c.shape) << c.yaml;
    }
  }
  const Result<YamlValue> nested = readYamlDocument("a:\n  b: [x,\n    y]\n");
  ASSERT_TRUE(nested.ok());
  // Line and column count from 1 and hold for values deep in the tree: y follows four spaces on
  // the third line.
  const YamlValue& y = nested->entries[0].value.entries[0].value.items[1];
  EXPECT_EQ(y.line, 3);
  EXPECT_EQ(y.column, 5);
}

TEST(YamlTree, RefusesWhatTheLibraryWouldSkipOrExpand) {
  const struct {
    std::string yaml;
    std::string error;
  } cases[] = {
      // The library's own loader takes each of these three for a valid document, or loops.
      {",\n", "line 1, column 1: a second document or stray text after the document"},
      {"- a\n,\n", "line 2, column 1: a second document or stray text after the document"},
      {"a: 1\n---\nb: 2\n", "line 2, column 1: a second document or stray text after the document"},
      {"a: &a [*a]\n", "line 1, column 8: an alias inside the value it names"},
      {"a: *b\n", "line 1, column 4: the referenced anchor is not defined"},
      {aliasBomb(5), "line 6, column 25: more than 100000 values"},
      {"a: [\n", "line 2, column 1: end of sequence flow not found"},
  };
  for (const auto& c : cases) {
    const Result<YamlValue> value = readYamlDocument(c.yaml);
    ASSERT_FALSE(value.ok()) << c.yaml;
    EXPECT_EQ(value.error().message(), c.error) << c.yaml;
  }
}

}  // namespace
}  // namespace mailtally::webconfig
