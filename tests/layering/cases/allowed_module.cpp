// What a file of the references module may include: its own headers, the modules it links
// (common) and the shell.
#include "common/guarded.h"
#include "references/references.h"
#include "shell/app.h"
