#include "db/migrations.h"

namespace pellaro::db {
std::vector<shell::services::Migration> migrations() { return {}; }
}  // namespace pellaro::db
