#include "app/InstanceLock.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tilora::app {
namespace {

// A second lock on the same file is refused while the first is held (also in
// one process: each open is its own lock), and taken once the first is gone;
// the lock file stays. A folder that is not there gives no lock at all.
TEST(InstanceLockTest, OneHolderPerFileUntilItGoes) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tilora-lock-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "Vremena.dat.lock").string();
  {
    std::optional<InstanceLock> first(std::in_place, path);
    EXPECT_EQ(first->Get(), InstanceLock::State::Held);
    EXPECT_EQ(InstanceLock(path).Get(), InstanceLock::State::HeldByOther);
    first.reset();
    EXPECT_EQ(InstanceLock(path).Get(), InstanceLock::State::Held);
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  const InstanceLock nowhere((folder / "missing" / "Vremena.dat.lock").string());
  EXPECT_EQ(nowhere.Get(), InstanceLock::State::Unavailable);
  EXPECT_NE(nowhere.Failure().find("missing/Vremena.dat.lock: нет такого файла или папки (No such file or directory)"),
            std::string::npos)
      << nowhere.Failure();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tilora::app
