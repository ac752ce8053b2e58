// The driver-backed board. For now it holds the error that driver-backed boards raise when a
// driver module lacks an interface or has no error to report.
#pragma once

#include "std/except/except.h"

class qcUnknownFG {
  public:
    class MissingFunctionality;
};

// Its text is the default one: "no further information provided".
class qcUnknownFG::MissingFunctionality : public qcException {
    qmDeclareException(MissingFunctionality)
};

#define qmUnknownFGErrors(X) X(qcUnknownFG::MissingFunctionality, 0x10002C0E, qcException)
