/*
 * Runs one FileWatch through a chain of changes to real files in a temporary folder. The steps
 * share the folder and the watch, so their order matters: each starts from the files the one
 * before it left. After each step the watch has to report a change once and then be quiet.
 */
#include "platform/webconfig/file_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/base/temporary_folder_for_tests.h"

namespace mailtally::webconfig {
namespace {

// Puts the modification time where the case wants it.
void setTimes(const std::string& file, const timespec& modified) {
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {modified, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(FileWatch, SeesEveryKindOfChange) {
  const TemporaryFolder folder;
  const auto path = [&folder](const char* name) { return folder.path(name); };
  const auto write = [](const std::string& file, const std::string& contents) {
    std::ofstream(file, std::ios::trunc) << contents;
  };
  const std::string config = path("web.yml");
  const std::string cert = path("cert.pem");
  write(config, "a");
  write(cert, "cert one");
  // later.pem does not exist yet, so its first look is an absent file, which a later step makes
  // appear.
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
         // The seconds stay at 1000 from the step before; only 1 ns becomes 2 ns.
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
         // Uses up the change made by the new link, so that the check after the step sees only the
         // turn from a.yml to b.yml.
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
