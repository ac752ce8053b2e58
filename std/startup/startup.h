// The library's start-up table: every unit exposes one initialisation function, and the start-up
// unit calls them in a fixed order from a single static initializer, before the application's
// main runs. The order is a contract, not an accident of link order.
#pragma once

namespace tqx::startup {

// Names of the rows that ran, in order (for diagnostics and tests).
const char* const* ranRows(int* count);

}  // namespace tqx::startup
