#include <array>
#include <atomic>
#include <cfenv>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include <tqx/kernel/qk_lifecycle.h>
#include <tqx/platform/stdstream.h>
#include <tqx/std/archive/context.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/clock.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/console/conwin.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/startup/acqdata.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>
#include <tqx/std/strres.h>
#include <tqx/std/thread.h>
#include <tqx/std/xform_errors.h>

namespace tqx::startup {
namespace {

std::atomic<TraceHook> gTraceHook{nullptr};

// The start-up and shutdown lists come into being together on first use and are destroyed by the
// at-exit step their construction registers.
struct FunctionLists {
    std::mutex lock;
    std::vector<void (*)()> startup;
    std::vector<void (*)()> shutdown;
    ~FunctionLists();
};

// Set once the lists are gone: late calls (from another at-exit step) must not touch them.
std::atomic<bool> gListsGone{false};

FunctionLists::~FunctionLists() {
    gListsGone.store(true);
    trace("function lists destroyed");
}

FunctionLists& lists() {
    static FunctionLists instance;
    return instance;
}

// Runs a list once: each entry is cleared before it is called (so none runs twice even if the
// list is run again from inside an entry), only the entries present at the start run, and the
// list is emptied afterwards.
void runList(std::vector<void (*)()>& list, bool lastFirst) {
    FunctionLists& l = lists();
    std::unique_lock<std::mutex> guard(l.lock);
    const std::size_t count = list.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = lastFirst ? count - 1 - k : k;
        if (i >= list.size()) continue;  // emptied by a nested run
        void (*function)() = list[i];
        list[i] = nullptr;
        if (function == nullptr) continue;
        guard.unlock();
        function();
        guard.lock();
    }
    list.clear();
}

void registerLastExitStep() {
    registerAtExit(&qf_lastExitStep);
}

void runStartupListAndRegisterShutdown() {
    qf_runStartupFunctions();
    registerAtExit(&qf_runShutdownFunctions);
}

struct Row {
    const char* name;
    void (*init)();  // null: the unit is not part of this build yet
};

// The start-up table. Rows run top to bottom; a unit fills its row with its initialisation
// function (declared in the unit's header). Rows marked "(other)" belong to subsystems whose
// initialisation interleaves with the foundation's at that point. The rows that register classes
// are the one place that fixes the order of the persistent-type registry: each calls one
// subsystem's registration function, and their order is the order of the registry's list
// (tests/std/archive/registry_order_test.cpp holds it whole).
constexpr Row kRows[] = {
    {"last exit step", &registerLastExitStep},
    {"function lists", &runStartupListAndRegisterShutdown},
    {"driver modules (other)",
     [] {
         qf_installFormatAdmission();
         qf_loadDriverModules();
     }},
    {"standard output channel", [] { qf_conStdOut(); }},
    {"debugging output channel", [] { qf_conDebugOut(); }},
    {"board classes (other)", &qf_registerBoardErrorTypes},
    {"message catalogue", &qf_registerMessageCatalogueTypes},
    {"console window", &qf_initConsoleWindow},
    {"library mutex", &qf_initLibraryMutex},
    {"archive errors", &qf_registerArchiveErrorTypes},
    {"exception roots", &qf_registerExceptionRootTypes},
    {"string resources",
     [] {
         qf_registerStringResourceTypes();
         qf_initStringResources();
     }},
    {"status words", &qf_initStatusWords},
    {"resources and threads",
     [] {
         qf_registerResourceTypes();
         qf_registerThreadTypes();
     }},
    {"rectangle and development-environment errors", &qf_registerRectAndDevEnvTypes},
    {"archive object protocol", &qf_initArchiveObjectProtocol},
    {"archive contexts", &qf_initArchiveContexts},
    {"pel-buffer classes (other)", &qf_registerPelRootTypes},
    {"remote pel-root registry", &qf_initRemotePelRootRegistry},
    {"timers", &qf_initTimers},
    {"transform errors (other)", &qf_registerTransformErrorTypes},
    {"pel-function errors (other)", &qf_registerPelFunctionTypes},
    {"timeouts", &qf_registerTimeoutTypes},
    {"deformation and calibration transforms (other)", &qf_registerDeformAndCalibTypes},
    {"camera/plane model", [] { qf_throwIfError(qn_cameraPlaneModelRegister()); }},
    {"calibration status", &qf_initCalibStatus},
    {"remote objects", &qf_registerRemoteObjectTypes},
    {"linear transform (other)", &qf_initLinearTransformClass},
    {"remote procedure calls", &qf_registerRemoteCallTypes},
    {"remote pel-root functions (other)", &qf_registerRemotePelRootFunctions},
    {"transfer archive", nullptr},
    {"IO configurations (other)", &qf_buildIOConfigs},
    {"3D math status", &qf_init3DMathStatus},
    {"three-plane roots (other)", &qf_registerThreePlaneTypes},
    {"composed and polynomial transforms and 2D maps (other)", &qf_registerComposedPolyAndMapTypes},
    {"driver-backed board errors (other)", &qf_registerMissingFunctionalityType},
    {"3D transforms (other)", &qf_register3DTransformTypes},
    {"pel-root pool errors (other)", &qf_registerPelRootPoolTypes},
    {"parallel-IO errors (other)", &qf_registerParallelIOTypes},
    {"video-format errors (other)", &qf_registerFormatTypes},
    {"FIFO-kind tokens", &qf_buildFifoKinds},
    {"FIFO layer (other)", &qf_initFifoLayer},
    {"range-image property (other)", &qf_registerRangeImagePropertyTypes},
    {"acquired-image errors (other)", &qf_registerAcqImageTypes},
    {"custom property (other)", &qf_registerCustomPropertyTypes},
    {"sync sources", &qf_setSyncSources},
    {"camera-configuration entry errors (other)", &qf_registerCcfEntryTypes},
    {"property classes and video formats (other)",
     [] {
         qf_registerPropertyTypes();
         qf_installPropertySetMakers();
         qf_buildStdVideoFormats();
     }},
    {"property defaults", &qf_setPropertyDefaults},
    {"camera-configuration errors (other)", &qf_registerCcfErrorTypes},
    {"camera configuration and trigger models (other)",
     [] {
         qf_buildCcfParameterMap();
         qf_installCcfFormatLoader();
         qf_buildTriggerModels();
     }},
    {"16-bit range buffers", &qf_initRange16Status},
    {"16-bit range buffer errors (other)", &qf_registerRange16Types},
    {"roots over image-processing memory (other)", &qf_registerPelRootCvtTypes},
    {"perspective transform (other)", &qf_registerPerspectiveTypes},
    {"image-processing code paths (other)", [] { qip_initSimdCapabilities(); }},
};
constexpr std::size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

std::array<const char*, kRowCount> gAll = [] {
    std::array<const char*, kRowCount> names{};
    for (std::size_t i = 0; i < kRowCount; ++i) names[i] = kRows[i].name;
    return names;
}();
std::array<const char*, kRowCount> gRan{};
int gRanCount = 0;

struct StartUp {
    StartUp() {
        // The rows compute (timer rates, format tables) and may raise floating-point status
        // flags; the application's main must see the environment the process started with.
        std::fenv_t processEnv;
        std::fegetenv(&processEnv);
        // Before any row opens a descriptor, which would otherwise take a closed standard
        // stream's number.
        tqx::platform::openStandardDescriptors();
        for (const Row& row : kRows) {
            if (row.init == nullptr) continue;
            row.init();
            gRan[gRanCount++] = row.name;
        }
        std::fesetenv(&processEnv);
    }
};
// First of the library's static initializers, whatever the link order of its objects.
__attribute__((init_priority(101))) const StartUp gStartUp;

}  // namespace

