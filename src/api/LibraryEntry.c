/* The shared library's own translation unit: the exports come from the
 * internal libraries, the version script keeps every other symbol local. */
#include "zq_cmder_helper.h"
