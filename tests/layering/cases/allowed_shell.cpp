// What a file in the shell may include: the shell's own headers.
#include "shell/app.h"
