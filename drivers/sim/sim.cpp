#include "drivers/sim/sim.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tqxsim {
namespace {

// Created by the entry, destroyed when the module unloads; a plain pointer, so that nothing of
// the module's state depends on the order of static destructors.
Sim* gSim = nullptr;

// Opens the log the settings name, or answers -1 with the reason it is not kept.
int openLog(const std::string& path, std::string* refusal) {
    char why[512] = "";
    const int fd = qf_driverOpenAppendFile(path.c_str(), why, sizeof why);
    if (fd < 0) *refusal = "log \"" + path + "\" not kept: " + why;
    return fd;
}

std::string ownFileName() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&makeRoot), &info) == 0 || !info.dli_fname) return {};
    // A module loaded through a descriptor is known by "/proc/self/fd/N", which names the file.
    char resolved[PATH_MAX];
    const char* name = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    const char* slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

}  // namespace

Sim& sim() {
    return *gSim;
}

Sim::Sim(std::string moduleName) : moduleName_(std::move(moduleName)) {
    reload();
}

Sim::~Sim() = default;

std::shared_ptr<const Config> Sim::config() const {
    std::lock_guard<std::mutex> guard(lock_);
    return config_;
}

void Sim::reload() {
    auto fresh = std::make_shared<const Config>(loadConfig(moduleName_));
    std::string logRefusal;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (log_.fd < 0 && !logFailed_ && !fresh->log.empty()) {
            log_.reset(openLog(fresh->log, &logRefusal));
            logPath_ = fresh->log;
        }
        logging_.store(log_.fd >= 0, std::memory_order_relaxed);
        faulty_.store(!fresh->faults.empty(), std::memory_order_relaxed);
        config_ = fresh;
    }
    for (const std::string& refusal : fresh->refusals) sayOnce(refusal);
    if (!logRefusal.empty()) sayOnce(logRefusal);
    log("settings %s: %zu boards, %zu formats", moduleName_.c_str(), fresh->boards.size(),
        fresh->formats.size());
    for (const std::string& p : fresh->problems) log("settings problem: %s", p.c_str());
}

void Sim::log(const char* format, ...) {
    if (!logging_.load(std::memory_order_relaxed)) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    writeLine(line);
}

void Sim::sayOnce(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!said_.insert(line).second) return;
    }
    qf_driverDebugLine((moduleName_ + ": " + line).c_str());
}

void Sim::writeLine(const std::string& line) {
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (log_.fd < 0) return;
        char why[512] = "";
        if (qf_driverAppendLine(log_.fd, line.c_str(), why, sizeof why)) return;
        // A log that lost a line is no record of the run: it is not written again.
        log_.reset();
        logFailed_ = true;
        logging_.store(false, std::memory_order_relaxed);
        failure = "log \"" + logPath_ + "\" no longer written: " + why;
    }
    sayOnce(failure);
}

void Sim::added(Object* o) {
    std::lock_guard<std::mutex> guard(lock_);
    live_.insert(o);
}

void Sim::removed(Object* o) {
    std::lock_guard<std::mutex> guard(lock_);
    live_.erase(o);
}

void Sim::setLastError(Object* error) {
    Object* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Object*& slot = lastErrors_[std::this_thread::get_id()];
        old = slot;
        slot = error;
    }
    if (old) old->release();
}

void Sim::unbalancedFace(const std::string& face, int32_t count) {
    log("face %s left at %d", face.c_str(), count);
    std::lock_guard<std::mutex> guard(lock_);
    unbalancedFaces_.push_back(face + " at " + std::to_string(count));
}

Object* Sim::takeLastError() {
    std::lock_guard<std::mutex> guard(lock_);
    const auto e = lastErrors_.find(std::this_thread::get_id());
    if (e == lastErrors_.end()) return nullptr;
    Object* error = e->second;
    lastErrors_.erase(e);
    return error;
}

void Sim::startAccelerator() {
    std::lock_guard<std::mutex> guard(lock_);
    if (acceleratorStarted_) return;
    acceleratorStarted_ = true;
    acceleratorStart_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point Sim::acceleratorStart() const {
    std::lock_guard<std::mutex> guard(lock_);
    return acceleratorStarted_ ? acceleratorStart_ : std::chrono::steady_clock::now();
}

bool Sim::unloadReport() {
    std::map<std::thread::id, Object*> errors;
    {
        std::lock_guard<std::mutex> guard(lock_);
        errors.swap(lastErrors_);
    }
    for (auto& e : errors)
        if (e.second) e.second->release();
    // Named under the lock: at the process's end another thread may still release one.
    std::vector<std::string> live, unbalanced;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Object* o : live_) live.push_back(o->name());
        unbalanced = unbalancedFaces_;
    }
    for (const std::string& face : unbalanced) log("unbalanced face %s", face.c_str());
    if (live.empty()) {
        log("live objects: none");
    } else {
        for (const std::string& name : live) log("live object %s", name.c_str());
    }
    log("unload %s", moduleName_.c_str());
    return live.empty();
}

