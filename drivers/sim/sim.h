// The simulated frame-grabber driver: its module state and the base of its component objects.
//
// The module is a driver like any other: it includes the C driver header and nothing of the
// library's classes, and no exception leaves one of its entries. Each object is reference
// counted and may show several faces (interfaces with their own tables, one count). Every
// operation goes through Object::run, which logs it, applies a configured fault, and turns any
// exception into a failure result. At unload the module logs that no object is left; when the
// process ends with objects still held, their last release logs it. The code is organised by
// interface: module.cpp (root, 21, 22, 100, 124 and the error objects of 27), formats.cpp (35/115,
// 36, 99), board.cpp (23, 49, 66, 116), fifo.cpp (24 and its
// interfaces). A thread an object starts ends before that object goes, so
// the unload report never races one.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tqx/boards/driver_interface.h>

#include "drivers/sim/settings.h"

namespace tqxsim {

// A failure of the simulation itself (an exception inside an entry, an index out of range).
inline constexpr int32_t kFailed = static_cast<int32_t>(0x80004005u);

class Object;

// The state of one loaded copy of the module.
class Sim {
  public:
    explicit Sim(std::string moduleName);
    ~Sim();

    const std::string& moduleName() const { return moduleName_; }
    std::shared_ptr<const Config> config() const;
    // Reads the settings again (discovery does).
    void reload();
    // Whether the settings make any operation fail.
    bool faulty() const { return faulty_.load(std::memory_order_relaxed); }

    // Formats nothing unless a log file is open: frames pass here many times each.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void added(Object* o);
    void removed(Object* o);

    // The error object of the calling thread's last failed call: replaced by a failure, taken
    // (with its reference) by interface 21 operation 5.
    void setLastError(Object* error);
    Object* takeLastError();

    // The accelerator service: started once per module.
    void startAccelerator();
    std::chrono::steady_clock::time_point acceleratorStart() const;

    // A face of a deleted object whose references did not come back to zero through it: logged
    // now and named again by the unload report.
    void unbalancedFace(const std::string& face, int32_t count);

    // Drops what the module holds itself, then reports the live objects: at an unload every
    // object the library was given is back. True when none is left.
    bool unloadReport();

    // Writes a line on the library's debugging channel, the first time this copy has it to say:
    // discovery reads the settings again, and would repeat it.
    void sayOnce(const std::string& line);

  private:
    void writeLine(const std::string& line);

    std::string moduleName_;
    mutable std::mutex lock_;
    std::shared_ptr<const Config> config_;
    // The library's own owner (platform/ownedfd.h) is a class of the library, which a driver
    // built on the C header alone does not use: this one only closes the log once.
    struct LogFd {
        int fd = -1;
        LogFd() = default;
        LogFd(const LogFd&) = delete;
        LogFd& operator=(const LogFd&) = delete;
        ~LogFd() { reset(); }
        void reset(int to = -1) {
            if (fd >= 0) ::close(fd);
            fd = to;
        }
    };
    LogFd log_;               // the log's descriptor, or -1
    std::string logPath_;     // as the settings named it
    bool logFailed_ = false;  // a write failed: the log is not opened again
    std::atomic<bool> logging_{false};
    std::atomic<bool> faulty_{false};
    std::set<Object*> live_;
    std::vector<std::string> unbalancedFaces_;
    std::set<std::string> said_;
    std::map<std::thread::id, Object*> lastErrors_;
    bool acceleratorStarted_ = false;
    std::chrono::steady_clock::time_point acceleratorStart_;
};

// The module state; created by the entry, destroyed at unload.
Sim& sim();

class Object {
  public:
    // Starts with the one reference that its creator hands out.
    explicit Object(const char* kind);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int32_t addRef();
    int32_t release();
    int32_t getInterface(qcIUnknown** out, int32_t id);
    const std::string& name() const { return name_; }
    int32_t count() const { return count_.load(); }

    // A face: what a driver's caller holds, and the way back to the object.
    template <class I>
    struct Face {
        I iface;
        Object* owner;
    };
    template <class I, class T>
    static Face<I> face(const T* table, Object* owner) {
        return Face<I>{I{table}, owner};
    }
    template <class O, class I>
    static O& ownerOf(I* self) {
        return static_cast<O&>(*reinterpret_cast<Face<I>*>(self)->owner);
    }

