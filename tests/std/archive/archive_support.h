// Helpers shared by the archive tests: a persistent test node, beside the byte-level archives
// and exception helpers of archive_bytes.h.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <tqx/std/archive/persist.h>

#include "tests/std/archive/archive_bytes.h"

namespace archive_test {
// A persistent node with a value and a pointer to another node; `fail` makes its body throw.
struct Node : qcPersistent {
    q_UInt32 value = 0;
    Node* other = nullptr;
    bool fail = false;
    int archive(qcArchive& a) override {
        return qf_archiveLevel(a, this, sizeof(Node), "Node", 0, [&] {
            qcPersistent::archive(a);
            a.archiveUInt32(value);
            if (fail) throw qcArchive::BadContent("test", 1);
            qcPersistent* loaded = nullptr;
            a.archivePersistentPointer(other, &loaded);
            if (a.isLoading()) other = dynamic_cast<Node*>(loaded);
        });
    }
};
inline const bool kNodeRegistered = (qf_registerPersistentClass<Node>(), true);
}  // namespace archive_test
using archive_test::kNodeRegistered;
using archive_test::Node;
