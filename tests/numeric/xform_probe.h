// A 2D transform kind for tests: maps p to (x + dx + k x^2, y + dy), linear when k is 0, and
// counts its live objects through its descriptor, so a test can check that every reference
// it handed out was given back. Its inverse fails with the status it is told to.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_xform2d.h>

namespace qn_test {

struct Probe {
    qn_Xform2d base;
    double dx, dy, k;
    qk_Status invertStatus;
};

inline int& probesAlive() {
    static int alive = 0;
    return alive;
}

inline qk_Status probeDestroy(void** payloadField, std::uint64_t) {
    --probesAlive();
    return qk_free(payloadField);
}

inline const qk_ObjectDescriptor* probeDescriptor() {
    static const qk_ObjectTable table = {probeDestroy, qk_objectAddRefAtomic,
                                         qk_objectReleaseAtomic};
    static const qk_ObjectDescriptor descriptor = {0, nullptr, &table};
    return &descriptor;
}

const qn_Xform2dOps* probeOps();

// A new probe assigned to *out (which must be initialised).
inline qk_Status newProbe(qk_Handle* out, double dx, double dy, double k = 0.0,
                          qk_Status invertStatus = qn_kOk) {
    void* block = nullptr;
    qk_Status st = qk_allocZeroed(sizeof(Probe), &block);
    if (qk_failed(st)) return st;
    Probe* p = static_cast<Probe*>(block);
    qn_xform2dInit(&p->base, probeOps(), probeDescriptor());
    p->dx = dx;
    p->dy = dy;
    p->k = k;
    p->invertStatus = invertStatus;
    ++probesAlive();
    return qk_handleAssign(out, &p->base.header);
}

inline Probe* probeOf(qn_Xform2d* o) {
    return reinterpret_cast<Probe*>(o);
}

inline const qn_Xform2dOps* probeOps() {
    static const qn_Xform2dOps ops = {[](qn_Xform2d* o, const qn_Vec2* in, qn_Vec2* out) {
                                          const Probe* p = probeOf(o);
                                          const double x = in->x, y = in->y;
                                          *out = {x + p->dx + p->k * x * x, y + p->dy};
                                          return qn_kOk;
                                      },
                                      [](qn_Xform2d* o, std::uint32_t* out) {
                                          *out = probeOf(o)->k == 0.0 ? 1u : 0u;
                                          return qn_kOk;
                                      },
                                      [](qn_Xform2d* o, const qn_Vec2* pt, qn_Affine2* out) {
                                          const Probe* p = probeOf(o);
                                          const double d = 1.0 + 2.0 * p->k * pt->x;
                                          const double fx = pt->x + p->dx + p->k * pt->x * pt->x;
                                          *out = {fx - d * pt->x, p->dy, d, 0.0, 0.0, 1.0};
                                          return qn_kOk;
                                      },
                                      qn_xform2dCompose,
                                      [](qn_Xform2d* o, qk_Handle* out) {
                                          const Probe* p = probeOf(o);
                                          if (qk_failed(p->invertStatus)) return p->invertStatus;
                                          return newProbe(out, -p->dx, -p->dy,
                                                          p->k == 0.0 ? 0.0 : -p->k);
                                      },
                                      [](qn_Xform2d* o, qk_Handle* out) {
                                          const Probe* p = probeOf(o);
                                          return newProbe(out, p->dx, p->dy, p->k, p->invertStatus);
                                      }};
    return &ops;
}

// The number of references to a handle's object.
inline std::uint32_t refCount(const qk_Handle& h) {
    return h == nullptr ? 0 : *h->counter;
}

// Owns one handle for a test.
class Handle {
  public:
    Handle() = default;
    ~Handle() { qk_handleRelease(&h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    qk_Handle* ptr() { return &h_; }
    const qk_Handle* ptr() const { return &h_; }
    qk_Handle get() const { return h_; }
    qn_Xform2d* object() const { return qn_xform2dObject(&h_); }

  private:
    qk_Handle h_ = nullptr;
};

}  // namespace qn_test
