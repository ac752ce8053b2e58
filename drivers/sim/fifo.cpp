// Driver FIFOs: the object a creation answers, its driver-FIFO interface (24), and the optional
// interfaces of 24, each a small object of its own so that the log shows which one goes when.
// An event thread, when the settings ask for one, calls the registered callback objects with
// fresh information objects (32, 108, 96) until the FIFO's last release; each free-running frame
// calls the completion callbacks on the acquiring thread.
#include <algorithm>
#include <array>
#include <condition_variable>

#include "drivers/sim/acquisition.h"
#include "drivers/sim/sim.h"

namespace tqxsim {
namespace {

// What 108 hands out: the fixed form, or a hostile one.
class Info : public Object {
  public:
    // The settings are held by reference and not copied, so they must outlive the object.
    explicit Info(const FifoConfig& config) : Object("info"), config_(config) {}
    qcIUnknown* first() { return handOut(unknown_); }

  protected:
    // Filtered by infoInterfaces, a set separate from the FIFO's own interfaces; the plain
    // interface is answered whatever the set holds.
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(unknown_);
        if (!config_.infoInterfaces.count(id)) return nullptr;
        if (id == qeIIdAcquireInfo) return share(values_);
        if (id == qeIIdAcquireInfoText) return share(text_);
        if (id == qeIIdAcquireInfo64) return share(value64_);
        return nullptr;
    }

  private:
    static const qcIUnknown_Table kUnknown;
    static const qcIAcquireInfo_Table kValues;
    static const qcIAcquireInfoText_Table kText;
    static const qcIAcquireInfo64_Table kValue64;

    const FifoConfig& config_;
    Face<qcIUnknown> unknown_ = face<qcIUnknown>(&kUnknown, this);
    Face<qcIAcquireInfo> values_ = face<qcIAcquireInfo>(&kValues, this);
    Face<qcIAcquireInfoText> text_ = face<qcIAcquireInfoText>(&kText, this);
    Face<qcIAcquireInfo64> value64_ = face<qcIAcquireInfo64>(&kValue64, this);
};

const qcIUnknown_Table Info::kUnknown = {qmSimCommonSlots(qcIUnknown)};
const qcIAcquireInfo_Table Info::kValues = {
    qmSimCommonSlots(qcIAcquireInfo),
    [](qcIAcquireInfo* self, uint32_t* first, uint32_t* second) {
        return Object::run<Info>(self, 32, 3, [&](Info& i) {
            // Either output may be null: it is skipped and the operation still succeeds. The four
            // configured values are spread over the operations: 0 and 1 here, 2 in operation 4, 3
            // in operation 5.
            if (first) *first = i.config_.infoValues[0];
            if (second) *second = i.config_.infoValues[1];
            return 0;
        });
    },
    [](qcIAcquireInfo* self, uint32_t* value) {
        return Object::run<Info>(self, 32, 4, [&](Info& i) {
            if (value) *value = i.config_.infoValues[2];
            return 0;
        });
    },
    [](qcIAcquireInfo* self, uint32_t* value) {
        return Object::run<Info>(self, 32, 5, [&](Info& i) {
            if (value) *value = i.config_.infoValues[3];
            return 0;
        });
    }};
const qcIAcquireInfoText_Table Info::kText = {
    qmSimCommonSlots(qcIAcquireInfoText),
    [](qcIAcquireInfoText* self, uint32_t* count, char16_t* buffer) {
        return Object::run<Info>(self, 108, 3, [&](Info& i) {
            // The text is written before the configured result is returned, so the settings can
            // pair a failure code with a filled buffer.
            writeFixedText(i.config_.infoText, count, buffer, sim().config()->hostileMode(108, 3));
            return i.config_.infoTextResult;
        });
    }};
const qcIAcquireInfo64_Table Info::kValue64 = {
    qmSimCommonSlots(qcIAcquireInfo64), [](qcIAcquireInfo64* self, uint64_t* value) {
        return Object::run<Info>(self, 96, 3, [&](Info& i) {
            if (value) *value = i.config_.infoValue64;
            return 0;
        });
    }};

// The callback objects a FIFO was given and the thread that calls them. Shared with the thread,
// so a FIFO released on that thread (a callback ending its FIFO) leaves it something to read.
struct Events {
    // Held here as well as in the FIFO, because the event thread may still read it after the FIFO
    // is gone.
    std::shared_ptr<const Config> config;
    // Atomic because registration stores these while the event thread or the acquiring thread
    // loads them. The pointers are kept as given, with no reference taken, and a null slot is
    // skipped.
    std::array<std::atomic<qcICallbackFn*>, 3> plain{};
    std::array<std::atomic<qcICallbackInfoFn*>, 3> info{};
    std::mutex lock;
    std::condition_variable wake;
    // Set by the FIFO's last release, which may happen inside one of the calls below (a callback
    // ending its FIFO): no callback object is called once it is set.
    std::atomic<bool> stop{false};
    // Counted up after all three slots have been fired, and logged when the FIFO ends.
    std::atomic<unsigned long> rounds{0};

