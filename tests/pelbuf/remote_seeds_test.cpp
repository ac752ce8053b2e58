// The seed corpora of the remote pel-root fuzz targets: request sequences for the handlers
// and peer replies to the client forms (tests/fuzz_seeds.h).
#include <gtest/gtest.h>

#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/rpc/call.h>

#include "pelbuf_support.h"
#include "tests/fuzz_seeds.h"

using namespace pelbuf_test;

namespace {

// The position of a handler among the seventeen, as the request fuzzer selects it.
q_UInt8 selector(const qcRPCSignature& s) {
    // The reference count handler takes position 0, then each pel type adds two, create before
    // fetch. The type at place n of the list, counted from 0, has create at 1 + 2n and fetch at 2
    // + 2n, so the third type has 5 and 6. A change of order here or in the type list shifts the
    // selector bytes in the seeds.
    std::vector<qcRPCSignature> order{qf_pelRootChangeRefCountSignature()};
#define qmAppend(P, name)                            \
    order.push_back(qf_pelRootCreateSignature<P>()); \
    order.push_back(qf_pelRootFetchSignature<P>());
    qmPelRemoteTypes(qmAppend)
#undef qmAppend
        for (std::size_t i = 0; i < order.size();
             ++i) if (!order[i].lessThan(s) &&
                      !s.lessThan(order[i])) return static_cast<q_UInt8>(i);
    // A signature with no equal in the list gets 0, which is also the position of the reference
    // count handler. Two signatures are equal here when neither sorts before the other.
    return 0;
}

// Runs the callback on a little-endian archive and returns the bytes it stored, in call order. The
// archive is finished before its bytes are read.
Bytes body(const std::function<void(qcArchive&)>& write) {
    StoreArchive s(qcArchive::littleEndian);
    write(s.archive);
    s.archive.finishQuietly();
    return s.body();
}

// Each request is a selector byte, a 32-bit zero and the arguments for that handler. Requests
// follow one another in one archive with no separator written between them, so a field added to
// one helper shifts whatever comes after it.
TQX_FUZZ_SEEDS(PelRootRequests, "rpc_pelroot_request", "seed") {
    // The pels go out as given, not checked against w and h, so a seed can name a 4 by 4 root and
    // send an empty vector.
    const auto create8 = [](qcArchive& a, q_Int32 w, q_Int32 h, std::vector<q_UInt8> pels) {
        q_UInt8 s = selector(qf_pelRootCreateSignature<q_UInt8>());
        q_UInt32 zero = 0;
        a.archiveUInt8(s).archiveUInt32(zero).archiveInt32(w).archiveInt32(h);
        qf_archivePelVector(a, pels);
    };
    const auto change = [](qcArchive& a, q_Int32 id, q_Int32 delta) {
        q_UInt8 s = selector(qf_pelRootChangeRefCountSignature());
        q_UInt32 zero = 0;
        a.archiveUInt8(s).archiveUInt32(zero).archiveInt32(id).archiveInt32(delta);
    };
    const auto fetch8 = [](qcArchive& a, q_Int32 id, qcPelRect window, q_Int32 flag) {
        q_UInt8 s = selector(qf_pelRootFetchSignature<q_UInt8>());
        q_UInt32 zero = 0;
        q_UInt8 tag = 0;
        q_Int32 inOut = -1;
        a.archiveUInt8(s).archiveUInt32(zero).archiveInt32(id).archiveUInt8(tag);
        qf_archivePelRect(a, window);
        a.archiveInt32(flag).archiveInt32(inOut);
    };
    const auto create16 = [](qcArchive& a, q_Int32 w, q_Int32 h) {
        q_UInt8 s = selector(qf_pelRootCreateSignature<q_UInt16>());
        q_UInt32 zero = 0;
        // Here the pel count follows the size: 2 by 3 gives six pels. The product is taken in 32
        // bits before the cast, so w and h must be small and not negative.
        std::vector<q_UInt16> pels(static_cast<std::size_t>(w * h), 0x1234);
        a.archiveUInt8(s).archiveUInt32(zero).archiveInt32(w).archiveInt32(h);
        qf_archivePelVector(a, pels);
    };
    // Ids count from 1 in a fresh process.
    seeds = {
        body([&](qcArchive& a) {
            create8(a, 3, 2, {1, 2, 3, 4, 5, 6});
            change(a, 1, 1);
            fetch8(a, 1, qcPelRect::fromCorners(1, 0, 3, 2), 0);
            change(a, 1, -1);
        }),
        body([&](qcArchive& a) {
            create8(a, 4, 4, {});
            change(a, 1, 2);
            fetch8(a, 1, qcPelRect(4, 4), 1);
            change(a, 1, 0);
        }),
        body([&](qcArchive& a) {
            // The deltas sum to -1, so more is taken away than was added, and the last request
            // names a width of 0.
            create16(a, 2, 3);
            change(a, 1, 1);
            change(a, 1, -2);
            create8(a, 0, 2, {});
        }),
    };
}

TQX_FUZZ_SEEDS(PelRootReplies, "rpc_reply", "pelroot") {
    // The fuzzer's own remote function and the pel-root functions, announced under 0 to n - 1.
    std::vector<qcRPCSignature> descriptors{
        qcRPCSignature("qf_RPCScripted", 0, "q_Int32", 2, 0, "const qcRPCDestination&", "q_Int32")};
    descriptors.push_back(qf_pelRootChangeRefCountSignature());
    descriptors.push_back(qf_pelRootCreateSignature<q_UInt8>());
    descriptors.push_back(qf_pelRootFetchSignature<q_UInt8>());
    descriptors.push_back(qf_pelRootFetchSignature<q_UInt16>());
    std::vector<q_UInt32> indices;
    // The indices run parallel to the descriptors: 0 for the scripted function, 1 for the
    // reference count, 2 and 3 for the 8-bit create and fetch, 4 for the 16-bit fetch.
    for (q_UInt32 i = 0; i < descriptors.size(); ++i) indices.push_back(i);
    q_UInt8 ok = 0;
    const Bytes shared = cat({0x02, 0x01}, body([&](qcArchive& a) {
                                 a.archiveUInt8(ok);
                                 qf_archiveRPCSignatureVector(a, descriptors);
                                 qf_archiveUInt32Vector(a, indices);
                                 for (q_Int32 r : {1, 2, 3}) a.archiveUInt8(ok).archiveInt32(r);
                                 q_UInt16 channel = 3;
                                 a.archiveUInt8(ok).archiveUInt16(channel);
                             }));
    const auto seed = [&](const Bytes& dedicated) {
        // The length of the shared part comes first, low byte first, to mark where the dedicated
        // part begins: 300 bytes would give 0x2C, 0x01. Two bytes can express at most 65535.
        Bytes out{static_cast<unsigned char>(shared.size()),
                  static_cast<unsigned char>(shared.size() >> 8)};
        out.insert(out.end(), shared.begin(), shared.end());
        out.insert(out.end(), dedicated.begin(), dedicated.end());
        return out;
    };
    seeds = {
        seed(cat({0x02, 0x01}, body([&](qcArchive& a) {
                     // Five replies, in the order of the five descriptors, each led by its ok
                     // byte. The last two carry a pel vector after their number, first 8-bit, then
                     // 16-bit.
                     q_Int32 four = 4, count = 1, id = 7, minus = -1;
                     std::vector<q_UInt8> pels{1, 2, 3, 4};
                     std::vector<q_UInt16> wide{1, 2, 3, 4};
                     a.archiveUInt8(ok).archiveInt32(four);
                     a.archiveUInt8(ok).archiveInt32(count);
                     a.archiveUInt8(ok).archiveInt32(id);
                     a.archiveUInt8(ok).archiveInt32(minus);
                     qf_archivePelVector(a, pels);
                     a.archiveUInt8(ok).archiveInt32(minus);
                     qf_archivePelVector(a, wide);
                 }))),
        seed(cat({0x02, 0x01}, body([&](qcArchive& a) {
                     // Only four replies this time, and the last pairs the number 5 with a vector
                     // of a single pel.
                     q_Int32 four = 4, zero = 0, five = 5;
                     std::vector<q_UInt8> few{9};
                     a.archiveUInt8(ok).archiveInt32(four);
                     a.archiveUInt8(ok).archiveInt32(zero);
                     a.archiveUInt8(ok).archiveInt32(zero);
                     a.archiveUInt8(ok).archiveInt32(five);
                     qf_archivePelVector(a, few);
                 }))),
    };
}

}  // namespace
