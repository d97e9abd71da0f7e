// Reference documents over a temporary application data directory.
#include "references/references.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/test_app.h"

namespace fs = std::filesystem;
using pellaro::testing::TestApp;
using shell::json;

namespace {

// Creates the parent folders first, so a test can plant a file in a folder the app has not made
// yet. Binary mode keeps CRLF and bytes that are not UTF-8 exactly as given.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Answers an empty string for a file that cannot be opened, so a match with non-empty text also
// proves that the file exists.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets its own app. The path helpers only compute names from the app's data folder, so
// they keep working after a test has deleted that folder.
class References : public ::testing::Test {
 protected:
  void SetUp() override { t = std::make_unique<TestApp>(pellaro::testing::headless_hooks()); }
  fs::path data() { return t->app().app_data_dir(); }
  fs::path refs() { return data() / "references"; }
  pellaro::testing::Reply call(const std::string& name, json args = json::object()) { return t->call(name, args); }

  std::unique_ptr<TestApp> t;
};

TEST_F(References, FirstUseCreatesOrMigratesTheFolderOnce) {
  struct Case {
    const char* what;
    bool references, corpus;
  } cases[] = {{"neither", false, false}, {"only corpus", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    // The app keeps running while its data folder is deleted, so every case is a first use again
    // and the command must create what is missing.
    fs::remove_all(data());
    if (c.references) write(refs() / "kept.txt", "new");
    if (c.corpus) write(data() / "corpus" / "old.md", "legacy");

    auto r = call("get_references_dir");
    ASSERT_TRUE(r.ok) << c.what << ": " << r.value.dump();
    EXPECT_EQ(r.value, refs().string()) << c.what;
    EXPECT_TRUE(fs::is_directory(refs())) << c.what;
    // old.md shows up in references only if the folder was moved: true for "only corpus", false
    // for "both", where corpus must stay beside it with its file unchanged.
    EXPECT_EQ(fs::exists(refs() / "old.md"), c.corpus && !c.references) << c.what;
    EXPECT_EQ(fs::exists(data() / "corpus"), c.corpus && c.references) << c.what;
    if (c.corpus && c.references) {
      EXPECT_EQ(slurp(data() / "corpus" / "old.md"), "legacy");
    }
  }

  // Migration happens only while "references" is missing: a later "corpus" stays put.
  write(data() / "corpus" / "late.txt", "late");
  EXPECT_TRUE(call("get_references_snapshot").ok);
  EXPECT_FALSE(fs::exists(refs() / "late.txt"));

  // "references" as a plain file cannot be used.
  fs::remove_all(data());
  write(refs(), "not a folder");
  auto r = call("get_references_dir");
  EXPECT_FALSE(r.ok);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text; what follows it is left open.
  EXPECT_EQ(r.value.get<std::string>().rfind("Failed to create references directory: ", 0), 0u) << r.value.dump();
}

// lstat looks at the entry itself, not at a link's target. The mask drops the file type bits, so a
// folder with st_mode 040700 compares equal to 0700. If lstat fails, the test is marked failed and
// the answer is 0, since st starts zeroed.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The folder holds the user's documents, their index and the web views' storage: only the
// user may read it, from the app's start on (tests/shell: how older modes are fixed).
TEST_F(References, TheDataFolderIsPrivateFromTheStartAndSoIsEveryNewDocument) {
  EXPECT_EQ(mode_of(data()), 0700u);

  // Made again on first use, a folder and a document are private from the start.
  fs::remove_all(data());
  // One write has to create the data folder, the references folder and the document. With a common
  // umask of 022 the default modes would be 0755 and 0644, which the checks below would catch.
  ASSERT_TRUE(call("write_reference_file", {{"documentId", "d"}, {"content", "x"}, {"rawFormat", "text"}}).ok);
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(refs()), 0700u);
  EXPECT_EQ(mode_of(refs() / "d.txt"), 0600u);
  EXPECT_EQ(slurp(refs() / "d.txt"), "x");
}

TEST_F(References, EmptyFolderOnFirstUse) {
  auto r = call("get_references_snapshot");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, json::parse(R"({"files":[],"duplicateFileGroups":[]})"));
  EXPECT_EQ(call("repair_references_index").value, json::array());
  EXPECT_EQ(call("read_reference_file", {{"documentId", "doc"}, {"rawFormat", "markdown"}}).value, nullptr);
  EXPECT_TRUE(call("remove_reference_file", {{"documentId", "doc"}}).ok);
}

