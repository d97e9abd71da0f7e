/*
 * Connects the references functions to the command interface. Each body reads the arguments it
 * needs, resolves the directory through folder(), and returns the outcome as JSON. The directory
 * is resolved again on every call, so a command also works when it is the first to need the
 * folder. Failures leave as exceptions.
 */
#include "references/commands.h"

#include "references/references.h"
#include "shell/utf8.h"

namespace pellaro {

namespace {
std::filesystem::path folder(shell::App& app) {
  return references::ensure_references_dir(references::app_data_dir(app));
}
}  // namespace

shell::json get_references_dir_command(shell::App& app, const shell::Invoke&) {
  std::string path = folder(app).native();
  // A native path may hold arbitrary bytes, while a JSON string has to be UTF-8.
  if (!shell::is_valid_utf8(path)) throw shell::Error("References directory path is not valid UTF-8");
  return path;
}

shell::json get_references_snapshot_command(shell::App& app, const shell::Invoke&) {
  // The reply carries the record's values; its fixed field order lives in references::to_json.
  return shell::raw_json(references::to_json(references::take_snapshot(folder(app))));
}

shell::json repair_references_index_command(shell::App& app, const shell::Invoke&) {
  return references::repair_index(folder(app));
}

shell::json read_reference_file_command(shell::App& app, const shell::Invoke& call) {
  auto document_id = shell::arg<std::string>(call, "documentId");
  auto raw_format = shell::arg<std::string>(call, "rawFormat");
  auto text = references::read_document(folder(app), document_id, raw_format);
  // Null means the file does not exist; an existing empty document comes back as "".
  if (!text) return nullptr;
  return *text;
}

shell::json write_reference_file_command(shell::App& app, const shell::Invoke& call) {
  auto document_id = shell::arg<std::string>(call, "documentId");
  auto content = shell::arg<std::string>(call, "content");
  auto raw_format = shell::arg<std::string>(call, "rawFormat");
  references::write_document(folder(app), document_id, content, raw_format);
  return nullptr;
}

// Takes no raw format because files with either extension are removed. The answer is null whether
// or not a file was there.
shell::json remove_reference_file_command(shell::App& app, const shell::Invoke& call) {
  auto document_id = shell::arg<std::string>(call, "documentId");
  references::remove_document(folder(app), document_id);
  return nullptr;
}

}  // namespace pellaro
