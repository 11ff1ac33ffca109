// TLXTEST_CONF: the key=value file through which out-of-process users set the module up.
#ifndef TLXTEST_CONF_FILE_H
#define TLXTEST_CONF_FILE_H

#include "module_state.h"

namespace tlxtest {

// Applies the file named by $TLXTEST_CONF when its content or modification time changed since it
// was last applied: settings go back to the defaults, then the file's keys apply.
void ApplyConfFileIfChanged(Module& module);

}  // namespace tlxtest

#endif