    // The event thread's loop: wait one period, fire the three slots, count the round. The wait
    // comes first, so nothing is fired until a full period has passed. With a period of 0 the
    // rounds follow each other without a pause.
    void run() {
        const auto period = std::chrono::microseconds(config->fifo.firePeriod);
        for (;;) {
            {
                // The lock covers only the wait and is dropped before the callbacks run. A
                // callback may release the FIFO, whose destructor takes this same lock on this
                // same thread and would otherwise block on itself.
                std::unique_lock<std::mutex> guard(lock);
                // The predicate makes a spurious wakeup go back to waiting. True means stop was
                // set and the thread ends; false means the period ran out and a round is due.
                if (wake.wait_for(guard, period, [&] { return stop.load(); })) return;
            }
            for (std::size_t k = 0; k < plain.size(); ++k) fire(k);
            ++rounds;
        }
    }

    // Calls the plain and the information callback of slot k (0: complete, 1: move part,
    // 2: overrun).
    void fire(std::size_t k) {
        // The pointer is loaded once, so the null test and the call see the same object even if
        // another thread registers a new one in between.
        if (qcICallbackFn* f = plain[k].load(); f && !stop) f->table->invoke(f);
        qcICallbackInfoFn* f = info[k].load();
        // stop is tested again because the plain callback just called may have released the FIFO.
        if (!f || stop) return;
        // A fresh object for each call. The release after the call drops the reference it was
        // created with, so a callback that wants to keep the object must take a reference of its
        // own.
        Info* object = new Info(config->fifo);
        f->table->invoke(f, object->first());
        object->release();
    }
};

// The settings of the format a FIFO is made for (the defaults under that name when the module
// does not list it).
FormatConfig formatNamed(const Config& config, const std::u16string& name) {
    // Returns a copy, so the caller's settings do not depend on the module's list. If a name is
    // listed twice, the first entry wins.
    for (const FormatConfig& f : config.formats)
        if (f.name == name) return f;
    FormatConfig f;
    f.name = name;
    return f;
}

class Fifo : public Object {
  public:
    // The order matters: `config` is copied into config_ and read by formatNamed first, and only
    // the body moves it into the events. The events exist before the acquisition whose callback
    // points at them.
    Fifo(std::shared_ptr<const Config> config, const std::u16string& format, int32_t kind,
         uint32_t board)
        : Object("fifo"),
          config_(config),
          events_(std::make_shared<Events>()),
          acquisition_(std::make_unique<Acquisition>(formatNamed(*config, format), board)) {
        events_->config = std::move(config);
        // Each free-running frame is a completion: its callbacks run on the acquiring thread,
        // which ends (with the acquisition) before the events go.
        acquisition_->onFrame = [events = events_.get()] { events->fire(0); };
        sim().log("fifo for %s kind %d", toUtf8(format).c_str(), kind);
        // A negative period means no event thread. The completion callbacks can then still come
        // from free-running frames, but slots 1 and 2 are not fired.
        if (fifo().firePeriod >= 0) {
            // The thread gets its own shared pointer to the events, unlike onFrame above, because
            // it may outlive the FIFO when it has to be detached.
            thread_ = std::thread([events = events_] { events->run(); });
        }
    }
    // May run on the event thread itself, when a callback drops the last reference. First the
    // acquiring thread goes, since it calls into the events by plain pointer, then the event
    // thread is told to stop.
    ~Fifo() override {
        acquisition_.reset();  // its thread ends first
        if (thread_.joinable()) {
            {
                // stop is set under the lock so that it cannot fall between the thread's test of
                // it and the start of its wait. The wakeup would be lost there, and the join would
                // last until the period ran out.
                std::lock_guard<std::mutex> guard(events_->lock);
                events_->stop = true;
            }
            events_->wake.notify_all();
            // A thread cannot join itself, so on the event thread it is detached instead. It then
            // finds stop set, skips the remaining callbacks and leaves its loop.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();  // the thread owns its events and ends when this call returns
            else
                thread_.join();
        }
        // When this runs inside a callback, the round in progress is not yet in the count.
        sim().log("fifo events: %lu rounds", events_->rounds.load());
    }
    qcIUnknown* first() { return handOut(unknown_); }
    const FifoConfig& fifo() const { return config_->fifo; }
    Events& events() { return *events_; }
    // A plain pointer without a reference added; it is good only while the caller holds the FIFO.
    qcIDriverFifo* driverFifo() { return &driver_.iface; }
    Acquisition& acquisition() { return *acquisition_; }

