// The web user interface's files, linked into the executable at build time.
#pragma once
#include <cstddef>

#include "shell/assets.h"

namespace config {
const shell::AssetTable& embedded_assets();
std::size_t embedded_assets_blob_size();
}  // namespace config
