/*
 * Checks that a tree of files is closed to group and others, and that a private folder is either
 * created or refused when something else is in its place. Each test works under its own temporary
 * directory, sets up files with known modes, calls the function and reads the modes back from
 * disk.
 */
#include "shell/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, and root_ is taken from
    // that string afterwards.
    std::string pattern = (fs::temp_directory_path() / "pellaro-private-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  // The mode is set by chmod after writing, because the mode a new file gets depends on the umask.
  void write(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
  }
  fs::path root_;
};

// What an older version left readable by everyone (documents, the search index, the web
// views' storage) is closed to group and others; links and what they point to are left alone.
TEST_F(PrivateFiles, OlderModesAreClosedAndLinksLeftAlone) {
  const fs::path data = root_ / "share" / "app";
  write(data / "references" / "doc.md", 0644);
  write(data / "references" / ".grepai" / "index.gob", 0664);
  write(data / "webview" / "localstorage" / "app.localstorage", 0644);
  write(data / "tool.sh", 0775);
  write(data / "read-only.txt", 0444);
  write(root_ / "outside.txt", 0644);
  fs::create_directories(root_ / "outside-dir");
  ::chmod((root_ / "outside-dir").c_str(), 0755);
  fs::create_symlink(root_ / "outside.txt", data / "references" / "link.txt");
  fs::create_directory_symlink(root_ / "outside-dir", data / "linked-dir");
  // Opened up explicitly, because a strict umask could already have made these folders private and
  // the test would then prove nothing.
  for (const auto& dir : {data, data / "references", data / "references" / ".grepai", data / "webview"})
    ::chmod(dir.c_str(), 0755);

  EXPECT_EQ(shell::make_tree_private(data), 0);
  // Group and other bits go, and the owner gets read and write: 0664 becomes 0600, 0775 becomes
  // 0700, and 0444 gains write as 0600. The two outside entries keep their modes though links in
  // the tree lead to them.
  const std::pair<fs::path, mode_t> expected[] = {
      {data, 0700},
      {data / "references", 0700},
      {data / "references" / ".grepai", 0700},
      {data / "webview" / "localstorage", 0700},
      {data / "references" / "doc.md", 0600},
      {data / "references" / ".grepai" / "index.gob", 0600},
      {data / "webview" / "localstorage" / "app.localstorage", 0600},
      {data / "tool.sh", 0700},  // the owner keeps execute
      {data / "read-only.txt", 0600},
      {root_ / "outside.txt", 0644},
      {root_ / "outside-dir", 0755},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
}

TEST_F(PrivateFiles, AMissingFolderIsMadePrivateAndALinkOrFileInItsPlaceRefused) {
  shell::ensure_private_dir(root_ / "a" / "b");
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);

  write(root_ / "file", 0644);
  EXPECT_THROW(shell::ensure_private_dir(root_ / "file"), std::runtime_error);
  // The link leads to a real folder, so it is refused for being a link and not for what it points
  // to.
  fs::create_directory_symlink(root_ / "a", root_ / "link");
  EXPECT_THROW(shell::ensure_private_dir(root_ / "link"), std::runtime_error);
}

}  // namespace
