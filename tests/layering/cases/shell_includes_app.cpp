// A breach: shell code reaching into the application. Must not compile.
#include "app/run.h"
#include "shell/app.h"
