#include <tqx/entry/entry.h>
#include <tqx/std/except/except.h>
#include <tqx/std/libflags.h>

int wmain(int argc, wchar_t* argv[]) {
    // Outside the handler: the flags report their own errors and end the process.
    qf_processLibraryFlags(&argc, argv);
    int result = 99;
    try {
        result = qf_applicationMain(argc, argv);
    } catch (const qcException& e) {
        qf_reportUnhandledException(e);
        result = 99;
    }
    return result;
}
