// The local database's schema migrations, in order; the SQL texts live in migrations/.
#pragma once
#include <vector>

#include "shell/services/services.h"

namespace pellaro::db {
std::vector<shell::services::Migration> migrations();
}  // namespace pellaro::db
