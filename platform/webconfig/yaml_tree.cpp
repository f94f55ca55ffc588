#include "platform/webconfig/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <sstream>

#include "platform/base/text.h"

namespace mailtally::webconfig {

namespace {

// Stops the parse from inside an event.
struct Stop {
  YAML::Mark mark;
  std::string problem;
};

class TreeBuilder final : public YAML::EventHandler {
 public:
  YamlValue& root() { return root_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++documents_ > 1) {
      throw Stop{mark, "a second document or stray text after the document"};
    }
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    count(1, mark);
    finish(add(mark), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) {
      throw Stop{mark, "an alias inside the value it names"};
    }
    count(found->second.second, mark);
    add(mark) = found->second.first;
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    count(1, mark);
    YamlValue& value = add(mark);
    value.kind = YamlValue::Kind::scalar;
    value.text = text;
    value.plain = tag == "?";
    finish(value, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, YamlValue::Kind::sequence, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, YamlValue::Kind::mapping, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    YamlValue* value;
    YAML::anchor_t anchor;
    std::size_t firstCount;  // values counted before this one
    bool keyGiven = false;   // a mapping's: the next value is the last key's
  };

  void count(std::size_t values, const YAML::Mark& mark) {
    if (values > kMaxYamlValues - values_) {
      throw Stop{mark, "more than " + std::to_string(kMaxYamlValues) + " values"};
    }
    values_ += values;
  }

  // The new value's place: the root, the next item of a list, or a mapping's next key or value.
  YamlValue& add(const YAML::Mark& mark) {
    YamlValue* value = &root_;
    if (!open_.empty()) {
      Open& parent = open_.back();
      if (parent.value->kind == YamlValue::Kind::sequence) {
        value = &parent.value->items.emplace_back();
      } else if (!parent.keyGiven) {
        value = &parent.value->entries.emplace_back().key;
        parent.keyGiven = true;
      } else {
        value = &parent.value->entries.back().value;
        parent.keyGiven = false;
      }
    }
    value->line = mark.line + 1;
    value->column = mark.column + 1;
    return *value;
  }

  void open(const YAML::Mark& mark, YamlValue::Kind kind, YAML::anchor_t anchor) {
    const std::size_t before = values_;
    count(1, mark);
    YamlValue& value = add(mark);
    value.kind = kind;
    open_.push_back(Open{&value, anchor, before});
  }

  void close() {
    const Open done = open_.back();
    open_.pop_back();
    if (done.anchor != YAML::NullAnchor) {
      anchors_[done.anchor] = {*done.value, values_ - done.firstCount};
    }
  }

  void finish(const YamlValue& value, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = {value, 1};
    }
  }

  YamlValue root_;
  std::vector<Open> open_;
  // Each anchored value with the number of values it holds, itself included.
  std::map<YAML::anchor_t, std::pair<YamlValue, std::size_t>> anchors_;
  std::size_t values_ = 0;
  int documents_ = 0;
};

std::string at(const YAML::Mark& mark) {
  if (mark.is_null()) {
    return std::string();
  }
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) +
         ": ";
}

// The library's messages may quote the bytes it stumbled on; a control character there would
// break the one log line an error becomes.
std::string printable(const std::string& message) {
  std::string quoted = quote(message);
  return quoted.size() == message.size() + 2 ? message : quoted;
}

}  // namespace

Result<YamlValue> readYamlDocument(std::string_view text) {
  try {
    std::istringstream input{std::string(text)};
    YAML::Parser parser(input);
    TreeBuilder builder;
    // The parser hands one document per call; the builder refuses a second, which is also how
    // stray text that the parser cannot place shows.
    while (parser.HandleNextDocument(builder)) {
    }
    return std::move(builder.root());
  } catch (const Stop& stop) {
    return Error(at(stop.mark) + stop.problem);
  } catch (const YAML::Exception& error) {
    return Error(at(error.mark) + printable(error.msg));
  } catch (const std::exception& error) {
    return Error(printable(error.what()));
  }
}

}  // namespace mailtally::webconfig
