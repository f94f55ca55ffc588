#pragma once

// For tests of writers that hand bytes on with writeLater: holds the contract to account. The
// bytes of the previous call must be unchanged when the next call comes, as a socket still
// sending them would read them; a buffer reused too early fails the test. The writer must be
// settled before it goes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
    later_ = bytes;
    copy_.assign(bytes);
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
    EXPECT_TRUE(later_ == copy_) << "bytes changed while still going out";
    later_ = {};
    copy_.clear();
  }
  std::string_view later_;
  std::string copy_;
};

}  // namespace mailtally
