// Prints the vector target the kernels run, the cap the setting put on it, the target of the
// processor record and why the setting was not taken (empty when it was).
#include <cstdio>

#include <tqx/kernel/internal/qk_vector.h>
#include <tqx/kernel/qk_cpu.h>

int main() {
    qk_CpuInfo info;
    if (qk_failed(qk_getCpuInfo(&info))) return 2;
    std::printf("target %s\nlimit %s\nrecord %s\nproblem %s\n",
                tqx::kernel::targetName(tqx::kernel::vectorChoice()),
                tqx::kernel::targetName(tqx::kernel::vectorLimit()),
                tqx::kernel::targetName(tqx::kernel::targetOfRecord(info)),
                tqx::kernel::vectorSettingProblem());
    return 0;
}