TEST_F(References, DocumentIdsThatCouldLeaveTheFolderAreRefused) {
  ASSERT_TRUE(call("get_references_dir").ok);
  write(data() / "secret.txt", "outside");
  write(refs() / "sub" / "x.txt", "inside a subfolder");
  // The id with a null byte needs its explicit length 3: without it the string would end at that
  // byte and be the ordinary id "a". "a..b" is refused although it has no separator, since two
  // dots in a row are enough.
  const std::string ids[] = {"",    "..", "../secret", "a/b", "sub/x", "..\\secret", "a\\b", std::string("a\0b", 3),
                             "a..b"};
  for (const auto& id : ids) {
    auto read = call("read_reference_file", {{"documentId", id}, {"rawFormat", "text"}});
    auto wrote = call("write_reference_file", {{"documentId", id}, {"content", "x"}, {"rawFormat", "text"}});
    auto removed = call("remove_reference_file", {{"documentId", id}});
    for (const auto* r : {&read, &wrote, &removed}) {
      EXPECT_FALSE(r->ok) << json(id).dump();
      EXPECT_EQ(r->value, "Invalid reference document id") << json(id).dump();
    }
  }
  EXPECT_EQ(slurp(data() / "secret.txt"), "outside");
  EXPECT_EQ(slurp(refs() / "sub" / "x.txt"), "inside a subfolder");
  // Only "sub" may be here. On Linux a backslash is an ordinary character in a file name, so a
  // write with such an id would leave a new entry in this folder rather than touch a file
  // elsewhere.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(refs())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"sub"});

  // Ids with single dots, dashes and non-ASCII text are ordinary names.
  EXPECT_TRUE(
      call("write_reference_file", {{"documentId", "v1.2-notes é"}, {"content", "ok"}, {"rawFormat", "text"}}).ok);
  EXPECT_EQ(slurp(refs() / "v1.2-notes é.txt"), "ok");
}

