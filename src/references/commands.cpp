#include "references/commands.h"

namespace pellaro {

shell::json get_references_dir_command(shell::App&, const shell::Invoke&) { throw shell::Error("get_references_dir is not available yet"); }

shell::json get_references_snapshot_command(shell::App&, const shell::Invoke&) { throw shell::Error("get_references_snapshot is not available yet"); }

shell::json repair_references_index_command(shell::App&, const shell::Invoke&) { throw shell::Error("repair_references_index is not available yet"); }

shell::json read_reference_file_command(shell::App&, const shell::Invoke&) { throw shell::Error("read_reference_file is not available yet"); }

shell::json write_reference_file_command(shell::App&, const shell::Invoke&) { throw shell::Error("write_reference_file is not available yet"); }

shell::json remove_reference_file_command(shell::App&, const shell::Invoke&) { throw shell::Error("remove_reference_file is not available yet"); }

}  // namespace pellaro
