// A driver's completion result written from the driver header alone: one object that answers
// 25 and 26 (the delivered image), 51 (its description), 73 (its image transfer, when listed) and
// 0, over bytes it owns, with every answer scriptable. Tests and the delivery fuzzer feed it to
// the converters.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include <tqx/boards/driver_interface.h>

namespace tqx::test {

class FakeDriverImage {
  public:
    // Geometry and flags as the driver reports them.
    uint32_t width = 0, height = 0, rowUpdate = 0;
    int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    uint32_t offsetValid = 0;
    int32_t offsetX = 0, offsetY = 0;
    uint32_t xformValid = 0;
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    uint32_t pelsValid = 1;
    int32_t pelsValidResult = 0;  // a non-zero result counts as no valid pels
    uint32_t remote = 0;
    uint32_t kind = 1;
    int32_t pixelFormat = 0;
    // What GetInterface answers besides 0.
    std::set<int32_t> interfaces{25, 26, 51};
    // The pels: plane k starts at bytes[k * planeBytes].
    std::vector<uint8_t> bytes;
    std::size_t planeBytes = 0;
    // Range geometry (122, answered when listed in `interfaces`): row-major matrix, translation.
    double range[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    FakeDriverImage() = default;
    FakeDriverImage(const FakeDriverImage&) = delete;
    FakeDriverImage& operator=(const FakeDriverImage&) = delete;

    // A whole-image window over w x h pels with the pitch, `pelSize` bytes each, and `planes`
    // planes of zeroed bytes.
    void shape(uint32_t w, uint32_t h, uint32_t pitch, uint32_t pelSize = 1, uint32_t planes = 1) {
        width = w;
        height = h;
        rowUpdate = pitch;
        windowX = windowY = 0;
        windowWidth = static_cast<int32_t>(w);
        windowHeight = static_cast<int32_t>(h);
        planeBytes = std::size_t{pitch} * h * pelSize;
        bytes.assign(planeBytes * planes, 0);
    }

    qcIDriverImage* image() { return &image_.iface; }
    qcIImageDescription* description() { return &description_.iface; }
    int32_t references() const { return refs_.load(); }

    // 73's copies: how many were asked, and what 3 answers (0: it copies).
    int32_t copies = 0;
    int32_t copyResult = 0;
    // Copies the window of its 8-bit pels (rows rowUpdate apart) into the destination, at its
    // pitch; a window outside its image or its bytes fails with 1.
    int32_t copyWindow(uint8_t* to, uint32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
        ++copies;
        if (copyResult) return copyResult;
        const bool inside = x >= 0 && y >= 0 && w >= 0 && h >= 0 &&
                            int64_t{x} + w <= int64_t{width} && int64_t{y} + h <= int64_t{height} &&
                            uint64_t{rowUpdate} * height <= bytes.size() && pitch >= uint32_t(w);
        // A pitch below the width claims fewer bytes than the rows read: the window's last byte
        // must lie in them too.
        const uint64_t last = uint64_t{rowUpdate} * (uint64_t(y) + h - 1) + uint64_t(x) + w;
        const bool held = w == 0 || h == 0 || last <= bytes.size();
        if (!inside || !held) return 1;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                to[std::size_t{pitch} * r + c] =
                    bytes[std::size_t{rowUpdate} * (y + r) + std::size_t(x + c)];
        return 0;
    }

  private:
    template <class I>
    struct Face {
        I iface;
        FakeDriverImage* owner;
    };
    template <class I>
    static FakeDriverImage& of(I* self) {
        return *reinterpret_cast<Face<I>*>(self)->owner;
    }
    static int32_t getInterface(qcIUnknown* self, qcIUnknown** out, int32_t id) {
        FakeDriverImage& o = of(self);
        if (!out) return 0;
        *out = nullptr;
        if (id == 0 || ((id == 25 || id == 26) && o.interfaces.count(id))) {
            *out = reinterpret_cast<qcIUnknown*>(&o.image_.iface);
        } else if (id == 51 && o.interfaces.count(51)) {
            *out = reinterpret_cast<qcIUnknown*>(&o.description_.iface);
        } else if (id == 122 && o.interfaces.count(122)) {
            *out = reinterpret_cast<qcIUnknown*>(&o.range_.iface);
        } else if (id == 73 && o.interfaces.count(73)) {
            *out = reinterpret_cast<qcIUnknown*>(&o.transfer_.iface);
        }
        if (*out) o.refs_.fetch_add(1);
        return 0;
    }
    static int32_t addRef(qcIUnknown* self) { return of(self).refs_.fetch_add(1) + 1; }
    static int32_t release(qcIUnknown* self) { return of(self).refs_.fetch_sub(1) - 1; }
    static int32_t nothing(qcIDriverImage*) { return 0; }

    // Defined after the class: their bodies use the class, which is complete only there.
    static const qcIDriverImage_Table kImage;
    static const qcIImageDescription_Table kDescription;
    static const qcIRangeGeometry_Table kRange;
    static const qcIFastImageTransfer_Table kTransfer;

    std::atomic<int32_t> refs_{1};
    Face<qcIDriverImage> image_{{&kImage}, this};
    Face<qcIImageDescription> description_{{&kDescription}, this};
    Face<qcIRangeGeometry> range_{{&kRange}, this};
    Face<qcIFastImageTransfer> transfer_{{&kTransfer}, this};
};

inline constexpr qcIFastImageTransfer_Table FakeDriverImage::kTransfer = {
    &getInterface, &addRef, &release,
    [](qcIFastImageTransfer* s, void* to, uint32_t pitch, uint32_t, int32_t x, int32_t y, int32_t w,
       int32_t h,
       uint32_t) { return of(s).copyWindow(static_cast<uint8_t*>(to), pitch, x, y, w, h); },
    // Only 8-bit pels here.
    [](qcIFastImageTransfer*, void*, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
       uint32_t) { return 1; },
    [](qcIFastImageTransfer*, void*, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
       uint32_t) { return 1; }};

inline constexpr qcIDriverImage_Table FakeDriverImage::kImage = {
    &getInterface,
    &addRef,
    &release,
    [](qcIDriverImage* s, int32_t* x, int32_t* y) {
        *x = of(s).offsetX;
        *y = of(s).offsetY;
        return 0;
    },
    &nothing,
    &nothing,
    &nothing,
    [](qcIDriverImage* s, uint32_t* v) {
        *v = of(s).rowUpdate;
        return 0;
    },
    [](qcIDriverImage* s, uint32_t* v) {
        *v = of(s).height;
        return 0;
    },
    [](qcIDriverImage* s, uint32_t* v) {
        *v = of(s).width;
        return 0;
    },
    [](qcIDriverImage* s, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
        FakeDriverImage& o = of(s);
        *x = o.windowX;
        *y = o.windowY;
        *w = o.windowWidth;
        *h = o.windowHeight;
        return 0;
    },
    [](qcIDriverImage* s, double* x, double* y) {
        *x = of(s).tx;
        *y = of(s).ty;
        return 0;
    },
    [](qcIDriverImage* s, double* a, double* b, double* c, double* d) {
        FakeDriverImage& o = of(s);
        *a = o.a;
        *b = o.b;
        *c = o.c;
        *d = o.d;
        return 0;
    },
    [](qcIDriverImage* s, uint32_t* v) {
        *v = of(s).offsetValid;
        return 0;
    },
    [](qcIDriverImage* s, uint32_t* v) {
        *v = of(s).xformValid;
        return 0;
    },
    [](qcIDriverImage* s, uint32_t* v) {
        *v = of(s).pelsValid;
        return of(s).pelsValidResult;
    },
    [](qcIDriverImage* s, uint32_t* v) {
        *v = of(s).remote;
        return 0;
    },
    [](qcIDriverImage* s, uint64_t* v) {
        *v = reinterpret_cast<uintptr_t>(of(s).bytes.data());
        return 0;
    }};

inline constexpr qcIImageDescription_Table FakeDriverImage::kDescription = {
    &getInterface,
    &addRef,
    &release,
    [](qcIImageDescription* s, uint32_t* v) {
        *v = of(s).kind;
        return 0;
    },
    [](qcIImageDescription* s, uint32_t plane, uint64_t* v) {
        FakeDriverImage& o = of(s);
        *v = plane < 3 && (plane + 1) * o.planeBytes <= o.bytes.size()
                 ? reinterpret_cast<uintptr_t>(o.bytes.data() + plane * o.planeBytes)
                 : 0;
        return 0;
    },
    [](qcIImageDescription* s, int32_t* v) {
        *v = of(s).pixelFormat;
        return 0;
    }};

inline constexpr qcIRangeGeometry_Table FakeDriverImage::kRange = {
    &getInterface, &addRef, &release,
    [](qcIRangeGeometry* s, double matrix[9], double translation[3]) {
        const FakeDriverImage& o = of(s);
        for (int i = 0; i < 9; ++i) matrix[i] = o.range[i];
        for (int i = 0; i < 3; ++i) translation[i] = o.range[9 + i];
        return 0;
    }};

}  // namespace tqx::test
