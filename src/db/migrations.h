// The local database's schema migrations, in order. Each SQL text is a file under
// migrations/ named "<version, four digits>_<description>.sql"; the files are embedded at
// build time and their bytes are part of the schema (the SQL service checksums them).
#pragma once
#include <vector>

#include "shell/services/services.h"

namespace pellaro::db {
/// The eight migrations, version 1 first.
std::vector<shell::services::Migration> migrations();
}  // namespace pellaro::db
