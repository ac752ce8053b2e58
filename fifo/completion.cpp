// Completion of an acquisition on a driver-backed FIFO: the driver step through operation 4 with
// the completion-arguments object, the conversion of what the driver delivered, and the closing
// step that reports the status and the acquire information.
#include <tqx/boards/unknownfg.h>
#include <tqx/boards/unknownmodule.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/acqimage_impl.h>
#include <tqx/fifo/completion.h>
#include <tqx/fifo/delivery.h>
#include <tqx/fifo/driverpool.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/pelbuf/pelpool.h>
#include <tqx/std/console/constream.h>

// --- Completion arguments ------------------------------------------------------------------------

struct qcCompleteArgsTable {
    static qcCompleteArgs_obj& of(qcITemp_CompleteArgs_v0* self) {
        return static_cast<qcCompleteArgs_obj&>(*qc_DriverObject::ownerOf(self));
    }
    static const qcITemp_CompleteArgs_v0_Table table;
};

const qcITemp_CompleteArgs_v0_Table qcCompleteArgsTable::table = {
    &qc_DriverObject::slotGetInterface,
    &qc_DriverObject::slotAddRef,
    &qc_DriverObject::slotRelease,
    [](qcITemp_CompleteArgs_v0* self, uint32_t* flag) {
        if (flag) *flag = of(self).makeLocal_;
        return 0;
    },
    [](qcITemp_CompleteArgs_v0* self, uint32_t* flag) {
        if (flag) *flag = of(self).driverFlag_;
        return 0;
    },
    [](qcITemp_CompleteArgs_v0* self, double* seconds) {
        if (seconds) *seconds = of(self).timeout_;
        return 0;
    },
    [](qcITemp_CompleteArgs_v0* self, uint32_t status) {
        of(self).status_.store(status, std::memory_order_release);
        return 0;
    },
    [](qcITemp_CompleteArgs_v0* self, qcIUnknown* info) {
        // Nothing of the library's failures reaches the driver's frames: the debugging channel
        // says what was dropped.
        try {
            qf_acquireInfoFromDriver(of(self).info_, info);
        } catch (...) {
            qf_reportAtDriverEntry(L"completion acquire information");
        }
        return 0;
    },
    [](qcITemp_CompleteArgs_v0*) {
        // The object is the completion's own: a driver has nothing to destroy.
        return 0;
    }};

qcCompleteArgs_obj::qcCompleteArgs_obj(const qcCompleteArgs& args) noexcept
    : qc_DriverObject(&qcCompleteArgsTable::table, qeIIdCompleteArgs),
      makeLocal_(args.makeLocal != 0),
      timeout_(args.timeout),
      driverFlag_(args.driverFlag != 0) {}

void qcCompleteArgs_obj::close(const qcCompleteArgs& args) {
    if (args.info) *args.info = info_;
    if (args.completed) *args.completed = status() == 0 ? 1 : 0;
}

// --- The driver FIFO's completions ---------------------------------------------------------------

namespace {

// Driver pixel format to image code; -1 when it has none.
q_Int32 imageCodeOf(q_Int32 pixelFormat) {
    const qs_driverPixelFormat* entry = qf_driverPixelFormat(pixelFormat);
    return entry ? entry->imageCode : -1;
}

}  // namespace

qcDriverRef<qcIUnknown> qc_UnknownAcqFifo::driverComplete(qcCompleteArgs_obj& call) {
    qcIDriverFifo* fifo = requireFifo();
    qcDriverRef<qcIUnknown> result;
    const int32_t status =
        fifo->table->complete(fifo, qf_asUnknown(call.driverFace()), result.out());
    if (status != 0) {
        result.reset();
        check(status);
    }
    return result;
}

qcPelBuffer<q_UInt8> qc_UnknownAcqFifo::grey8Of(qc_PelPackageOwner* owner, qcIUnknown* result) {
    qcPelBuffer<q_UInt8> buffer;
    // A result object missing altogether is a result without interfaces.
    if (auto package = qf_askInterface<qcIDriverImage>(result, qeIIdPelPackage)) {
        bool kept = false;
        check(qf_driverKeepsPels(package.get(), kept));
        if (kept) {
            // The package over the kept result takes over 25.
            qf_keptPelsToGrey8(owner, acceleratorProxy_, std::move(package), buffer);
        } else if (auto filled = qf_askInterface<qcIDriverImage>(result, qeIIdFilledPoolImage)) {
            qf_poolImageToGrey8(owner, filled.get(), buffer);
        }
    }
    return buffer;
}

