/* The driver header is plain C: this unit compiles it as C11, with its layout assertions. */
#include <tqx/boards/driver_interface.h>

#include "drivers/sim/pattern.h"

_Static_assert(sizeof(qcIModuleBoards_Table) == 6 * sizeof(void*), "C sees the C++ layout");
_Static_assert(sizeof(qcIFastImageTransfer_Table) == 6 * sizeof(void*) &&
                   offsetof(qcIFastImageTransfer_Table, copyGrey8) == 3 * sizeof(void*),
               "C sees the image transfer's layout");
