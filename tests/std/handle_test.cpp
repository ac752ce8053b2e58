#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include <tqx/std/handle.h>

namespace {

// Counts deletions so a test sees exactly when an object goes.
struct Node : qcRepBase {
    explicit Node(int* deleted) : deleted(deleted) {}
    ~Node() override { ++*deleted; }
    int* deleted;
    qcPtrHandle<Node> next;
};

struct Derived : Node {
    using Node::Node;
    int extra = 17;
};

struct Other : Node {
    using Node::Node;
};

using NodeHandle = qcPtrHandle<Node>;
using NodeConst = qcPtrHandle_const<Node>;
using DerivedHandle = qcPtrHandle<Derived, NodeHandle, NodeConst>;
using DerivedConst = qcPtrHandle_const<Derived, NodeConst>;

TEST(Handles, HoldOnePointerAtAnyDepth) {
    EXPECT_EQ(sizeof(NodeHandle), sizeof(DerivedHandle));
    int deleted = 0;
    DerivedHandle d(new Derived(&deleted));
    NodeConst& asBase = d;
    DerivedConst& asConst = d;
    EXPECT_EQ(asBase.get(), asConst.get());
    EXPECT_EQ(d->refCount(), 1) << "binding a view changes no count";
    EXPECT_EQ(asConst->extra, 17);
}

struct AssignCase {
    const char* name;
    int target;  // index of the object the target holds (-1: none)
    int source;  // index of the object assigned (-1: null)
    int countsAfter[2];
    int deletedAfter;
};

TEST(Handles, AssignmentTable) {
    const AssignCase cases[] = {
        {"self", 0, 0, {2, 1}, 0},           {"same object", 0, 0, {2, 1}, 0},
        {"other object", 0, 1, {1, 2}, 0},   {"null", 0, -1, {1, 1}, 0},
        {"null to null", -1, -1, {1, 1}, 0}, {"to an empty handle", -1, 1, {1, 2}, 0},
    };
    for (const AssignCase& c : cases) {
        int deleted = 0;
        NodeHandle objects[2] = {NodeHandle(new Node(&deleted)), NodeHandle(new Node(&deleted))};
        NodeHandle target;
        if (c.target >= 0) target = objects[c.target];
        if (std::string(c.name) == "self") {
            NodeHandle& alias = target;
            target = alias;
        } else if (c.source >= 0) {
            NodeHandle copy(objects[c.source]);
            target = copy;
        } else {
            target = static_cast<Node*>(nullptr);
        }
        EXPECT_EQ(objects[0]->refCount(), c.countsAfter[0]) << c.name;
        EXPECT_EQ(objects[1]->refCount(), c.countsAfter[1]) << c.name;
        EXPECT_EQ(deleted, c.deletedAfter) << c.name;
    }
}

TEST(Handles, WalkingAListThroughItsOwnHandleKeepsTheNextObject) {
    // h = h->next: the old object (which owns the next handle) goes only after the new
    // reference is taken. Under the address sanitizer the old order reads freed memory.
    int deleted = 0;
    NodeHandle h(new Node(&deleted));
    h->next = new Node(&deleted);
    h->next->next = new Node(&deleted);
    h = h->next;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(h->refCount(), 1);
    h = h->next;
    EXPECT_EQ(deleted, 2);
    h = h->next;
    EXPECT_EQ(deleted, 3);
    EXPECT_TRUE(h.isNull());
}

// A move hands the reference over: the source is left empty, no count changes, and a move
// assignment releases only what the target held before.
TEST(Handles, MovesHandTheReferenceOver) {
    const struct {
        const char* name;
        int target;  // index of the object the target holds (-1: none)
        int source;  // index of the object the source holds (-1: none; 2: the target itself)
        int countsAfter[2];
        int deletedAfter;
    } cases[] = {
        {"into an empty handle", -1, 1, {1, 2}, 0},
        {"over another object", 0, 1, {1, 2}, 0},
        {"over the same object", 0, 0, {2, 1}, 0},
        {"an empty handle over an object", 0, -1, {1, 1}, 0},
        {"self", 0, 2, {2, 1}, 0},
    };
    for (const auto& c : cases) {
        int deleted = 0;
        NodeHandle objects[2] = {NodeHandle(new Node(&deleted)), NodeHandle(new Node(&deleted))};
        NodeHandle target;
        if (c.target >= 0) target = objects[c.target];
        NodeHandle source;
        if (c.source == 0 || c.source == 1) source = objects[c.source];
        if (c.source == 2) {
            NodeHandle& alias = target;
            target = std::move(alias);
        } else {
            target = std::move(source);
            EXPECT_TRUE(source.isNull()) << c.name;
        }
        EXPECT_EQ(objects[0]->refCount(), c.countsAfter[0]) << c.name;
        EXPECT_EQ(objects[1]->refCount(), c.countsAfter[1]) << c.name;
        EXPECT_EQ(deleted, c.deletedAfter) << c.name;
    }
    // Construction at every layer, and the last holder moved into a handle that goes.
    int deleted = 0;
    DerivedHandle d(new Derived(&deleted));
    DerivedHandle moved(std::move(d));
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(moved->refCount(), 1);
    NodeConst base(std::move(static_cast<NodeConst&>(moved)));
    EXPECT_TRUE(moved.isNull());
    EXPECT_EQ(base->refCount(), 1);
    { NodeConst last(std::move(base)); }
    EXPECT_EQ(deleted, 1);
}

TEST(Handles, WalkingAListByMovesFreesEachNodeOnce) {
    // h = std::move(h->next): the old node owns the handle moved from; it goes after the move.
    int deleted = 0;
    NodeHandle h(new Node(&deleted));
    h->next = new Node(&deleted);
    h->next->next = new Node(&deleted);
    for (int expected = 1; expected <= 3; ++expected) {
        h = std::move(h->next);
        EXPECT_EQ(deleted, expected);
        if (h) {
            EXPECT_EQ(h->refCount(), 1);
        }
    }
    EXPECT_TRUE(h.isNull());
}

TEST(Handles, LastReleaseDeletesOnce) {
    int deleted = 0;
    auto* n = new Node(&deleted);
    {
        NodeHandle a(n);
        NodeHandle b(a);
        NodeConst c(b);
        EXPECT_EQ(n->refCount(), 3);
        a = static_cast<Node*>(nullptr);
        b = static_cast<Node*>(nullptr);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(Handles, EmptyHandleThrowsBadPointer) {
    NodeHandle h(static_cast<Node*>(nullptr));
    const NodeConst& c = h;
    EXPECT_FALSE(h);
    EXPECT_THROW(h.checkedRep(), qcBadPointer);
    EXPECT_THROW((void)h->refCount(), qcBadPointer);
    EXPECT_THROW((void)*c, qcBadPointer);
    EXPECT_THROW((void)c->refCount(), qcBadPointer);
}

TEST(Handles, ADerivedViewRefusesAnObjectOfAnotherBranch) {
    int deleted = 0;
    DerivedHandle d(new Derived(&deleted));
    NodeHandle& asBase = d;
    // An assignment through the base view replaces the one pointer both views see.
    asBase = new Other(&deleted);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(asBase.isNull());
    EXPECT_EQ(d.get(), nullptr);
    EXPECT_THROW((void)d->extra, qcBadPointer);
}

TEST(Handles, UnheldObjectKeepsCountZero) {
    int deleted = 0;
    Node n(&deleted);
    EXPECT_EQ(n.refCount(), 0);
    Node copy(n);
    EXPECT_EQ(copy.refCount(), 0);
}

TEST(Handles, CopiesOnManyThreadsDeleteExactlyOnce) {
    int deleted = 0;
    NodeHandle shared(new Node(&deleted));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([local = shared]() mutable {
            for (int i = 0; i < 2000; ++i) {
                NodeHandle a(local);
                NodeConst b(a);
                a = static_cast<Node*>(nullptr);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared->refCount(), 1);
    shared = static_cast<Node*>(nullptr);
    EXPECT_EQ(deleted, 1);
}

}  // namespace
