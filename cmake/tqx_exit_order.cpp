// Compiled into every executable that links TQX::tqx. Its initialisation runs after the C
// run-time has registered the dynamic loader's finaliser, so the step it registers runs before
// any loaded module is finalised: the library's exit sequence releases and unloads its driver
// modules first, whether main returns or any thread calls exit().
void qf_runExitStepsBeforeModuleFinalisers();

namespace {
[[maybe_unused]] const bool gTqxExitOrder = (qf_runExitStepsBeforeModuleFinalisers(), true);
}
