#pragma once

// For tests of writers that hand bytes on with writeLater: holds the contract to account. The
// bytes of the previous call must be unchanged when the next call comes, as a socket still
// sending them would read them; a buffer reused too early fails the test. The writer must be
// settled before it goes.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/writer.h"

namespace mailtally {

class LaterCheckingWriter final : public ByteWriter {
 public:
  Status write(std::string_view bytes) override {
    checkPrevious();
    text.append(bytes);
    return {};
  }
  Status writeLater(std::string_view bytes) override {
    checkPrevious();
    text.append(bytes);
    later_.push_back(bytes);
    copy_.emplace_back(bytes);
    return {};
  }
  Status writeLater(std::span<const std::string_view> pieces) override {
    checkPrevious();
    for (const std::string_view piece : pieces) {
      text.append(piece);
      later_.push_back(piece);
      copy_.emplace_back(piece);
    }
    return {};
  }
  Status settle() override {
    checkPrevious();
    return {};
  }
  ~LaterCheckingWriter() override { EXPECT_TRUE(later_.empty()) << "never settled"; }

  std::string text;

 private:
  void checkPrevious() {
    for (std::size_t i = 0; i < later_.size(); ++i) {
      EXPECT_TRUE(later_[i] == copy_[i]) << "bytes changed while still going out";
    }
    later_.clear();
    copy_.clear();
  }
  std::vector<std::string_view> later_;
  std::vector<std::string> copy_;
};

}  // namespace mailtally
