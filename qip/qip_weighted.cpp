/*
 * Adds three 8-bit images, each times its weight, plus an offset, into a destination image, using
 * integers scaled by 256. The entry point checks its arguments, allocates the destination if it
 * has no storage, and reduces the work to the region common to all four images. It then builds one
 * 256-entry product table per source, and computePels chooses between looking the products up and
 * computing them on a vector path. The attachments of the first source are copied at the end, and
 * a cleanup scope releases the tables.
 */
#include <cmath>
#include <cstdint>

#include <tqx/qip/internal/qip_cleanup.h>
#include <tqx/qip/internal/qip_image.h>
#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/qip_hook.h>
#include <tqx/qip/qip_weighted.h>

namespace {

using tqx::qip::insideStorage;
using tqx::qip::storageOf;
using tqx::qip::VectorPath;

// The fixed-point tables and sums stay inside 32 bits: 255 * 256 * sum |w| for the weights,
// 256 |offset| and the rounding.
bool weightsFit(double w1, double w2, double w3, double offset) {
    // Weights 0.5, 0.25 and 0.25 without an offset give 65280 + 256 = 65536; the absolute weights
    // may sum to about 32896 before the limit is reached. The spare 256 covers the half added to
    // the offset (128) and the rounding of the entries. Infinite values fail the comparison too.
    const double bound = 255.0 * 256.0 * (std::fabs(w1) + std::fabs(w2) + std::fabs(w3)) +
                         256.0 * std::fabs(offset) + 256.0;
    return bound < 2147483648.0;  // false for NaN
}

qip_Rect rectOf(const qip_ImageView& v) {
    return qip_Rect{v.originX, v.originY, v.width, v.height};
}

// The region's top-left pel in an image.
std::uint8_t* regionPel(const qip_ImageView& v, const qip_Rect& region) {
    // Columns are not multiplied by a pel size, so this holds for one-byte pels only. With origin
    // (10, 20), stride 64 and region corner (12, 21) the step is 64 + 2 = 66.
    const std::int64_t pel =
        (std::int64_t{region.y} - v.originY) * v.stride + (std::int64_t{region.x} - v.originX);
    return static_cast<std::uint8_t*>(v.pelAddress) + pel;
}

// The region in storage coordinates of an image.
qip_Rect storageRegion(const qip_ImageView& v, const qip_Rect& region) {
    // Views of one storage may have different origins, so they can be compared only after this
    // change: origin 10, offset 3 and region x 12 give storage x 5.
    return qip_Rect{region.x - v.originX + v.offsetX, region.y - v.originY + v.offsetY,
                    region.width, region.height};
}

// Tells whether writing the destination could change source pels that are still to be read.
// Working exactly in place is allowed, and images over different storage data count as separate.
// Source columns 0 to 9 against destination columns 4 to 13 of the same rows share six columns and
// are reported.
bool overlaps(const qip_Image* source, const qip_ImageView& sv, const qip_Image* destination,
              const qip_ImageView& dv, const qip_Rect& region) {
    if (regionPel(sv, region) == regionPel(dv, region)) return false;  // the same pels
    if (storageOf(source)->data != storageOf(destination)->data) return false;
    qip_Rect a = storageRegion(sv, region);
    const qip_Rect b = storageRegion(dv, region);
    qip_rectIntersect(&a, &b);
    return a.width != 0 && a.height != 0;
}

// Gives qk_free the signature the cleanup scope calls; slot is the address of the pointer, not the
// block itself.
qk_Status freeTables(void* slot) {
    return qk_free(static_cast<void**>(slot));
}

// Expects the three sources in views[0] to views[2] and the destination in views[3], with a region
// that lies inside all of them.
void computePels(const qip_ImageView views[4], const qip_Rect& region,
                 const std::int32_t* const tables[3], const double weights[3],
                 std::int32_t offsetTerm) {
    tqx::qip::WeightedSumRows rows{};
    for (int k = 0; k < 3; ++k) {
        rows.source[k] = regionPel(views[k], region);
        rows.sourceStride[k] = views[k].stride;
    }
    rows.destination = regionPel(views[3], region);
    rows.destinationStride = views[3].stride;
    rows.width = region.width;
    rows.height = region.height;
    rows.offset = offsetTerm;
    // The vectorised form computes the tables' entries instead of looking them up, when each
    // table is the floor of a line that fits 32 bits.
    const VectorPath path = tqx::qip::vectorPath();
    tqx::qip::LinearTerm terms[3];
    bool linear = path != VectorPath::Portable;
    // Stops at the first table that is not linear, and a single one sends all three sources to the
    // lookup. The terms are complete only if linear is still true afterwards.
    for (int k = 0; k < 3 && linear; ++k)
        linear = tqx::qip::linearTerm(tables[k], weights[k] * 256.0, &terms[k]);
    if (linear)
        tqx::qip::weightedSumLinear(path, rows, terms);
    else
        tqx::qip::weightedSumTables(rows, tables);
}

}  // namespace