qcPtrHandle<qcAcqImage> qc_UnknownAcqFifo::imageOf(qc_PelPackageOwner* owner, qcIUnknown* result) {
    // Asked in this order; each released when the conversion ends, whatever way it ends.
    qcDriverRef<qcIImageDescription> description =
        qf_askInterface<qcIImageDescription>(result, qeIIdCompletionExtra);
    qcDriverRef<qcIDriverImage> filled =
        qf_askInterface<qcIDriverImage>(result, qeIIdFilledPoolImage);
    qcDriverRef<qcIDriverImage> package = qf_askInterface<qcIDriverImage>(result, qeIIdPelPackage);
    // A result without any of the three delivered nothing (a frame that did not come): an empty
    // handle, as the grey completion gives an unbound buffer, not pels without an image code.
    if (!description && !filled && !package) return {};
    if (!description) throw qcAcqFifo::BadParams();
    // Plane addresses of pels the driver keeps are no local memory: such a result becomes an
    // image over the kept pels, as the grey completion gives them.
    bool kept = false;
    if (package) check(qf_driverKeepsPels(package.get(), kept));
    uint32_t kind = 0;
    int32_t pixelFormat = -1;
    description->table->kind(description.get(), &kind);
    description->table->pixelFormat(description.get(), &pixelFormat);
    const q_Int32 code = imageCodeOf(pixelFormat);
    if (code < 0) throw qcAcqFifo::BadParams();
    qcPtrHandle<qcAcqImage> image;
    if (kept) {
        qcPelBuffer<q_UInt8> pels;
        qf_keptPelsToGrey8(owner, acceleratorProxy_, std::move(package), pels);
        image = new qcAcqImage(pels, code);
    } else if (package) {
        if (kind == qeDriverResultImage && pixelFormat == qeDriverPixelRGB16) {
            qcPelBuffer<qcPackedRGB16Pel> pels;
            qf_poolImageToPackedRGB16(owner, description.get(), package.get(), pels);
            image = new qcAcqImage(pels);
        } else if (kind == qeDriverResultImage && pixelFormat == qeDriverPixelRGB32) {
            qcPelBuffer<qcPackedRGB32Pel> pels;
            qf_poolImageToPackedRGB32(owner, description.get(), package.get(), pels);
            image = new qcAcqImage(pels);
        } else if (kind == qeDriverResultImage) {
            q_UInt32 format = static_cast<q_UInt32>(pixelFormat);
            image = qf_driverImageToAcqImage(owner, description.get(), package.get(), code, format);
        } else if (kind == qeDriverResultRawPlanes) {
            image = qf_rawPackageToAcqImage(owner, description.get());
        } else {
            qcPelBuffer<q_UInt8> pels;
            if (filled) qf_poolImageToGrey8(owner, filled.get(), pels);
            image = new qcAcqImage(pels, code);
        }
    }
    description.reset();
    filled.reset();
    package.reset();
    return image;
}

void qc_UnknownAcqFifo::noteFrameSize(q_Int32 width, q_Int32 height) {
    if (format_.width == 0 || format_.height == 0) return;
    if (static_cast<q_UInt32>(width) == format_.width &&
        static_cast<q_UInt32>(height) == format_.height)
        return;
    if (roiAsked_.load(std::memory_order_relaxed) || sizeNoted_.exchange(true)) return;
    qf_conDebugWrite(L"TQX: video format \"" + format_.name + L"\" is " +
                     std::to_wstring(format_.width) + L"x" + std::to_wstring(format_.height) +
                     L", but its driver delivers frames of " + std::to_wstring(width) + L"x" +
                     std::to_wstring(height) + L"\n");
}

// Every completion: the loader's package owner held to the end (the shutdown function may
// delete the loader while this thread completes), the driver step, the conversion of what the
// driver delivered, then the result released and the closing step.
template <class Convert>
auto qc_UnknownAcqFifo::completeWith(const qcCompleteArgs& args, Convert convert) {
    const std::shared_ptr<qc_PelPackageOwner> owner = qc_UnknownModule::holdPelPackageOwner();
    qcCompleteArgs_obj call(args);
    qcDriverRef<qcIUnknown> result = driverComplete(call);
    auto delivered = (this->*convert)(owner.get(), result.get());
    result.reset();
    call.close(args);
    return delivered;
}

