// Command bodies of this module, called from the command table.
#pragma once
#include "common/command_types.h"

namespace pellaro {
shell::json get_references_dir_command(shell::App& app, const shell::Invoke& call);
shell::json get_references_snapshot_command(shell::App& app, const shell::Invoke& call);
shell::json repair_references_index_command(shell::App& app, const shell::Invoke& call);
shell::json read_reference_file_command(shell::App& app, const shell::Invoke& call);
shell::json write_reference_file_command(shell::App& app, const shell::Invoke& call);
shell::json remove_reference_file_command(shell::App& app, const shell::Invoke& call);
}  // namespace pellaro
