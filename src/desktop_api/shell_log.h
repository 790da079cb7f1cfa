// The shell log moved to base/shell_log.h. This forward stays only until
// the folder registry, which is being moved out of desktop_api, includes
// the new place; delete it then.
#pragma once

#include "base/shell_log.h"