TEST_F(References, ReadWriteRemoveByRawFormat) {
  // Only the exact lower-case word "markdown" selects .md; the other values here, the empty one
  // included, fall back to .txt.
  struct Case {
    const char* raw_format;
    const char* extension;
  } cases[] = {{"markdown", "md"}, {"Markdown", "txt"}, {"md", "txt"}, {"text", "txt"}, {"", "txt"}};
  for (const auto& c : cases) {
    // The format name is part of the text, so a doc.txt left by an earlier round cannot pass for
    // this round's write.
    std::string content = std::string("# Notes for ") + c.raw_format + "\nligne é 日本\n";
    auto w = call("write_reference_file", {{"documentId", "doc"}, {"content", content}, {"rawFormat", c.raw_format}});
    ASSERT_TRUE(w.ok) << w.value.dump();
    EXPECT_EQ(w.value, nullptr);
    EXPECT_EQ(slurp(refs() / (std::string("doc.") + c.extension)), content) << c.raw_format;
    EXPECT_EQ(call("read_reference_file", {{"documentId", "doc"}, {"rawFormat", c.raw_format}}).value, content);
  }
  // Writing again truncates; the other extension's file is left alone.
  ASSERT_TRUE(call("write_reference_file", {{"documentId", "doc"}, {"content", "short"}, {"rawFormat", "text"}}).ok);
  EXPECT_EQ(slurp(refs() / "doc.txt"), "short");
  EXPECT_TRUE(fs::exists(refs() / "doc.md"));

  EXPECT_TRUE(call("remove_reference_file", {{"documentId", "doc"}}).ok);
  EXPECT_FALSE(fs::exists(refs() / "doc.md"));
  EXPECT_FALSE(fs::exists(refs() / "doc.txt"));
  EXPECT_EQ(call("read_reference_file", {{"documentId", "doc"}, {"rawFormat", "text"}}).value, nullptr);

  // Leaving rawFormat out is an error that names the argument, unlike an empty or unknown value,
  // which means .txt.
  auto missing = call("read_reference_file", {{"documentId", "doc"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("rawFormat"), std::string::npos);
}

TEST_F(References, ReadFailuresAreErrorsNotMissingFiles) {
  ASSERT_TRUE(call("get_references_dir").ok);
  // The byte e9 is an accented e in Latin-1 but an incomplete sequence in UTF-8, so this text
  // cannot be returned as a JSON string.
  write(refs() / "latin1.txt", "caf\xe9");
  fs::create_directory(refs() / "folder.txt");
  for (const char* id : {"latin1", "folder"}) {
    auto r = call("read_reference_file", {{"documentId", id}, {"rawFormat", "text"}});
    EXPECT_FALSE(r.ok) << id;
    EXPECT_EQ(r.value.get<std::string>().rfind("Failed to read reference file: ", 0), 0u) << r.value.dump();
  }
}

TEST_F(References, PlantedSymbolicLinksAreNotFollowed) {
  ASSERT_TRUE(call("get_references_dir").ok);
  write(data() / "outside.txt", "private");
  // The target exists and the user may read and write it, so the failures below come from refusing
  // the link, not from a missing file or permission.
  fs::create_symlink(data() / "outside.txt", refs() / "planted.txt");

  auto read = call("read_reference_file", {{"documentId", "planted"}, {"rawFormat", "text"}});
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.value.get<std::string>().rfind("Failed to read reference file: ", 0), 0u);
  auto wrote =
      call("write_reference_file", {{"documentId", "planted"}, {"content", "overwritten"}, {"rawFormat", "text"}});
  EXPECT_FALSE(wrote.ok);
  EXPECT_EQ(wrote.value.get<std::string>().rfind("Failed to write reference file: ", 0), 0u);
  EXPECT_EQ(slurp(data() / "outside.txt"), "private");

  // Removing deletes the link, not its target.
  EXPECT_TRUE(call("remove_reference_file", {{"documentId", "planted"}}).ok);
  EXPECT_FALSE(fs::exists(fs::symlink_status(refs() / "planted.txt")));
  EXPECT_EQ(slurp(data() / "outside.txt"), "private");
}

// Opening a FIFO for reading waits for a writer (and for writing, for a reader) on the
// main thread, freezing every window; other special files are no documents either.
TEST_F(References, PlantedFifosAreRefusedWithoutWaiting) {
  ASSERT_TRUE(call("get_references_dir").ok);
  ASSERT_EQ(::mkfifo((refs() / "piped.txt").c_str(), 0600), 0);
  fs::create_directories(refs() / ".grepai");
  ASSERT_EQ(::mkfifo((refs() / ".grepai" / "config.yaml").c_str(), 0600), 0);
  // Should an open wait after all, this opens the other ends now and then, so the test
  // fails on the answers instead of hanging.
  std::atomic<bool> done{false};
  std::thread unblock([&] {
    while (!done) {
      // Waits about 2 seconds, 40 steps of 50 ms, before each round of opening. The steps are
      // short so that join() returns soon after done is set.
      for (int i = 0; i < 40 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const auto& fifo : {refs() / "piped.txt", refs() / ".grepai" / "config.yaml"}) {
        // The order matters: opening the read end without blocking succeeds at once, while opening
        // the write end that way fails with ENXIO if nobody has the FIFO open for reading. The
        // pair then stays open for 20 ms so that a waiting open can finish.
        int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (w >= 0) ::close(w);
        if (r >= 0) ::close(r);
      }
    }
  });
  auto read = call("read_reference_file", {{"documentId", "piped"}, {"rawFormat", "text"}});
  auto wrote = call("write_reference_file", {{"documentId", "piped"}, {"content", "x"}, {"rawFormat", "text"}});
  auto snapshot = call("get_references_snapshot");
  auto repair = call("repair_references_index");
  // The thread is joined before the next ASSERT, because a failed ASSERT returns from the test,
  // and destroying a thread that is still joinable ends the whole process.
  done = true;
  unblock.join();

  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.value, "Failed to read reference file: not a regular file");
  EXPECT_FALSE(wrote.ok);
  EXPECT_EQ(wrote.value, "Failed to write reference file: not a regular file");
  EXPECT_TRUE(fs::is_fifo(refs() / "piped.txt"));
  ASSERT_TRUE(snapshot.ok) << snapshot.value.dump();
  EXPECT_EQ(snapshot.value["files"], json::array());
  EXPECT_FALSE(repair.ok);
  EXPECT_EQ(repair.value, "Failed to read grepai config for index repair: not a regular file");
}

