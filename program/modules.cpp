// The module table: the modules the program links, initialised in this order and finalised
// in reverse.
#include "core/system.h"
#include "diagnostics/lineinfo.h"

static void objectsupport_init() {}
// Would release the values of the program's resource strings; the program has none.
static void objectsupport_final() {}
// The resource manager reads resources from the program's own image; it holds no state.
static void resources_init() {}

INITFINALTABLE INITFINAL = {
    MODULE_COUNT,
    0,
    {
        {SYSTEM_INIT, nullptr},
        {objectsupport_init, objectsupport_final},
        {LINEINFO_INIT, LINEINFO_FINAL},
        {resources_init, nullptr},
    },
};