// --- Objects ------------------------------------------------------------------------------------

namespace {
std::atomic<unsigned> gSerial{0};
}

Object::Object(const char* kind) : name_(std::string(kind) + "#" + std::to_string(++gSerial)) {
    sim().added(this);
    sim().log("new %s", name_.c_str());
}

Object::~Object() {
    sim().removed(this);
    sim().log("delete %s", name_.c_str());
}

int32_t Object::addRef() {
    const int32_t n = ++count_;
    sim().log("addref %s count=%d", name_.c_str(), n);
    return n;
}

int32_t Object::release() {
    // Named before the count falls: from then on another thread's release may delete the object.
    // A copy, not a formatting call: objects are released many times a frame.
    char name[64];
    name[name_.copy(name, sizeof name - 1)] = '\0';
    const int32_t n = --count_;
    sim().log("release %s count=%d", name, n);
    if (n == 0) {
        reportFaces();
        delete this;
    }
    return n;
}

void Object::faceReference(const void* face, int32_t delta) {
    std::lock_guard<std::mutex> guard(facesLock_);
    faces_[face].count += delta;
}

void Object::nameFace(const void* face, int32_t id) {
    std::lock_guard<std::mutex> guard(facesLock_);
    faces_[face].id = id;
}

void Object::reportFaces() {
    std::lock_guard<std::mutex> guard(facesLock_);
    for (const auto& [face, f] : faces_) {
        if (f.count == 0) continue;
        // Appended, not "." + std::string: g++ 12 at -O3 warns falsely (-Wrestrict).
        std::string named = name_ + ".";
        named += f.id < 0 ? std::string("first") : std::to_string(f.id);
        sim().unbalancedFace(named, f.count);
    }
}

int32_t Object::getInterface(qcIUnknown** out, int32_t id) {
    try {
        qcIUnknown* answer = query(id);
        if (answer && reinterpret_cast<Face<qcIUnknown>*>(answer)->owner == this)
            nameFace(answer, id);
        sim().log("getinterface %s %d -> %s", name_.c_str(), id, answer ? "given" : "null");
        if (out) {
            *out = answer;
        } else if (answer) {
            // Nowhere to put it: give the reference back.
            answer->table->Release(qf_driverUnknown(answer));
        }
        return 0;
    } catch (...) {
        if (out) *out = nullptr;
        return kFailed;
    }
}

int32_t Object::applyFault(int32_t iid, int32_t op) {
    if (!sim().faulty()) return 0;  // every operation passes here, frames many times each
    const auto config = sim().config();
    const FaultConfig* fault = config->fault(iid, op);
    if (!fault || fault->result == 0) return 0;
    // The failure's report replaces the thread's last one; "none" leaves no report at all.
    sim().setLastError(fault->error == FaultConfig::Error::none ? nullptr
                                                                : makeErrorObject(*fault));
    sim().log("call %s %d.%d -> %d (fault)", name_.c_str(), iid, op, fault->result);
    return fault->result;
}

void writeFixedText(const std::u16string& text, uint32_t* count, char16_t* buffer,
                    const std::string& hostile) {
    if (!count || !buffer || *count == 0) return;
    const std::size_t room = *count;
    if (hostile.compare(0, 6, "count ") == 0) {
        // An honest text, then a claim of a longer one.
        writeFixedText(text, count, buffer, "");
        *count = static_cast<uint32_t>(std::strtoul(hostile.c_str() + 6, nullptr, 0));
        return;
    }
    if (hostile == "unterminated") {
        for (std::size_t i = 0; i < room; ++i)
            buffer[i] = text.empty() ? u'x' : text[i % text.size()];
        return;
    }
    std::u16string t = text;
    if (hostile == "illformed") t += static_cast<char16_t>(0xD800);
    const std::size_t n = t.size() < room - 1 ? t.size() : room - 1;
    std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = u'\0';
}

}  // namespace tqxsim

extern "C" qmDriverExport qcIUnknown* GetComponentInterface(void) {
    try {
        if (!tqxsim::gSim) tqxsim::gSim = new tqxsim::Sim(tqxsim::ownFileName());
        tqxsim::sim().log("entry");
        if (tqxsim::sim().config()->nullRoot) return nullptr;
        return tqxsim::makeRoot();
    } catch (...) {
        return nullptr;
    }
}

// Runs when the module is unloaded (or the process ends with it loaded). A process that ends
// while one of its threads still holds objects of the module (completing a frame, say) keeps the
// state they use: the module's memory goes with the process.
__attribute__((destructor)) static void tqxSimUnload() {
    if (!tqxsim::gSim) return;
    if (!tqxsim::gSim->unloadReport()) return;
    delete tqxsim::gSim;
    tqxsim::gSim = nullptr;
}