    // Keeps the number exactly as operation 5 gave it, for operation 6 to read back: enabling with
    // 5 reads 5, while the acquisition only learns true. It starts at 1 to match the acquisition,
    // which starts enabled.
    uint32_t triggerEnabled = 1;

  protected:
    qcIUnknown* query(int32_t id) override;

  private:
    static const qcIUnknown_Table kUnknown;
    static const qcIDriverFifo_Table kDriver;

    std::shared_ptr<const Config> config_;
    std::shared_ptr<Events> events_;
    std::thread thread_;
    std::unique_ptr<Acquisition> acquisition_;
    Face<qcIUnknown> unknown_ = face<qcIUnknown>(&kUnknown, this);
    Face<qcIDriverFifo> driver_ = face<qcIDriverFifo>(&kDriver, this);
};

// One optional interface of a driver FIFO: an object of its own that holds the FIFO.
class PartBase : public Object {
  public:
    // The reference taken here keeps the FIFO alive as long as one of its parts is held, so the
    // FIFO's destructor runs only after the last part has gone. The id goes into the object's
    // name, so the pool part is "fifo61".
    PartBase(Fifo& fifo, int32_t id) : Object(("fifo" + std::to_string(id)).c_str()), fifo_(fifo) {
        fifo_.addRef();
    }
    ~PartBase() override { fifo_.release(); }
    Fifo& fifo() { return fifo_; }

  private:
    Fifo& fifo_;
};

template <class I>
class FifoPart : public PartBase {
  public:
    // The table arrives without its type and is cast back to the one `I` names, so the compiler
    // cannot catch a wrong pair. The interface type and the table must be matched by the caller,
    // as Fifo::query does.
    FifoPart(Fifo& fifo, int32_t id, const void* table)
        : PartBase(fifo, id), face_{I{static_cast<decltype(I::table)>(table)}, this} {}
    qcIUnknown* first() { return handOut(face_); }

  protected:
    // A part answers only for itself: the plain interface is its own face, and it does not forward
    // other ids to the FIFO. From a part there is no way back to interface 24.
    qcIUnknown* query(int32_t id) override {
        if (id == qeIIdUnknown) return share(face_);
        return nullptr;
    }

