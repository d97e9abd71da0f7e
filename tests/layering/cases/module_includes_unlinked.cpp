// A breach: the references module including a module it does not link. Must not compile.
#include "references/references.h"
#include "speaker/state.h"
