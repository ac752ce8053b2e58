// Compiled, never run: every public header, through the umbrella header as a consumer includes
// it, under the strict warnings a consumer may build with (the test's command line names them).
#include <tqx/tqx.h>