  private:
    Face<I> face_;
};

// Reaches the FIFO without going through Object::run. It serves to read a setting for an argument
// before the operation proper is run.
template <class I>
Fifo& fifoOfPart(I* self) {
    return Object::ownerOf<PartBase>(self).fifo();
}

// Runs an operation of a part, with its FIFO at hand.
template <class I, class Body>
int32_t runPart(I* self, int32_t iid, int32_t op, Body&& body) {
    // The object is looked up as PartBase, so one helper serves the parts of every interface type.
    return Object::run<PartBase>(self, iid, op, [&](PartBase& p) { return body(p.fifo()); });
}

// `value` is worked out before the call, so it is fetched even when `out` is null and the
// operation fails.
template <class I>
int32_t writeValue(I* self, int32_t iid, int32_t op, uint32_t* out, uint32_t value) {
    return runPart(self, iid, op, [&](Fifo&) {
        if (!out) return kFailed;
        *out = value;
        return 0;
    });
}

const qcICallbackRegistration_Table kCallbacks = {
    qmSimCommonSlots(qcICallbackRegistration),
    [](qcICallbackRegistration* self, qcICallbackFn* f) {
        // Operations 3, 4 and 5 fill slots 0, 1 and 2, in the order Events::fire uses. The comma
        // stores the pointer and then yields 0 as the result. Registering null clears the slot,
        // and a new object replaces the old one from the next load on.
        return runPart(self, 30, 3, [&](Fifo& o) { return o.events().plain[0] = f, 0; });
    },
    [](qcICallbackRegistration* self, qcICallbackFn* f) {
        return runPart(self, 30, 4, [&](Fifo& o) { return o.events().plain[1] = f, 0; });
    },
    [](qcICallbackRegistration* self, qcICallbackFn* f) {
        return runPart(self, 30, 5, [&](Fifo& o) { return o.events().plain[2] = f, 0; });
    }};
const qcICallbackInfoRegistration_Table kInfoCallbacks = {
    qmSimCommonSlots(qcICallbackInfoRegistration),
    [](qcICallbackInfoRegistration* self, qcICallbackInfoFn* f) {
        // The same three slots for the callbacks that receive an information object. Both kinds
        // can be registered together; the plain one is then called first.
        return runPart(self, 31, 3, [&](Fifo& o) { return o.events().info[0] = f, 0; });
    },
    [](qcICallbackInfoRegistration* self, qcICallbackInfoFn* f) {
        return runPart(self, 31, 4, [&](Fifo& o) { return o.events().info[1] = f, 0; });
    },
    [](qcICallbackInfoRegistration* self, qcICallbackInfoFn* f) {
        return runPart(self, 31, 5, [&](Fifo& o) { return o.events().info[2] = f, 0; });
    }};

const qcIFifoCodeFlag_Table kCodeFlag = {
    qmSimCommonSlots(qcIFifoCodeFlag), [](qcIFifoCodeFlag* self, uint32_t code, uint32_t* flag) {
        // The code is only logged; the flag is the same configured value for every code.
        sim().log("optional code flag %u", code);
        return writeValue(self, 29, 3, flag, fifoOfPart(self).fifo().optionalFlag);
    }};

const qcIMasterSlave_Table kMasterSlave = {
    qmSimCommonSlots(qcIMasterSlave),
    [](qcIMasterSlave* self, qcIDriverFifo* other, uint32_t* flag) {
        sim().log("is valid master %s", other ? "given" : "null");
        // The answer comes from the settings and does not depend on the other FIFO, which is
        // logged only as given or null.
        return writeValue(self, 65, 3, flag, fifoOfPart(self).fifo().masterFlag);
    },
    [](qcIMasterSlave* self, qcIDriverFifo* master) {
        // Accepts any master, null included, and keeps nothing of it.
        return runPart(self, 65, 4, [&](Fifo&) {
            sim().log("set master %s", master ? "given" : "null");
            return 0;
        });
    }};

const qcISupportedCodes_Table kCodes = {
    qmSimCommonSlots(qcISupportedCodes),
    [](qcISupportedCodes* self, uint32_t* code, uint32_t index) {
        return runPart(self, 83, 3, [&](Fifo& o) {
            const FifoConfig& f = o.fifo();
            if (!code) return kFailed;
            // With `list`, a 0 marks the end: codes 5 and 9 answer 5, 9, 0 for index 0, 1, 2.
            // `never0` answers index + 1, so a caller waiting for the 0 finds no end at any
            // sensible index. `nowrite` reports success but leaves the caller's variable as it
            // was.
            switch (f.codesMode) {
                case FifoConfig::Codes::nowrite:
                    break;
                case FifoConfig::Codes::never0:
                    *code = index + 1;
                    break;
                case FifoConfig::Codes::list:
                    *code = index < f.codes.size() ? f.codes[index] : 0;
                    break;
            }
            return 0;
        });
    }};

const qcISupportedCodeTest_Table kCodeTest = {
    qmSimCommonSlots(qcISupportedCodeTest),
    [](qcISupportedCodeTest* self, uint32_t code, uint32_t* flag) {
        return runPart(self, 120, 3, [&](Fifo& o) {
            const auto& codes = o.fifo().codes;
            // Looks only at the configured codes and ignores codesMode, so it can disagree with
            // what 83 lists. A null flag is skipped and still counts as success.
            if (flag) *flag = std::find(codes.begin(), codes.end(), code) != codes.end();
            return 0;
        });
    }};

const qcIWaitText_Table kWaitText = {
    qmSimCommonSlots(qcIWaitText),
    [](qcIWaitText* self, double seconds, uint32_t* flag, char16_t* buffer) {
        return runPart(self, 118, 3, [&](Fifo& o) {
            // The time is only logged; the call answers at once.
            sim().log("wait text %g", seconds);
            if (flag) *flag = o.fifo().waitFlag;
            // The operation has no count parameter, so the fixed size of the interface stands in,
            // held in a local that is dropped afterwards.
            uint32_t count = qeDriverFixedTextUnits;
            writeFixedText(o.fifo().waitText, &count, buffer, sim().config()->hostileMode(118, 3));
            return 0;
        });
    }};
const qcIWaitTextOld_Table kWaitTextOld = {
    qmSimCommonSlots(qcIWaitTextOld), [](qcIWaitTextOld* self, double seconds, uint32_t* flag) {
        return runPart(self, 28, 3, [&](Fifo& o) {
            sim().log("wait %g", seconds);
            // The older form gives the same configured flag, without a text.
            if (flag) *flag = o.fifo().waitFlag;
            return 0;
        });
    }};

const qcIFifoOps45_Table kOps45 = {
    qmSimCommonSlots(qcIFifoOps45),
    [](qcIFifoOps45* self, uint32_t a) {
        // The result itself carries the answer, different for each operation so that a mixed-up
        // slot shows: for 10, this one returns 11, the next 12, and operation 4 of 93 returns 13.
        return runPart(self, 45, 3, [&](Fifo&) { return static_cast<int32_t>(a + 1); });
    },
    [](qcIFifoOps45* self, uint32_t a) {
        return runPart(self, 45, 4, [&](Fifo&) { return static_cast<int32_t>(a + 2); });
    }};
const qcIFifoOps93_Table kOps93 = {
    qmSimCommonSlots(qcIFifoOps93),
    [](qcIFifoOps93* self, uint32_t* v) { return writeValue(self, 93, 3, v, 93); },
    [](qcIFifoOps93* self, uint32_t a) {
        return runPart(self, 93, 4, [&](Fifo&) { return static_cast<int32_t>(a + 3); });
    },
    [](qcIFifoOps93* self, uint32_t* v) { return writeValue(self, 93, 5, v, 39); }};
// 61: the library's pel pool, kept by the FIFO's acquisition.
const qcIDriverPelPool_Table kDriverPelPool = {
    qmSimCommonSlots(qcIDriverPelPool),
    [](qcIDriverPelPool* self, uint32_t* a) {
        // A null output fails here, before the acquisition is asked; operation 4 below needs both
        // of its outputs.
        return runPart(self, 61, 3,
                       [&](Fifo& f) { return a ? f.acquisition().poolStatus(a) : kFailed; });
    },
    [](qcIDriverPelPool* self, uint32_t* b, uint32_t* c) {
        return runPart(self, 61, 4, [&](Fifo& f) {
            return b && c ? f.acquisition().poolStatusDetail(b, c) : kFailed;
        });
    },
    [](qcIDriverPelPool* self, qcIPelPool_Core_v0* pool) {
        // The pool goes on unchecked, since null is a valid value that takes the current pool
        // away.
        return runPart(self, 61, 5, [&](Fifo& f) { return f.acquisition().setPool(pool); });
    }};
template <class I>
qcIUnknown* part(Fifo& fifo, int32_t id, const void* table) {
    // Makes a new part on each call, so asking twice for the same id gives two separate objects,
    // each holding the FIFO. The returned pointer carries the part's first reference.
    return (new FifoPart<I>(fifo, id, table))->first();
}

// The plain interface and 24 are faces of the FIFO itself and share its lifetime; every other id
// gets a part of its own. Apart from the plain interface, an id must be listed in the settings,
// and a listed id without a case still gives null.
qcIUnknown* Fifo::query(int32_t id) {
    if (id == qeIIdUnknown) return share(unknown_);
    if (!fifo().interfaces.count(id)) return nullptr;
    switch (id) {
        case qeIIdDriverFifo:
            return share(driver_);
        case qeIIdCallbackRegistration:
            return part<qcICallbackRegistration>(*this, id, &kCallbacks);
        case qeIIdCallbackRegistration2:
            return part<qcICallbackInfoRegistration>(*this, id, &kInfoCallbacks);
        case qeIIdFifoCodeFlag:
            return part<qcIFifoCodeFlag>(*this, id, &kCodeFlag);
        case qeIIdMasterSlave:
            return part<qcIMasterSlave>(*this, id, &kMasterSlave);
        case qeIIdSupportedCodes:
            return part<qcISupportedCodes>(*this, id, &kCodes);
        case qeIIdSupportedCodeTest:
            return part<qcISupportedCodeTest>(*this, id, &kCodeTest);
        case qeIIdWaitText:
            return part<qcIWaitText>(*this, id, &kWaitText);
        case qeIIdWaitTextOld:
            return part<qcIWaitTextOld>(*this, id, &kWaitTextOld);
        // These share one maker outside this file, which gets the shared settings along with the
        // FIFO.
        case qeIIdCameraSetup:
        case qeIIdFifoOps38:
        case qeIIdFifoOps92:
        case qeIIdEncoder:
        case qeIIdPropertyRange:
        case qeIIdPropertyQuery:
        case qeIIdFifoOps111:
            return makePropertyPart(*this, id, config_);
        case qeIIdFifoOps45:
            return part<qcIFifoOps45>(*this, id, &kOps45);
        case qeIIdFifoOps93:
            return part<qcIFifoOps93>(*this, id, &kOps93);
        case qeIIdDriverPelPool:
            return part<qcIDriverPelPool>(*this, id, &kDriverPelPool);
        default:
            return nullptr;
    }
}

// --- 24
// --------------------------------------------------------------------------------------------

template <class Body>
int32_t runFifo(qcIDriverFifo* self, int32_t op, Body&& body) {
    // Fixes the interface number 24, so the table below names only its operation numbers.
    return Object::run<Fifo>(self, 24, op, body);
}

// The counterpart of writeValue for 24: here `get` runs only after the null test, with the FIFO
// passed in.
template <class Get>
int32_t fifoOut(qcIDriverFifo* self, int32_t op, uint32_t* out, Get get) {
    return runFifo(self, op, [&](Fifo& f) {
        if (!out) return kFailed;
        *out = get(f);
        return 0;
    });
}

// The free-running model: the trigger object's 13 flags, each read into a variable that holds
// all ones before, and how it answers the ids it is asked for.
int32_t customTrigger(Fifo&, qcITrigCustom* trigger) {
    // Failing here also keeps operation 8 from switching to free-running.
    if (!trigger) return kFailed;
    qcIUnknown* as34 = nullptr;
    qcIUnknown* as91 = nullptr;
    // Starts as a non-null pointer on purpose: the log says "null" only if the trigger really
    // cleared it when asked for 33, and a trigger that leaves the output alone shows as "given".
    qcIUnknown* as33 = reinterpret_cast<qcIUnknown*>(trigger);
    trigger->table->GetInterface(qf_driverUnknown(trigger), &as34, qeIIdTrigCustom);
    trigger->table->GetInterface(qf_driverUnknown(trigger), &as91, qeIIdTrigCustom2);
    trigger->table->GetInterface(qf_driverUnknown(trigger), &as33, 33);
    std::string flags;
    for (auto* op : trigger->table->flag) {
        // All ones marks a flag the operation did not write; it then shows in the log as
        // 4294967295.
        uint32_t value = 0xFFFFFFFFu;
        op(trigger, &value);
        // Appended, not "literal" + std::string: g++ 12 at -O3 warns falsely (-Wrestrict).
        if (!flags.empty()) flags += ' ';
        flags += std::to_string(value);
    }
    // "same as" needs a non-null answer for 34 that equals the one for 91, so two null answers are
    // logged as "differs from".
    sim().log("custom trigger flags %s; 34 %s 91; 33 %s", flags.c_str(),
              as34 && as34 == as91 ? "same as" : "differs from", as33 ? "given" : "null");
    // These two answers came with a reference each, which is given back here; the pointers were
    // needed only for the comparison.
    if (as34) as34->table->Release(qf_driverUnknown(as34));
    if (as91) as91->table->Release(qf_driverUnknown(as91));
    return 0;
}

const qcIUnknown_Table Fifo::kUnknown = {qmSimCommonSlots(qcIUnknown)};
const qcIDriverFifo_Table Fifo::kDriver = {
    qmSimCommonSlots(qcIDriverFifo),
    [](qcIDriverFifo* self, uint32_t code, uint32_t* flag) {
        sim().log("code flag %u", code);
        return fifoOut(self, 3, flag, [](Fifo& f) { return f.fifo().codeFlag; });
    },
    [](qcIDriverFifo* self, qcIUnknown* args, qcIUnknown** result) {
        // *result is cleared before the acquisition is asked, so a completion that fails leaves
        // null there instead of the caller's old pointer.
        return runFifo(self, 4, [&](Fifo& f) {
            if (!result) return kFailed;
            *result = nullptr;
            return f.acquisition().complete(args, result);
        });
    },
    [](qcIDriverFifo* self, uint32_t enable) {
        return runFifo(self, 5, [&](Fifo& f) {
            sim().log("trigger enable %u", enable);
            // The raw number is kept for operation 6, while the acquisition gets only on or off.
            f.triggerEnabled = enable;
            f.acquisition().setTriggerEnable(enable != 0);
            return 0;
        });
    },
    [](qcIDriverFifo* self, uint32_t* flag) {
        return fifoOut(self, 6, flag, [](Fifo& f) { return f.triggerEnabled; });
    },
    [](qcIDriverFifo* self, uint32_t code) {
        // The code is only logged; whatever its value, this operation leaves the free-running
        // model.
        return runFifo(self, 7, [&](Fifo& f) {
            sim().log("trigger code %u", code);
            f.acquisition().setFreeRun(false);
            return 0;
        });
    },
    [](qcIDriverFifo* self, qcITrigCustom* trigger) {
        return runFifo(self, 8, [&](Fifo& f) {
            const int32_t result = customTrigger(f, trigger);
            // Only a trigger object that passed customTrigger starts free-running; after a failure
            // the model stays as it was.
            if (result == 0) f.acquisition().setFreeRun(true);
            return result;
        });
    },
    [](qcIDriverFifo* self) { return runFifo(self, 9, [](Fifo&) { return 0; }); },
    [](qcIDriverFifo* self, uint32_t* flag) {
        // Operations 10 to 15 read flags 0 to 5 of the settings, the index being the operation
        // number less 10.
        return fifoOut(self, 10, flag, [](Fifo& f) { return f.fifo().flags[0]; });
    },
    [](qcIDriverFifo* self, uint32_t* flag) {
        return fifoOut(self, 11, flag, [](Fifo& f) { return f.fifo().flags[1]; });
    },
    [](qcIDriverFifo* self, uint32_t* flag) {
        return fifoOut(self, 12, flag, [](Fifo& f) { return f.fifo().flags[2]; });
    },
    [](qcIDriverFifo* self, uint32_t* flag) {
        return fifoOut(self, 13, flag, [](Fifo& f) { return f.fifo().flags[3]; });
    },
    [](qcIDriverFifo* self, uint32_t* flag) {
        return fifoOut(self, 14, flag, [](Fifo& f) { return f.fifo().flags[4]; });
    },
    [](qcIDriverFifo* self, uint32_t* flag) {
        return fifoOut(self, 15, flag, [](Fifo& f) { return f.fifo().flags[5]; });
    },
    [](qcIDriverFifo* self, uint32_t* value) {
        // Operations 16 to 18 read counts 0 to 2 in the same way, the index being the operation
        // number less 16.
        return fifoOut(self, 16, value, [](Fifo& f) { return f.fifo().counts[0]; });
    },
    [](qcIDriverFifo* self, uint32_t* value) {
        return fifoOut(self, 17, value, [](Fifo& f) { return f.fifo().counts[1]; });
    },
    [](qcIDriverFifo* self, uint32_t* value) {
        return fifoOut(self, 18, value, [](Fifo& f) { return f.fifo().counts[2]; });
    }};

}  // namespace

// Gives the caller the new FIFO's first reference, or null when the settings ask for no object.
// The board's creation operations store that null and still report success, so a caller has to
// test the pointer as well as the result.
qcIUnknown* makeFifo(std::shared_ptr<const Config> config, const std::u16string& format,
                     int32_t kind, uint32_t board) {
    if (config->fifo.nullObject) {
        sim().log("fifo for %s kind %d: no object", toUtf8(format).c_str(), kind);
        return nullptr;
    }
    return (new Fifo(config, format, kind, board))->first();
}

}  // namespace tqxsim
