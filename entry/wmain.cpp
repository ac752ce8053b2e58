#include <cxxabi.h>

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
    } catch (abi::__forced_unwind&) {
        // A thread's cancellation must go on unwinding.
        throw;
    } catch (...) {
        // Running out of memory, or any other exception, is reported as a library exception is:
        // never the run-time's abort with a core.
        qf_reportUnhandledForeignException();
        result = 99;
    }
    return result;
}