TEST_F(References, SnapshotListsFilesAndDuplicateGroupsInOrder) {
  ASSERT_TRUE(call("get_references_dir").ok);
  // Creation order a.txt, c.md, b.txt makes that the likely listing order; the answer
  // must not depend on it.
  write(refs() / "a.txt", "same bytes");
  write(refs() / "c.md", "same bytes");
  write(refs() / "b.txt", "same bytes");
  write(refs() / "e1", "");
  write(refs() / "e2", "");
  write(refs() / "x.txt", "abcd");
  write(refs() / "y.txt", "abce");  // same length, different bytes
  write(refs() / ".hidden", "h");
  write(refs() / "Z.tar.gz", "zz");
  // The index folder, the subfolder and the link hold or lead to the same bytes as a.txt, yet none
  // of them may appear in the list or in a duplicate group.
  write(refs() / ".grepai" / "config.yaml", "same bytes");
  fs::create_directory(refs() / "sub");
  write(refs() / "sub" / "a.txt", "same bytes");
  fs::create_symlink(refs() / "a.txt", refs() / "link.txt");
  // A name that is not valid UTF-8 cannot be put in JSON, so this file is left out although its
  // bytes match a.txt.
  write(refs() / "bad\xff.txt", "same bytes");
  write(refs() / "old.txt", "old");
  // One day before 1970 is a negative time, which must come out as a modifiedAt of null.
  struct utimbuf before_1970 {
    - 86400, -86400
  };
  ASSERT_EQ(::utime((refs() / "old.txt").c_str(), &before_1970), 0);
  // utime takes seconds and the snapshot answers milliseconds: 1700000000 becomes 1700000000000.
  struct utimbuf fixed {
    1700000000, 1700000000
  };
  ASSERT_EQ(::utime((refs() / "x.txt").c_str(), &fixed), 0);

  auto snapshot = pellaro::references::take_snapshot(refs());
  std::string dumped = pellaro::references::to_json(snapshot).dump();

  std::vector<std::string> names;
  for (const auto& f : snapshot.files) names.push_back(f.file_name);
  // Names are in byte order: a dot comes before capitals and capitals before small letters, so
  // Z.tar.gz precedes a.txt.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Z.tar.gz", "a.txt", "b.txt", "c.md", "e1", "e2", "old.txt",
                                             "x.txt", "y.txt"}));
  EXPECT_NE(dumped.find(R"({"fileName":"x.txt","extension":"txt","sizeBytes":4,"modifiedAt":1700000000000})"),
            std::string::npos)
      << dumped;
  EXPECT_NE(dumped.find(R"({"fileName":".hidden","extension":"","sizeBytes":1,"modifiedAt":)"), std::string::npos);
  EXPECT_NE(dumped.find(R"({"fileName":"Z.tar.gz","extension":"gz",)"), std::string::npos);
  EXPECT_NE(dumped.find(R"({"fileName":"e1","extension":"","sizeBytes":0,)"), std::string::npos);
  EXPECT_NE(dumped.find(R"({"fileName":"old.txt","extension":"txt","sizeBytes":3,"modifiedAt":null})"),
            std::string::npos)
      << dumped;
  EXPECT_EQ(dumped.rfind(R"({"files":[)", 0), 0u);
  // The three files of 10 bytes form one group and the two empty ones another. x.txt and y.txt
  // both have 4 bytes but differ in the last one, so size alone must not group them.
  EXPECT_NE(
      dumped.find(
          R"(],"duplicateFileGroups":[{"fileNames":["a.txt","b.txt","c.md"],"sizeBytes":10},{"fileNames":["e1","e2"],"sizeBytes":0}]})"),
      std::string::npos)
      << dumped;

  // The command answers the same values.
  auto r = call("get_references_snapshot");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, json::parse(dumped));
}