    // Runs operation `op` of interface `iid` on the object behind `self`: logged, failed when
    // the settings say so, exceptions caught.
    template <class O, class I, class Body>
    static int32_t run(I* self, int32_t iid, int32_t op, Body&& body) noexcept {
        Object* o = reinterpret_cast<Face<I>*>(self)->owner;
        try {
            if (const int32_t failed = o->applyFault(iid, op)) return failed;
            const int32_t result = body(static_cast<O&>(*o));
            sim().log("call %s %d.%d -> %d", o->name().c_str(), iid, op, result);
            return result;
        } catch (...) {
            sim().log("call %s %d.%d -> exception caught", o->name().c_str(), iid, op);
            return kFailed;
        }
    }

    // The common entries of every table, in the table's own signature: every face has the
    // same layout, its interface and then its owner.
    static int32_t slotGetInterface(qcIUnknown* self, qcIUnknown** out, int32_t id) {
        return reinterpret_cast<Face<qcIUnknown>*>(self)->owner->getInterface(out, id);
    }
    static int32_t slotAddRef(qcIUnknown* self) {
        Object* o = reinterpret_cast<Face<qcIUnknown>*>(self)->owner;
        o->faceReference(self, +1);
        return o->addRef();
    }
    static int32_t slotRelease(qcIUnknown* self) {
        Object* o = reinterpret_cast<Face<qcIUnknown>*>(self)->owner;
        o->faceReference(self, -1);
        return o->release();
    }

    // References are also counted per face: what a caller got through one face it gives back
    // through the same. A face left at another count when the object goes is reported.
    void faceReference(const void* face, int32_t delta);
    // A face of this object (`iface` of one of its faces) with one more reference.
    qcIUnknown* shareFace(void* iface) {
        faceReference(iface, +1);
        addRef();
        return static_cast<qcIUnknown*>(iface);
    }

  protected:
    // The interface for `id`, carrying one reference (a face of this object after addRef, or a
    // new object), or null.
    virtual qcIUnknown* query(int32_t id) = 0;
    // A face of this object with one more reference.
    template <class I>
    qcIUnknown* share(Face<I>& f) {
        return shareFace(&f.iface);
    }

  private:
    int32_t applyFault(int32_t iid, int32_t op);
    void nameFace(const void* face, int32_t id);
    void reportFaces();

    struct FaceCount {
        int32_t id = -1;  // the id it was asked for; -1: handed out first
        int32_t count = 0;
    };
    std::mutex facesLock_;
    std::map<const void*, FaceCount> faces_;

    std::string name_;
    std::atomic<int32_t> count_{1};
};

// Hands a new object's face out (the object's first reference).
template <class I>
qcIUnknown* handOut(Object::Face<I>& f) {
    f.owner->faceReference(&f.iface, +1);
    return reinterpret_cast<qcIUnknown*>(&f.iface);
}

// The common entries of a table for interface I.
#define qmSimCommonSlots(I) &Object::slotGetInterface, &Object::slotAddRef, &Object::slotRelease

// Fixed-form text: at most `*count` units with a terminator when there is room.
void writeFixedText(const std::u16string& text, uint32_t* count, char16_t* buffer,
                    const std::string& hostile);

// The model side of a board (models.cpp): its faces answer the model interfaces, parallel IO
// and named features. The board object owns it; its faces are the board's.
class BoardModel {
  public:
    virtual ~BoardModel() = default;
    // A face for `id` with one more reference of the board, or null.
    virtual qcIUnknown* query(int32_t id) = 0;
};
std::unique_ptr<BoardModel> makeBoardModel(Object& board, const BoardModelConfig& config);

// Makers of the objects the module side hands out (module.cpp, formats.cpp, board.cpp).
qcIUnknown* makeRoot();
qcIUnknown* makeFormatEnum(int32_t listId);
qcIUnknown* makeBoard(uint32_t index, const BoardConfig& config,
                      std::shared_ptr<const Config> module);
// A driver FIFO object for a format (its first reference), or null when the settings say the
// creation answers none.
qcIUnknown* makeFifo(std::shared_ptr<const Config> config, const std::u16string& format,
                     int32_t kind, uint32_t board);
// A property interface (38, 92, 40, 75 or 46) of a driver FIFO, holding the FIFO (props.cpp).
qcIUnknown* makePropertyPart(Object& fifo, int32_t id, std::shared_ptr<const Config> config);
// The error object of a failed call (its first reference), and its qcIUnknown face.
Object* makeErrorObject(const FaultConfig& fault);
// An error object that hands over a board error of class `className` (a name of the board
// family, as "qcBoard::NotSupported") with that detail: the driver's own report of a failure.
Object* makeReportedError(const std::string& className, const std::string& detail);
qcIUnknown* errorObjectFace(Object* error);

}  // namespace tqxsim
