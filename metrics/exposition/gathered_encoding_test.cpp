#include "metrics/exposition/gathered_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/exposition/testdata/encoded.h"
#include "metrics/exposition/testdata/families.h"
#include "platform/base/later_checking_writer_for_tests.h"

namespace mailtally::metrics {
namespace {

// One sample without labels: "a" with 1 gives a HELP line, a TYPE line and "a 1" in the text
// format.
MetricFamily gauge(std::string name, double value) {
  MetricFamily family;
  family.name = std::move(name);
  family.help = "h";
  family.type = MetricType::GAUGE;
  Metric& metric = family.metric.emplace_back();
  metric.valueKind = ValueKind::gauge;
  metric.value = value;
  return family;
}

// Takes `writes` writes, then fails every one.
class FailingWriter final : public ByteWriter {
 public:
  explicit FailingWriter(int writes) : writesLeft_(writes) {}
  Status write(std::string_view bytes) override {
    // The count goes on falling below zero, so no write succeeds after the first refusal.
    if (writesLeft_-- <= 0) {
      return Error("connection reset");
    }
    text.append(bytes);
    return {};
  }
  std::string text;

 private:
  int writesLeft_;
};

// Moves each record into the vector; an initializer list would have to copy them.
template <typename... Families>
std::vector<GatheredFamily> families(Families... records) {
  std::vector<GatheredFamily> gathered;
  (gathered.emplace_back(std::move(records)), ...);
  return gathered;
}

// Formats each piece in turn, on the thread that writes.
tasks::TaskPool inlineExecutor(0);

constexpr ExpositionFormat allFormats[] = {ExpositionFormat::text, ExpositionFormat::protoDelimited,
                                           ExpositionFormat::protoText,
                                           ExpositionFormat::protoCompactText};

// Every piece once, in order, whatever the window and whether sends take several pieces at once;
// no buffer is reused while its bytes may still be going out, within a response or from the
// responses before, which keep their buffers in one MemoryReuse.
TEST(EncodeGathered, WritesEveryFamilyOnceInOrder) {
  tasks::TaskPool pool(3);
  MemoryReuse reuse;
  std::string expected;
  for (int f = 0; f < 20; ++f) {
    expected += "# HELP f" + std::to_string(f) + " h\n# TYPE f" + std::to_string(f) + " gauge\nf" +
                std::to_string(f) + " " + std::to_string(f) + "\n";
  }
  for (tasks::TaskPool* runner : {&inlineExecutor, &pool}) {
    for (const std::size_t ahead : {2u, 3u, 5u, 40u}) {
      std::vector<GatheredFamily> gathered;
      for (int f = 0; f < 20; ++f) {
        gathered.emplace_back(gauge("f" + std::to_string(f), f));
      }
      LaterCheckingWriter body;
      ASSERT_TRUE(
          encodeGathered(gathered, body, ExpositionFormat::text, *runner, {ahead, &reuse}).ok());
      EXPECT_EQ(body.text, expected) << ahead;
    }
  }
  EXPECT_GT(reuse.size(), 0u);
}

// Also with buffers that responses in other formats used before.
TEST(EncodeGathered, StopsAtTheFirstFailedWrite) {
  tasks::TaskPool pool(2);
  MemoryReuse reuse;
  for (const ExpositionFormat format : allFormats) {
    std::vector<MetricFamily> first;
    first.push_back(gauge("a", 1));
    const std::string expected = fixtures::encodeRecords(format, std::move(first)).text;
    for (tasks::TaskPool* runner : {&inlineExecutor, &pool}) {
      auto gathered = families(gauge("a", 1), gauge("b", 2), gauge("c", 3), gauge("d", 4));
      FailingWriter body(1);
      const Status status = encodeGathered(gathered, body, format, *runner, {2, &reuse});
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), "connection reset");
      EXPECT_EQ(body.text, expected) << expositionFormatString(format);
    }
  }
}

// A content error of the text format: what was formatted of the family goes out, and nothing
// after it, as the family encoder does.
TEST(EncodeGathered, WritesWhatWasFormattedOfAFaultyFamilyThenStops) {
  const auto faulty = [] {
    MetricFamily family = gauge("b", 2);
    family.metric[0].valueKind = ValueKind::counter;
    return family;
  };
  auto gathered = families(gauge("a", 1), faulty(), gauge("c", 3));
  StringWriter body;
  const Status status = encodeGathered(gathered, body, ExpositionFormat::text, inlineExecutor, {2});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "expected gauge in metric b counter:<value:2 > ");
  EXPECT_EQ(body.text, "# HELP a h\n# TYPE a gauge\na 1\n# HELP b h\n# TYPE b gauge\n");

  // The content error is the answer also when writing what was formatted of it fails.
  auto alone = families(faulty());
  FailingWriter refusing(0);
  const Status refused =
      encodeGathered(alone, refusing, ExpositionFormat::text, inlineExecutor, {2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "expected gauge in metric b counter:<value:2 > ");
}

}  // namespace
}  // namespace mailtally::metrics
