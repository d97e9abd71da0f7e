// Reference ids and the index repair, on a real folder. An accepted id names one file
// directly inside the folder, which reads back and is removed again; the repair drops
// exactly the "last_index_time:" lines of the search tool's config and keeps the rest.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "references/references.h"
#include "shell/error.h"

namespace fs = std::filesystem;
namespace refs = pellaro::references;

namespace {

// Set once in LLVMFuzzerInitialize and shared by every input. Each check has to leave it empty
// again, because check_id compares the whole listing and a leftover from an earlier input would
// fail it.
fs::path folder;

void remove_folder() { fs::remove_all(folder); }

// Directory order is unspecified, so the result is compared only with an empty list or a single
// name.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The input "md\nnotes\nhello" gives format "md", id "notes" and content "hello".
void check_id(std::string_view input) {
  // "<format>\n<id>\n<content>"
  auto nl = input.find('\n');
  if (nl == std::string_view::npos) return;
  std::string_view format = input.substr(0, nl), rest = input.substr(nl + 1);
  auto nl2 = rest.find('\n');
  // Without a second newline nl2 is npos, so the id takes all of the rest and the content is
  // empty.
  std::string_view id = rest.substr(0, nl2), content = nl2 == std::string_view::npos ? "" : rest.substr(nl2 + 1);

  std::string name;
  try {
    name = refs::document_file_name(id, format);
  } catch (const shell::Error&) {
    return;
  }
  // A name with a separator fails here, since "a/b" has the filename "b". The name ".." passes
  // this line but fails the next one: its normalised path has a parent above the folder.
  FUZZ_CHECK(fs::path(name).filename() == fs::path(name));
  FUZZ_CHECK((folder / name).lexically_normal().parent_path() == folder.lexically_normal());
  try {
    refs::write_document(folder, id, content, format);
  } catch (const shell::Error&) {
    // A refused write must leave nothing behind, not even a partial file.
    FUZZ_CHECK(entries(folder).empty());  // too long a name, for one
    return;
  }
  // The listing must be this one name, so a stray temporary file or a second copy fails too.
  FUZZ_CHECK(entries(folder) == std::vector<std::string>{name});
  try {
    auto back = refs::read_document(folder, id, format);
    FUZZ_CHECK(back && *back == content);
  } catch (const shell::Error&) {
    // Reading may refuse only content that is not UTF-8. The check does not demand a refusal for
    // such content, but if the read succeeds the bytes must match.
    FUZZ_CHECK(!fuzz::valid_utf8(content));
  }
  // Removal gets only the id, not the format, and still has to find the file written under that
  // format.
  refs::remove_document(folder, id);
  FUZZ_CHECK(entries(folder).empty());
}

// `line` (valid UTF-8) without its leading white space: the code points with the Unicode
// White_Space property.
std::string_view trim_white_space_start(std::string_view line) {
  static constexpr std::string_view spaces[] = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                                "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                                "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                "\u2029", "\u202F", "\u205F", "\u3000"};
  // One pass over the table is not enough: in " \t" the tab entry is tried before the space is
  // gone, so the tab falls only in the second pass. The loop ends after a pass that removes
  // nothing.
  for (bool more = true; more;) {
    more = false;
    for (auto sp : spaces)
      if (line.starts_with(sp)) {
        line.remove_prefix(sp.size());
        more = true;
      }
  }
  return line;
}

void check_repair(std::string_view config) {
  fs::path index = folder / ".grepai";
  // The config is written through a temporary stream that closes at the end of its statement, so
  // repair_index reads the complete file.
  fs::create_directory(index);
  { std::ofstream(index / "config.yaml", std::ios::binary) << config; }
  std::vector<std::string> repaired;
  bool failed = false;
  try {
    repaired = refs::repair_index(folder);
  } catch (const shell::Error&) {
    failed = true;
  }
  std::ifstream in(index / "config.yaml", std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), {});
  // Removed before any of the checks below can return, so a later check_id finds the folder empty.
  fs::remove_all(index);
  if (failed) {
    FUZZ_CHECK(!fuzz::valid_utf8(config));
    return;
  }
  // The expected text: the lines without the time, "\n" between them and at the end.
  std::vector<std::string_view> kept;
  bool had_time = false;
  for (std::size_t start = 0; start < config.size();) {
    std::size_t nl = config.find('\n', start);
    std::string_view line = config.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // "\r" is dropped only as part of "\r\n"; on an unfinished last line it stays in the text.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    start = nl == std::string_view::npos ? config.size() : nl + 1;
    // The trimmed view serves only this test. A kept line goes in with its indentation.
    if (trim_white_space_start(line).starts_with("last_index_time:"))
      had_time = true;
    else
      kept.push_back(line);
  }
  // The entry is reported once, however many time lines were dropped.
  FUZZ_CHECK((repaired == std::vector<std::string>{"config.last_index_time"}) == had_time);
  // With nothing to drop the file must stay byte for byte the same, including "\r\n" endings and a
  // missing final newline.
  if (!had_time) {
    FUZZ_CHECK(after == config);
    return;
  }
  std::string expected;
  // For "a: 1\r\nlast_index_time: x\nb: 2" the expected file is "a: 1\nb: 2\n". If every line was
  // dropped, a single "\n" remains.
  for (std::size_t i = 0; i < kept.size(); ++i) expected += std::string(i ? "\n" : "") + std::string(kept[i]);
  FUZZ_CHECK(after == expected + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "pellaro-fuzz-refs-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl, which
  // then holds the real path.
  if (!::mkdtemp(tmpl.data())) std::abort();
  folder = tmpl;
  // Registered after the global path was constructed, so the handler runs before that path is
  // destroyed. An abort from a failed check skips it and leaves the folder on disk.
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The lowest bit of the first byte picks the check: '1' (0x31) goes to the repair, '0' (0x30) to
  // the ids.
  if (data[0] & 1)
    check_repair(input);
  else
    check_id(input);
  return 0;
}
