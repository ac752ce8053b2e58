/// \file
/// Three-plane colour pels: a root that holds three 8-bit plane roots (red, green, blue) of equal
/// size and shares their pels, and the colour-space error family.
#pragma once

#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelroot.h>
#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcColorSpaceDefs {
  public:
    /// Base of the colour-space errors, with a message.
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        int archive(qcArchive& a) override;
    };
    /// Arrives only through archives.
    class BadColorSpace : public Errors {
        qmDeclareException(BadColorSpace)
        using Errors::Errors;
    };
};

/// The root of three-plane colour pels: three 8-bit plane roots (red, green, blue) of one size,
/// whose pels it shares; a qc3PlanePelBuffer shows it.
template <>
class qcPelRoot<qc3PlanePel> : public qc_PelRoot {
  public:
    using Pel = qc3PlanePel;
    using PlaneHandle = qcTypedPelRootHandle<q_UInt8>;

    /// The empty root: no planes, every size 0.
    qcPelRoot();
    /// Holds three 8-bit plane roots, which must have equal width, height and row pitch
    /// (qcPel::BadWindow otherwise, before anything is taken). Width, height, alignment and
    /// pitch are plane 0's.
    qcPelRoot(qcPelRoot<q_UInt8>* plane0, qcPelRoot<q_UInt8>* plane1, qcPelRoot<q_UInt8>* plane2);
    /// The same from three bound 8-bit buffers, which give their roots up (and are left unbound)
    /// once the planes are found to match.
    qcPelRoot(qcPelBuffer<q_UInt8>& plane0, qcPelBuffer<q_UInt8>& plane1,
              qcPelBuffer<q_UInt8>& plane2);
    /// Releases the planes, 2 first.
    ~qcPelRoot() override;

    void invariant() const override;
    int archive(qcArchive& a) override;
    void prepareLoad(qcArchive& a, bool flag) override;

    /// Plane k (0, 1, 2; qcInvariantFailure otherwise); null in an empty root.
    qcPelRoot<q_UInt8>* planeRoot(int k) const;
    q_UInt8* planeFirstPel(int k) const;

  private:
    /// Plane roots that can be held together, or qcPel::BadWindow.
    static void checkPlanes(qcPelRoot<q_UInt8>* const planes[3]);
    void archiveBody(qcArchive& a);
    void takeFirstPels() noexcept;

    q_UInt8* firstPels_[3] = {nullptr, nullptr, nullptr};
    PlaneHandle planes_[3];
};

/// A windowed buffer over a three-plane root, with a colour space (1 after every constructor).
class qc3PlanePelBuffer : public qcPelBuffer<qc3PlanePel> {
  public:
    qc3PlanePelBuffer() = default;
    /// Window: the whole root, offset (0, 0).
    explicit qc3PlanePelBuffer(qcPelRoot<qc3PlanePel>* root) : qcPelBuffer<qc3PlanePel>(root) {}
    /// From three 8-bit plane buffers (red, green, blue), which are left unbound: plane 0's
    /// window, offset and client transform.
    qc3PlanePelBuffer(qcPelBuffer<q_UInt8>& plane0, qcPelBuffer<q_UInt8>& plane1,
                      qcPelBuffer<q_UInt8>& plane2);
    explicit qc3PlanePelBuffer(qcPelBuffer<q_UInt8> (&planes)[3])
        : qc3PlanePelBuffer(planes[0], planes[1], planes[2]) {}
    qc3PlanePelBuffer(const qc3PlanePelBuffer&) = default;
    qc3PlanePelBuffer& operator=(const qc3PlanePelBuffer&) = default;
    ~qc3PlanePelBuffer() override = default;

    /// Plane k (0 red, 1 green, 2 blue; qcInvariantFailure otherwise) as an 8-bit buffer with this
    /// buffer's window, offset and client transform, sharing the plane's pels.
    qcPelBuffer<q_UInt8> plane(int k) const;
    qcPelBuffer<q_UInt8> plane0() const { return plane(0); }
    qcPelBuffer<q_UInt8> plane1() const { return plane(1); }
    qcPelBuffer<q_UInt8> plane2() const { return plane(2); }

    q_Int32 colorSpace = 1;
};