qcPelBuffer<q_UInt8> qc_UnknownAcqFifo::greyFormOf(qc_PelPackageOwner* owner, qcIUnknown* result) {
    // A result that does not describe itself holds the driver's 8-bit grey.
    q_Int32 code = qeAcqImageGrey8;
    bool kept = false;
    if (auto description = qf_askInterface<qcIImageDescription>(result, qeIIdCompletionExtra)) {
        int32_t pixelFormat = -1;
        description->table->pixelFormat(description.get(), &pixelFormat);
        code = imageCodeOf(pixelFormat);
        if (auto package = qf_askInterface<qcIDriverImage>(result, qeIIdPelPackage))
            check(qf_driverKeepsPels(package.get(), kept));
    }
    qcPelBuffer<q_UInt8> buffer;
    // 8-bit pels, a Bayer mosaic among them, are their own grey form.
    if (code == qeAcqImageGrey8 || code == qeAcqImageBayer8) {
        buffer = grey8Of(owner, result);
    } else {
        // Pels the driver keeps reach this process 8 bits at a time: deeper ones have no grey
        // form here.
        qcPtrHandle<qcAcqImage> image;
        if (!kept) image = imageOf(owner, result);
        if (kept || (image && image->isBound() && !image->isConvertibleTo(qeAcqImageGrey8))) {
            throw qcAcqFifo::BadParams(
                (L"video format \"" + format_.name + L"\" delivers pels of image code " +
                 std::to_wstring(code) +
                 L", which have no 8-bit grey form here: "
                 L"fifo->implementation()->completeAcqImage(args) gives them")
                    .c_str());
        }
        if (image && image->isBound()) buffer = image->toGrey8();
    }
    return buffer;
}

qcPelBuffer<q_UInt8> qc_UnknownAcqFifo::completeGrey8(const qcCompleteArgs& args) {
    return completeWith(args, &qc_UnknownAcqFifo::grey8Of);
}

qcPtrHandle<qcAcqImage> qc_UnknownAcqFifo::completeAcqImage(const qcCompleteArgs& args) {
    qcPtrHandle<qcAcqImage> image = completeWith(args, &qc_UnknownAcqFifo::imageOf);
    if (image && image->isBound()) noteFrameSize(image->width(), image->height());
    return image;
}

qcPelBuffer<q_UInt8> qc_UnknownAcqFifo::completeGrey8Form(const qcCompleteArgs& args) {
    qcPelBuffer<q_UInt8> buffer = completeWith(args, &qc_UnknownAcqFifo::greyFormOf);
    if (buffer.isBound()) noteFrameSize(buffer.window().width(), buffer.window().height());
    return buffer;
}

namespace {
template <class Buffer, class Convert>
Buffer colourCompletion(qcPtrHandle<qcAcqImage> image, q_Int32 code, Convert convert) {
    if (image && image->isBound() && image->isConvertibleTo(code)) return convert(*image);
    return Buffer();
}
}  // namespace

qcPelBuffer<qcPackedRGB16Pel> qc_UnknownAcqFifo::completePackedRGB16(const qcCompleteArgs& args) {
    return colourCompletion<qcPelBuffer<qcPackedRGB16Pel>>(
        completeAcqImage(args), 3, [](const qcAcqImage& i) { return i.toPackedRGB16(); });
}

qcPelBuffer<qcPackedRGB32Pel> qc_UnknownAcqFifo::completePackedRGB32(const qcCompleteArgs& args) {
    return colourCompletion<qcPelBuffer<qcPackedRGB32Pel>>(
        completeAcqImage(args), 4, [](const qcAcqImage& i) { return i.toPackedRGB32(); });
}

qc3PlanePelBuffer qc_UnknownAcqFifo::complete3Plane(const qcCompleteArgs& args) {
    return colourCompletion<qc3PlanePelBuffer>(completeAcqImage(args), 12,
                                               [](const qcAcqImage& i) { return i.to3Plane(); });
}

// --- The pel pool
// ----------------------------------------------------------------------------------

void qc_UnknownAcqFifo::setPelRootPool(qcPtrHandle<qcPelRootPool>& pool) {
    if (!pelPool_) return;
    qcIDriverPelPool* driver = pelPool_.get();
    if (!pool) {
        driver->table->setPool(driver, nullptr);
        return;
    }
    auto* object = new qcNVTypPelPool(pool);
    object->addRef();
    driver->table->setPool(driver, object->driverFace());
    object->release();  // the driver's own references keep it
}

qcPtrHandle<qcPelRootPool> qc_UnknownAcqFifo::pelRootPool() {
    if (!pelPool_) return {};
    return qf_defaultPelRootPool();
}

bool qc_UnknownAcqFifo::poolStatus(qcPoolStatus& status) {
    if (!pelPool_) return false;
    qcIDriverPelPool* driver = pelPool_.get();
    status.word[0] = 0;
    uint32_t a = 0;
    check(driver->table->status(driver, &a));
    if (a != 0) {
        uint32_t b = 0, c = 0;
        check(driver->table->statusDetail(driver, &b, &c));
        if (b != 0) {
            status.word[0] |= 0x10;
            status.word[5] = 3;
        }
    }
    return a != 0;
}
