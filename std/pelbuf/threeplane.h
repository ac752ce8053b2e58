// Three-plane colour pels: a root that holds three 8-bit plane roots (red, green, blue) of equal
// size and shares their pels, and the colour-space error family.
#pragma once

#include "std/except/except.h"
#include "std/pelbuf/pelroot.h"
#include "std/types.h"

class qcColorSpaceDefs {
  public:
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        int archive(qcArchive& a) override;
    };
    // Arrives only through archives.
    class BadColorSpace : public Errors {
        qmDeclareException(BadColorSpace) using Errors::Errors;
    };
};

template <>
class qcPelRoot<qc3PlanePel> : public qc_PelRoot {
  public:
    using Pel = qc3PlanePel;
    using PlaneHandle = qcTypedPelRootHandle<q_UInt8>;

    // The empty root: no planes, every size 0.
    qcPelRoot();
    // Holds three 8-bit plane roots, which must have equal width, height and row pitch
    // (qcPel::BadWindow otherwise, before anything is taken). Width, height, alignment and
    // pitch are plane 0's.
    qcPelRoot(qcPelRoot<q_UInt8>* plane0, qcPelRoot<q_UInt8>* plane1, qcPelRoot<q_UInt8>* plane2);
    // Releases the planes, 2 first.
    ~qcPelRoot() override;

    void invariant() const override;
    int archive(qcArchive& a) override;
    void prepareLoad(qcArchive& a, bool flag) override;

    // Plane k (0, 1, 2; qcInvariantFailure otherwise); null in an empty root.
    qcPelRoot<q_UInt8>* planeRoot(int k) const;
    q_UInt8* planeFirstPel(int k) const;

  private:
    // Plane roots that can be held together, or qcPel::BadWindow.
    static void checkPlanes(qcPelRoot<q_UInt8>* const planes[3]);
    void archiveBody(qcArchive& a);
    void takeFirstPels() noexcept;

    q_UInt8* firstPels_[3] = {nullptr, nullptr, nullptr};
    PlaneHandle planes_[3];
};
