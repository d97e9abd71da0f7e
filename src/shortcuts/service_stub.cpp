/*
 * Leaves start-up without a hot-key service: nothing is opened or stored.
 */
#include "shortcuts/service.h"

namespace pellaro {
void init_global_shortcuts(shell::App&) {}
}  // namespace pellaro
