// The references unit asks the application for its data folder; the fuzz target passes
// its own folder to every operation and never gets here.
#include <cstdlib>

#include "shell/app.h"

std::filesystem::path shell::App::app_data_dir() const { std::abort(); }
