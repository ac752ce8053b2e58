// The implementation base behind qcAcqImage: one class per pixel format.
#pragma once

#include "std/pelbuf/pelbuffer.h"
#include "std/pelbuf/threeplane.h"
#include "std/types.h"

// Both tests and all three conversions are pure, so a pixel format must answer each of them, if
// only with an unbound buffer.
class qc_AcqImage {
  public:
    qc_AcqImage() = default;
    qc_AcqImage(const qc_AcqImage&) = delete;
    qc_AcqImage& operator=(const qc_AcqImage&) = delete;
    // Virtual because qcAcqImage deletes its implementation through a pointer to this base.
    virtual ~qc_AcqImage() = default;

    virtual bool isConvertibleTo(q_Int32 targetCode) const = 0;
    virtual bool isBound() const = 0;
    virtual qc3PlanePelBuffer to3Plane() const = 0;
    virtual qcPelBuffer<qcPackedRGB16Pel> toPackedRGB16() const = 0;
    virtual qcPelBuffer<qcPackedRGB32Pel> toPackedRGB32() const = 0;
};