TEST_F(References, RepairDeletesGeneratedFilesAndClearsTheIndexTime) {
  // The generated files are created in the order given, but the answer has a fixed order:
  // index.gob, symbols.gob, index.gob.lock, then config.last_index_time. In the indented case both
  // time lines go, the entry is still answered once, and the rewritten text gains the final line
  // break it lacked.
  struct Case {
    const char* what;
    std::vector<std::string> generated;
    std::optional<std::string> config;
    std::optional<std::string> rewritten;  // nullopt: the config is left as it was
    std::vector<std::string> answer;
  } cases[] = {
      {"no index folder", {}, std::nullopt, std::nullopt, {}},
      {"generated files only",
       {"index.gob.lock", "index.gob", "symbols.gob"},
       std::nullopt,
       std::nullopt,
       {"index.gob", "symbols.gob", "index.gob.lock"}},
      {"LF with a time line",
       {"symbols.gob"},
       "version: 1\nlast_index_time: 2024-05-01T10:00:00Z\nwatch: true\n",
       "version: 1\nwatch: true\n",
       {"symbols.gob", "config.last_index_time"}},
      {"indented time line",
       {},
       "store:\n   last_index_time: 2024\n\tlast_index_time: x\nend: 1",
       "store:\nend: 1\n",
       {"config.last_index_time"}},
      {"CRLF with a time line",
       {},
       "a: 1\r\nlast_index_time: 5\r\nb: 2\r\n",
       "a: 1\nb: 2\n",
       {"config.last_index_time"}},
      {"LF without a time line", {}, "a: 1\nb: 2\n", std::nullopt, {}},
      // Only removing a time line counts as a repair; line ends alone are left as written.
      {"CRLF without a time line", {}, "a: 1\r\nb: 2\r\n", std::nullopt, {}},
      {"a key that merely contains the name", {}, "x_last_index_time: 1\n", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Only references is emptied, and .grepai comes back just when a case puts a file in it, so
    // the first case runs without that folder.
    fs::remove_all(refs());
    fs::create_directories(refs());
    fs::path grepai = refs() / ".grepai";
    for (const auto& name : c.generated) write(grepai / name, "generated");
    if (c.config) write(grepai / "config.yaml", *c.config);

    auto r = call("repair_references_index");
    ASSERT_TRUE(r.ok) << c.what << ": " << r.value.dump();
    EXPECT_EQ(r.value, json(c.answer)) << c.what;
    for (const auto& name : c.generated) EXPECT_FALSE(fs::exists(grepai / name)) << c.what;
    if (c.config) {
      EXPECT_EQ(slurp(grepai / "config.yaml"), c.rewritten.value_or(*c.config)) << c.what;
    }
  }
}

TEST(ReferenceText, ExtensionsAndWhiteSpace) {
  using pellaro::references::file_extension;
  // The extension is what follows the last dot, unless that dot is the first character: .bashrc
  // has none, .a.b has "b".
  EXPECT_EQ(file_extension("a.txt"), "txt");
  EXPECT_EQ(file_extension("a.b.md"), "md");
  EXPECT_EQ(file_extension("noext"), "");
  EXPECT_EQ(file_extension(".bashrc"), "");
  EXPECT_EQ(file_extension(".a.b"), "b");
  EXPECT_EQ(file_extension("trailing."), "");
}

}  // namespace
