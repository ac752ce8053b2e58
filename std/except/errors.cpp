/*
 * Expands the qmFoundationErrors list into each class's code() and raise(); ARCHIVE_BASE is
 * ignored here.
 */
#include <tqx/std/except/errors.h>

#define TQX_DEFINE_ERROR(X, CODE, ARCHIVE_BASE) qmDefineException(X, CODE)
qmFoundationErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR
