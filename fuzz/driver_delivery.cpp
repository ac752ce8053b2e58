// Feeds a driver's geometry answers to the delivery converters and the grey conversions, over a
// fake driver image whose memory holds exactly what the answers claim (nothing when they claim
// what no root may have). Kept pels go through an accelerator proxy whose fetches reach the
// fake's image transfer, which copies only from inside its image. The library may refuse with its
// own exceptions; any read past the image, or anything else escaping, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <tqx/boards/accelerator_proxy.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/delivery.h>
#include <tqx/pelbuf/pelcopy.h>
#include <tqx/std/except/except.h>

#include "tests/fifo/fake_driver_image.h"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    template <class T>
    T next() {
        T v{};
        const std::size_t n = size < sizeof v ? size : sizeof v;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    tqx::test::FakeDriverImage driver;
    // Small sides, so that most inputs describe an image that exists, with rare large ones.
    auto side = [&] {
        const auto v = in.next<std::uint16_t>();
        return (v & 0x8000) ? static_cast<std::uint32_t>(in.next<std::uint32_t>()) : (v & 0x7F);
    };
    const std::uint32_t width = side(), height = side(), pitch = side();
    const std::int32_t format = in.next<std::int8_t>() % 24;
    const std::uint32_t pelSize = format == 1 ? 4 : format == 8 ? 2 : 1;
    // The driver's memory: what a sane geometry claims, the packed stream included.
    const std::uint64_t claimed = std::uint64_t{pitch} * height * pelSize * 3 / 2 + 2;
    const bool sane = pitch >= width && pitch <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
    if (sane && claimed > (1u << 20)) return 0;
    driver.shape(0, 0, 0);
    driver.bytes.assign(sane ? claimed : 0, 0x5A);
    driver.planeBytes = driver.bytes.size();
    driver.width = width;
    driver.height = height;
    driver.rowUpdate = pitch;
    driver.windowX = in.next<std::int32_t>();
    driver.windowY = in.next<std::int32_t>();
    driver.windowWidth = in.next<std::int32_t>();
    driver.windowHeight = in.next<std::int32_t>();
    driver.offsetValid = in.next<std::uint8_t>() & 1;
    driver.offsetX = in.next<std::int32_t>();
    driver.offsetY = in.next<std::int32_t>();
    driver.xformValid = in.next<std::uint8_t>() & 1;
    driver.a = in.next<double>();
    driver.b = in.next<double>();
    driver.c = in.next<double>();
    driver.d = in.next<double>();
    driver.pelsValid = in.next<std::uint8_t>() & 1;
    driver.remote = in.next<std::uint8_t>() & 1;
    driver.pixelFormat = format;
    const std::int32_t code = in.next<std::uint8_t>() % 24;
    // Range images: the description may offer its range geometry, any twelve doubles (NaN,
    // infinities, singular matrices).
    if (in.next<std::uint8_t>() & 1) driver.interfaces.insert(122);
    for (double& v : driver.range) v = in.next<double>();

    qc_PelPackageOwner owner;
    try {
        qcPelBuffer<q_UInt8> grey;
        qf_poolImageToGrey8(&owner, driver.image(), grey);
    } catch (const qcException&) {
    }
    // Where a copy of kept pels goes: a bound buffer of the input's size, or none.
    const std::uint32_t local = in.next<std::uint16_t>();
    try {
        // As the completion does: kept pels become a root that only the proxy's transfer reads.
        bool kept = false;
        if (qf_driverKeepsPels(driver.image(), kept) != 0) return 0;
        if (kept) {
            driver.interfaces.insert(73);
            qc_ModAcceleratorProxy proxy(new qc_ModFastImageTransfer);
            driver.image()->table->AddRef(qf_driverUnknown(driver.image()));
            qcPelBuffer<q_UInt8> grey;
            qf_keptPelsToGrey8(&owner, &proxy, qcDriverRef<qcIDriverImage>(driver.image()), grey);
            // A local copy is as large as the window the driver claims.
            if (std::uint64_t{width} * height > (1u << 20)) return 0;
            qcPelBuffer<q_UInt8> into;
            if (local & 0x8000)
                into = qcPelBuffer<q_UInt8>((local & 0x7F) + 1, ((local >> 7) & 0x7F) + 1, 1);
            qf_copyPelBuffer(grey, into);
            return 0;
        }
        std::uint32_t pixelFormat = 0;
        const qcPtrHandle<qcAcqImage> image = qf_driverImageToAcqImage(
            &owner, driver.description(), driver.image(), code, pixelFormat);
        if (image->isBound()) {
            (void)image->toGrey8();
            (void)image->toGrey16();
            (void)image->to3Plane();
            (void)image->toPackedRGB16();
            (void)image->toPackedRGB32();
        }
        if (image->formatCode() == 21) (void)image->rangeTransform();
    } catch (const qcException&) {
    }
    return 0;
}
