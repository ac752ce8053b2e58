// Writes the seed corpus of the pel-root fuzz target when TQX_WRITE_FUZZ_SEEDS names a folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "pelbuf_support.h"
#include "std/pelbuf/threeplane.h"

using namespace pelbuf_test;

namespace {

TEST(FuzzSeeds, WritePelRootArchives) {
    const char* dir = std::getenv("TQX_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "TQX_WRITE_FUZZ_SEEDS not set";
    std::vector<Bytes> seeds;
    for (bool seekable : {false, true}) {
        for (q_UInt32 order : {qcArchive::littleEndian, qcArchive::bigEndian}) {
            qcPtrHandle<qc_PelRoot> u8(new qcPelRoot<q_UInt8>(5, 3, 4));
            qcPtrHandle<qc_PelRoot> u16(new qcPelRoot<q_UInt16>(3, 2, 4));
            qcPtrHandle<qc_PelRoot> f64(new qcPelRoot<double>(2, 2, 8));
            qcPtrHandle<qc_PelRoot> rgb(new qcPelRoot<qcPackedRGB32Pel>(2, 1, 1));
            qcTypedPelRootHandle<q_UInt8> r(new qcPelRoot<q_UInt8>(4, 2, 1)),
                g(new qcPelRoot<q_UInt8>(4, 2, 1));
            qcPtrHandle<qc_PelRoot> planes(new qcPelRoot<qc3PlanePel>(r.get(), g.get(), r.get()));
            qcPtrHandle<qc_PelRoot> plane(r.get());
            StoreArchive s(order, seekable);
            for (qcPtrHandle<qc_PelRoot>* h : {&u8, &u16, &f64, &rgb, &planes, &plane})
                qf_archivePelRootHandle(s.archive, *h);
            s.archive.finishQuietly();
            seeds.push_back(s.bytes());
        }
    }
    writeSeeds(dir, seeds);
}

}  // namespace