// The run-time's own registration of static destructors, so that these steps and the
// destruction of every static object share one list and one order, whatever else (a sanitizer's
// interception of atexit, for instance) stands between.
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

namespace {

// Every at-exit step, in the order registered. A step runs once: from its own at-exit entry, or
// earlier from the executable's step (qf_runExitStepsBeforeModuleFinalisers). Never destroyed:
// entries run while static objects go.
struct ExitStep {
    void (*step)() = nullptr;
    std::atomic<bool> ran{false};
};
struct ExitSteps {
    std::mutex lock;
    std::deque<ExitStep> steps;  // addresses stay put as it grows
    std::size_t shutdownList = std::numeric_limits<std::size_t>::max();
};
ExitSteps& exitSteps() {
    static ExitSteps* const steps = new ExitSteps;
    return *steps;
}

void runAtExitStep(void* entry) {
    auto* e = static_cast<ExitStep*>(entry);
    if (!e->ran.exchange(true)) e->step();
}

// From the last registered down to the shutdown list's: the library's exit sequence up to and
// including the driver clean-up, in its own order. Steps registered meanwhile run too.
void runExitStepsDownToTheShutdownList() {
    ExitSteps& s = exitSteps();
    for (;;) {
        ExitStep* next = nullptr;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            for (std::size_t i = s.steps.size(); i-- > 0 && i >= s.shutdownList;) {
                if (!s.steps[i].ran.load()) {
                    next = &s.steps[i];
                    break;
                }
            }
        }
        if (!next) return;
        runAtExitStep(next);
    }
}

}  // namespace

void registerAtExit(void (*step)()) {
    ExitSteps& s = exitSteps();
    ExitStep* entry;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        entry = &s.steps.emplace_back();
        entry->step = step;
        constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
        if (step == &qf_runShutdownFunctions && s.shutdownList == none)
            s.shutdownList = s.steps.size() - 1;
    }
    __cxa_atexit(&runAtExitStep, entry, &__dso_handle);
}

const char* const* ranRows(int* count) {
    *count = gRanCount;
    return gRan.data();
}

const char* const* tableRows(int* count) {
    *count = static_cast<int>(kRowCount);
    return gAll.data();
}

void setTraceHook(TraceHook hook) {
    gTraceHook.store(hook);
}

void trace(const char* step) {
    if (TraceHook hook = gTraceHook.load()) hook(step);
}

}  // namespace tqx::startup

using tqx::startup::lists;

void qf_runStartupFunctions() {
    tqx::startup::runList(lists().startup, false);
}

void qf_registerShutdownFunction(void (*function)()) {
    if (function == nullptr || tqx::startup::gListsGone.load()) return;
    auto& l = lists();
    std::lock_guard<std::mutex> guard(l.lock);
    l.shutdown.push_back(function);
}

void qf_runShutdownFunctions() {
    if (tqx::startup::gListsGone.load()) return;
    tqx::startup::trace("shutdown functions");
    tqx::startup::runList(lists().shutdown, true);
}

void qf_runExitStepsBeforeModuleFinalisers() {
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) return;
    std::atexit(&tqx::startup::runExitStepsDownToTheShutdownList);
}

void qf_lastExitStep() {
    tqx::startup::trace("thread shutdown");
    qf_shutdownThreads();
    tqx::startup::trace("kernel stop");
    qk_stop();  // a positive answer (stop pending, already stopped) is no failure here
}