qk_Status qip_pelAdd3Weighted8(const qip_Image* source1, const qip_Image* source2,
                               const qip_Image* source3, std::int32_t mode, double weight1,
                               double weight2, double weight3, double offset,
                               qip_Image* destination) {
    const qip_Image* sources[3] = {source1, source2, source3};
    for (const qip_Image* s : sources) {
        if (s == nullptr) return qip_kBadImageArgument;
        if (s->storage == nullptr) return qip_kUnboundImage;
    }
    if (destination == nullptr) return qip_kBadImageArgument;
    for (const qip_Image* s : sources)
        if (!insideStorage(s, 1)) return qip_kBadImageArgument;
    // Tested before the destination is allocated, so unusable weights leave it unbound. The
    // conversions to 32-bit integers further down rely on this bound.
    if (!weightsFit(weight1, weight2, weight3, offset)) return qip_kBadImageArgument;

    if (destination->storage == nullptr) {
        qip_Rect r;
        std::int32_t empty = 0;
        qip_imageIntersect(source1, source2, &r, &empty);
        // Sources with nothing in common are a success, and the destination stays without storage.
        if (empty) return qip_kOk;
        const qip_Rect third{source3->originX, source3->originY, source3->width, source3->height};
        qip_rectIntersect(&r, &third);
        if (r.width == 0 || r.height == 0) return qip_kOk;
        qk_Status s =
            qip_imageAllocate(destination, storageOf(source1)->bytesPerPel, r.width, r.height);
        if (qk_failed(s)) return s;
        // The allocation is given only a size, so the origin is set here to line the result up
        // with the sources.
        destination->originX = r.x;
        destination->originY = r.y;
    } else if (!insideStorage(destination, 1)) {
        return qip_kBadImageArgument;
    }

    qip_ImageView views[4];
    for (int k = 0; k < 3; ++k) qip_imageGetView(&views[k], sources[k]);
    qip_imageGetView(&views[3], destination);
    // A destination that was already bound narrows the region as well; its pels outside the region
    // are not written.
    qip_Rect region = rectOf(views[0]);
    for (int k = 1; k < 4; ++k) {
        const qip_Rect r = rectOf(views[k]);
        qip_rectIntersect(&region, &r);
    }
    if (region.width == 0 || region.height == 0) return qip_kOk;
    for (int k = 0; k < 3; ++k)
        if (overlaps(sources[k], views[k], destination, views[3], region)) return qip_kOverlap;

    // The hook is loaded once into a local, so a change made by another thread between the test
    // and the call cannot turn it null.
    if (qip_RoutineHook hook = qip_routineHook.load()) hook(L"qip_pelAdd3Weighted8");

    void* block = nullptr;
    // One block of 3072 bytes holds all three tables, so there is a single allocation to check and
    // to release.
    qk_Status s = qk_alloc(3 * 256 * sizeof(std::int32_t), &block);
    if (qk_failed(s)) return s;
    tqx::qip::CleanupScope<1> cleanup;
    // Registered for both outcomes and only after the allocation succeeded. The block pointer is
    // declared before the scope and so outlives it.
    cleanup.push(qk_cleanupOnSuccess | qk_cleanupOnFailure, &block, freeTables);
    auto* t = static_cast<std::int32_t*>(block);
    const double weights[3] = {weight1, weight2, weight3};
    const std::int32_t* tables[3];
    for (int k = 0; k < 3; ++k) {
        std::int32_t* table = t + 256 * k;
        // With weight 0.3 the entry for pel 1 is 76.8, stored as 77, and the entry for pel 100 is
        // 7680.
        for (int v = 0; v < 256; ++v)
            table[v] = static_cast<std::int32_t>(std::round(v * weights[k] * 256.0));
        tables[k] = table;
    }
    // The added 0.5 is half a grey level, so dropping the 8 fraction bits rounds instead of
    // truncating; offset 10 becomes 2688.
    const auto offsetTerm = static_cast<std::int32_t>(std::round((offset + 0.5) * 256.0));
    // Pels are computed for mode 2 only; the attachments are copied in any mode.
    if (mode == 2) computePels(views, region, tables, weights, offsetTerm);
    s = qip_imageCopyAttached(destination, source1);
    // The status of the attachment copy goes through the scope, which frees the tables whether the
    // copy succeeded or failed.
    return cleanup.finish(s);
}
