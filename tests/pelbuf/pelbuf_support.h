// Fixtures of the pel-buffer tests: a package over test memory that counts its deletions, and a
// communicator that only answers whether it is local.
#pragma once

#include <atomic>
#include <vector>

#include <tqx/pelbuf/pelpackage.h>
#include <tqx/pelbuf/pelroot.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/rpc/remote.h>

#include "tests/std/archive/archive_bytes.h"

namespace pelbuf_test {

class FakeCommunicator : public qcCommunicator {
  public:
    explicit FakeCommunicator(bool local) : local_(local) {}
    bool isLocal() override { return local_; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return false; }
    void openStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}
    void openRPCStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}

  private:
    bool local_;
};

// A package over its own block of pels (or none: a driver-held package), counting deletions.
class TestPackage : public qc_PelPackage {
  public:
    TestPackage(qc_PelPackageOwner* owner, q_Int32 width, q_Int32 height,
                std::atomic<int>* deleted = nullptr, qcCommunicator* holder = nullptr,
                q_UInt32 id = 0)
        : qc_PelPackage(owner),
          width_(width),
          height_(height),
          pels_(holder ? 0 : static_cast<std::size_t>(width) * height),
          deleted_(deleted),
          holder_(holder),
          id_(id) {}
    ~TestPackage() override {
        if (deleted_) ++*deleted_;
    }
    q_Int32 width() override { return width_; }
    q_Int32 height() override { return height_; }
    void* firstPel() override { return pels_.empty() ? nullptr : pels_.data(); }
    qcCommunicator* communicator() override { return holder_; }
    q_UInt32 remoteId() override { return id_; }

  private:
    q_Int32 width_, height_;
    std::vector<q_UInt8> pels_;
    std::atomic<int>* deleted_;
    qcCommunicator* holder_;
    q_UInt32 id_;
};

inline void le32(Bytes& b, q_UInt32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Stores `object` as a top-level body, after the header.
inline Bytes storedBody(qcPersistent& object, q_UInt32 order = qcArchive::littleEndian) {
    StoreArchive s(order);
    qf_archiveObjectBody(object, s.archive, false);
    return s.body();
}

// Loads `body` (after a little-endian header) into `object`.
inline void loadBody(qcPersistent& object, const Bytes& body, bool prepare = false,
                     q_UInt8 orderByte = 0x01) {
    LoadArchive l(cat({0x02, orderByte}, body));
    qf_archiveObjectBody(object, l.archive, prepare);
}

}  // namespace pelbuf_test
