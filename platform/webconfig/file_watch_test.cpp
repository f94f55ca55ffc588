#include "platform/webconfig/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace mailtally::webconfig {
namespace {

class FileWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mailtally-filewatch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const char* name) const { return (folder_ / name).string(); }
  static void write(const std::string& file, const std::string& contents) {
    std::ofstream(file, std::ios::trunc) << contents;
  }
  // Puts the modification time back where it was, so that only what the case changes differs.
  static void setTimes(const std::string& file, const timespec& modified) {
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  std::filesystem::path folder_;
};

TEST_F(FileWatchTest, SeesEveryKindOfChange) {
  const std::string config = path("web.yml");
  const std::string cert = path("cert.pem");
  write(config, "a");
  write(cert, "cert one");
  FileWatch watch({config, cert, path("later.pem")});
  EXPECT_FALSE(watch.changed());

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"rewritten in place, same size", [&] { write(cert, "cert two"); }},
      {"only the time",
       [&] {
         setTimes(cert, timespec{1000, 1});
       }},
      {"only the nanoseconds",
       [&] {
         setTimes(cert, timespec{1000, 2});
       }},
      {"replaced by a rename",
       [&] {
         write(path("new.pem"), "cert two");
         std::filesystem::rename(path("new.pem"), cert);
       }},
      {"a missing file appears", [&] { write(path("later.pem"), ""); }},
      {"a file goes away", [&] { std::filesystem::remove(config); }},
      {"a symbolic link turned to another target",
       [&] {
         write(path("a.yml"), "x");
         write(path("b.yml"), "y");
         std::filesystem::create_symlink(path("a.yml"), config);
         ASSERT_TRUE(watch.changed());
         std::filesystem::remove(config);
         std::filesystem::create_symlink(path("b.yml"), config);
       }},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_TRUE(watch.changed()) << step.what;
    EXPECT_FALSE(watch.changed()) << step.what << ": a change counts once";
  }
}

}  // namespace
}  // namespace mailtally::webconfig
