#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <tqx/kernel/internal/qk_object.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/kernel/qk_object.h>

namespace {

// An object whose table logs every call, with a destroy that frees nothing.
struct Logged {
    qk_Object header;
    int id;
};

std::vector<std::string> gLog;
qk_Status gReleaseResult = qk_kOk;
qk_Status gDestroyResult = qk_kOk;

qk_Status logAdd(std::uint32_t* c, std::uint32_t* n, void* payload, std::uint64_t a) {
    gLog.push_back("add" + std::to_string(static_cast<Logged*>(payload)->id));
    return qk_objectAddRefAtomic(c, n, payload, a);
}
qk_Status logRelease(std::uint32_t* c, std::uint32_t* n, void* payload, std::uint64_t a) {
    gLog.push_back("release" + std::to_string(static_cast<Logged*>(payload)->id));
    if (qk_failed(gReleaseResult)) return gReleaseResult;
    return qk_objectReleaseAtomic(c, n, payload, a);
}
qk_Status logDestroy(void** payloadField, std::uint64_t argument) {
    gLog.push_back("destroy" + std::to_string(static_cast<Logged*>(*payloadField)->id) + "/" +
                   std::to_string(argument));
    return gDestroyResult;
}
const qk_ObjectTable kLoggedTable = {logDestroy, logAdd, logRelease};

class KernelObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        gLog.clear();
        gReleaseResult = qk_kOk;
        gDestroyResult = qk_kOk;
    }
    void init(Logged& o, int id, std::uint32_t* shared = nullptr, std::uint64_t argument = 7) {
        o.id = id;
        const qk_ObjectDescriptor d{argument, shared, &kLoggedTable};
        ASSERT_EQ(qk_objectInit(&o.header, &o, &d), qk_kOk);
    }
};

TEST_F(KernelObjects, InitFillsHeader) {
    Logged o;
    init(o, 1);
    EXPECT_EQ(o.header.table, &kLoggedTable);
    EXPECT_EQ(o.header.payload, &o);
    EXPECT_EQ(o.header.argument, 7u);
    EXPECT_EQ(o.header.counter, &o.header.ownCount);
    EXPECT_EQ(o.header.ownCount, 0u);

    std::uint32_t shared = 42;
    Logged p;
    init(p, 2, &shared);
    EXPECT_EQ(shared, 0u);  // a shared count is reset
    EXPECT_EQ(p.header.ownCount, 0xFFFFFFFFu);

    qk_Object h;
    EXPECT_EQ(qk_objectInit(nullptr, &o, nullptr), qk_kBadArgument);
    EXPECT_EQ(qk_objectInit(&h, nullptr, nullptr), qk_kBadArgument);
    ASSERT_EQ(qk_objectInitDefault(&h, &o), qk_kOk);
    EXPECT_EQ(h.table, &qk_defaultObjectTable);
    EXPECT_EQ(h.argument, 0u);
}

TEST_F(KernelObjects, HandleLifecycleAndStatuses) {
    Logged o;
    init(o, 1);
    qk_Handle a = nullptr, b = nullptr;
    EXPECT_EQ(qk_handleInit(nullptr, &o.header), qk_kBadArgument);
    ASSERT_EQ(qk_handleInit(&a, nullptr), qk_kOk);  // empty, nothing called
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(gLog.empty());

    ASSERT_EQ(qk_handleInit(&a, &o.header), qk_kOk);
    ASSERT_EQ(qk_handleInitCopy(&b, &a), qk_kOk);
    EXPECT_EQ(o.header.ownCount, 2u);
    std::int32_t isNull = -1;
    EXPECT_EQ(qk_handleIsNull(&b, &isNull), qk_kOk);
    EXPECT_EQ(isNull, 0);
    void* payload = nullptr;
    EXPECT_EQ(qk_handleGetPayload(&b, &payload), qk_kOk);
    EXPECT_EQ(payload, &o);
    qk_Object* header = nullptr;
    EXPECT_EQ(qk_handleGetObject(&b, &header), qk_kOk);
    EXPECT_EQ(header, &o.header);

    EXPECT_EQ(qk_handleRelease(&a), qk_kOk);
    EXPECT_EQ(qk_handleRelease(&a), qk_kOk);  // already empty
    EXPECT_EQ(qk_handleRelease(nullptr), qk_kBadArgument);
    EXPECT_EQ(qk_refRelease(&b), qk_kOk);
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"add1", "add1", "release1", "release1", "destroy1/7"}));

    qk_Handle empty = nullptr;
    payload = &o;
    EXPECT_EQ(qk_handleGetPayload(&empty, &payload), qk_kOk);
    EXPECT_EQ(payload, nullptr);
    qk_Handle dst = &o.header;
    EXPECT_EQ(qk_handleInitCopy(&dst, nullptr), qk_kBadArgument);  // destination left empty
    EXPECT_EQ(dst, nullptr);
    EXPECT_EQ(qk_handleCopy(nullptr, &dst), qk_kBadArgument);
    EXPECT_EQ(qk_handleCopy(&dst, nullptr), qk_kBadArgument);
}

// Assignment table: self, the same object, another object, null.
TEST_F(KernelObjects, AssignmentTable) {
    Logged x, y;
    init(x, 1);
    init(y, 2);
    qk_Handle h = nullptr, other = nullptr;
    ASSERT_EQ(qk_handleInit(&h, &x.header), qk_kOk);
    ASSERT_EQ(qk_handleInit(&other, &x.header), qk_kOk);
    gLog.clear();

    EXPECT_EQ(qk_handleCopy(&h, &h), qk_kOk);           // self
    EXPECT_EQ(qk_handleAssign(&h, &x.header), qk_kOk);  // the header it holds
    EXPECT_EQ(qk_handleCopy(&h, &other), qk_kOk);       // another handle to the same object
    EXPECT_TRUE(gLog.empty());
    EXPECT_EQ(x.header.ownCount, 2u);

    EXPECT_EQ(qk_refAssign(&h, &y.header), qk_kOk);  // another object: new reference first
    EXPECT_EQ(gLog, (std::vector<std::string>{"add2", "release1"}));
    EXPECT_EQ(x.header.ownCount, 1u);
    EXPECT_EQ(y.header.ownCount, 1u);

    gLog.clear();
    EXPECT_EQ(qk_handleAssign(&h, nullptr), qk_kOk);  // null: release only
    EXPECT_EQ(gLog, (std::vector<std::string>{"release2", "destroy2/7"}));
    EXPECT_EQ(h, nullptr);
    qk_handleRelease(&other);
}

// A handle assigned the next link of the object it holds: the old object's destruction drops the
// link's last other reference, so the new reference must already be taken.
struct Node {
    qk_Object header;
    qk_Handle next;
    bool* destroyed;
};

qk_Status destroyNode(void** payloadField, std::uint64_t) {
    Node* n = static_cast<Node*>(*payloadField);
    *n->destroyed = true;
    qk_Status s = qk_handleRelease(&n->next);
    qk_Status f = qk_free(payloadField);
    return qk_failed(s) ? s : f;
}
const qk_ObjectTable kNodeTable = {destroyNode, qk_objectAddRefAtomic, qk_objectReleaseAtomic};

Node* makeNode(bool* destroyed) {
    void* p = nullptr;
    EXPECT_EQ(qk_alloc(sizeof(Node), &p), qk_kOk);
    Node* n = static_cast<Node*>(p);
    n->next = nullptr;
    n->destroyed = destroyed;
    const qk_ObjectDescriptor d{0, nullptr, &kNodeTable};
    EXPECT_EQ(qk_objectInit(&n->header, n, &d), qk_kOk);
    return n;
}

TEST_F(KernelObjects, AssignNextLinkKeepsItAlive) {
    bool firstGone = false, secondGone = false;
    Node* first = makeNode(&firstGone);
    Node* second = makeNode(&secondGone);
    qk_Handle h = nullptr;
    ASSERT_EQ(qk_handleInit(&h, &first->header), qk_kOk);
    ASSERT_EQ(qk_handleInit(&first->next, &second->header), qk_kOk);
    // h = h->next: the only other reference to the second node lives in the first.
    ASSERT_EQ(qk_handleAssign(&h, first->next), qk_kOk);
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    EXPECT_EQ(second->header.ownCount, 1u);
    EXPECT_EQ(qk_handleRelease(&h), qk_kOk);
    EXPECT_TRUE(secondGone);
}

TEST_F(KernelObjects, SharedCounterDestroysOnce) {
    std::uint32_t shared = 0;
    Logged a, b;
    init(a, 1, &shared, 11);
    init(b, 2, &shared, 22);
    qk_Handle ha = nullptr, hb = nullptr;
    ASSERT_EQ(qk_handleInit(&ha, &a.header), qk_kOk);
    ASSERT_EQ(qk_handleInit(&hb, &b.header), qk_kOk);
    EXPECT_EQ(shared, 2u);
    qk_handleRelease(&hb);
    qk_handleRelease(&ha);  // brings the shared count to 0: destroy runs for this header
    EXPECT_EQ(gLog.back(), "destroy1/11");
    EXPECT_EQ(std::count_if(gLog.begin(), gLog.end(),
                            [](const std::string& s) { return s.rfind("destroy", 0) == 0; }),
              1);
}

TEST_F(KernelObjects, FailuresAreReportedAndHandleEmptied) {
    Logged o;
    init(o, 1);
    qk_Handle h = nullptr;
    ASSERT_EQ(qk_handleInit(&h, &o.header), qk_kOk);
    gDestroyResult = qk_kFailure;
    EXPECT_EQ(qk_handleRelease(&h), qk_kFailure);  // destroy's status
    EXPECT_EQ(h, nullptr);

    init(o, 1);
    ASSERT_EQ(qk_handleInit(&h, &o.header), qk_kOk);
    gReleaseResult = qk_kBadArgument;
    EXPECT_EQ(qk_handleRelease(&h), qk_kBadArgument);  // release's status, no destroy
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(gLog.back().rfind("release", 0), std::string::npos);
}

// A new object's first handle: the default count is set without calling anything; a table of
// its own, or an object already held, takes its reference through the add operation.
TEST_F(KernelObjects, FirstHandleOfANewObject) {
    EXPECT_EQ(qk_handleInitNew(nullptr, nullptr), qk_kBadArgument);
    qk_Object stale{};
    qk_Handle h = &stale;
    ASSERT_EQ(qk_handleInitNew(&h, nullptr), qk_kOk);  // empty, nothing called
    EXPECT_EQ(h, nullptr);

    void* p = nullptr;
    ASSERT_EQ(qk_alloc(sizeof(qk_Object), &p), qk_kOk);
    auto* plain = static_cast<qk_Object*>(p);
    ASSERT_EQ(qk_objectInitDefault(plain, p), qk_kOk);
    ASSERT_EQ(qk_handleInitNew(&h, plain), qk_kOk);
    EXPECT_EQ(h, plain);
    EXPECT_EQ(plain->ownCount, 1u);
    qk_Handle second = nullptr;
    ASSERT_EQ(qk_handleInitNew(&second, plain), qk_kOk);  // already held: counted as usual
    EXPECT_EQ(plain->ownCount, 2u);
    EXPECT_EQ(qk_handleRelease(&second), qk_kOk);
    EXPECT_EQ(qk_handleRelease(&h), qk_kOk);  // frees the block (checked by the address sanitizer)

    Logged o;
    init(o, 3);
    ASSERT_EQ(qk_handleInitNew(&h, &o.header), qk_kOk);
    EXPECT_EQ(o.header.ownCount, 1u);
    EXPECT_EQ(qk_handleRelease(&h), qk_kOk);
    EXPECT_EQ(gLog, (std::vector<std::string>{"add3", "release3", "destroy3/7"}));

    // The inline set-up gives the header the two calls give, and the object lives as theirs does.
    p = nullptr;
    ASSERT_EQ(qk_alloc(sizeof(qk_Object), &p), qk_kOk);
    auto* inlined = static_cast<qk_Object*>(p);
    qk_objectInitFirstHandle(inlined, p, &h);
    EXPECT_EQ(h, inlined);
    EXPECT_EQ(inlined->table, &qk_defaultObjectTable);
    EXPECT_EQ(inlined->payload, p);
    EXPECT_EQ(inlined->argument, 0u);
    EXPECT_EQ(inlined->counter, &inlined->ownCount);
    EXPECT_EQ(inlined->ownCount, 1u);
    ASSERT_EQ(qk_handleInit(&second, inlined), qk_kOk);
    EXPECT_EQ(inlined->ownCount, 2u);
    EXPECT_EQ(qk_handleRelease(&h), qk_kOk);
    EXPECT_EQ(inlined->ownCount, 1u);
    EXPECT_EQ(qk_handleRelease(&second), qk_kOk);  // frees the block
}

// The default release of the last reference: a count shared between two headers ends at 0, and
// only the header whose reference was the last one is destroyed.
TEST_F(KernelObjects, LastDefaultReleaseOfASharedCount) {
    const qk_ObjectTable table = {logDestroy, qk_objectAddRefAtomic, qk_objectReleaseAtomic};
    std::uint32_t shared = 0;
    Logged a, b;
    a.id = 1;
    b.id = 2;
    const qk_ObjectDescriptor d{7, &shared, &table};
    ASSERT_EQ(qk_objectInit(&a.header, &a, &d), qk_kOk);
    ASSERT_EQ(qk_objectInit(&b.header, &b, &d), qk_kOk);
    qk_Handle ha = nullptr, hb = nullptr;
    ASSERT_EQ(qk_handleInit(&ha, &a.header), qk_kOk);
    ASSERT_EQ(qk_handleInit(&hb, &b.header), qk_kOk);
    EXPECT_EQ(shared, 2u);
    EXPECT_EQ(qk_handleRelease(&ha), qk_kOk);
    EXPECT_EQ(shared, 1u);
    EXPECT_TRUE(gLog.empty());
    EXPECT_EQ(qk_handleRelease(&hb), qk_kOk);
    EXPECT_EQ(shared, 0u);
    EXPECT_EQ(gLog, (std::vector<std::string>{"destroy2/7"}));
}

TEST_F(KernelObjects, ConcurrentHandlesDestroyOnce) {
    void* p = nullptr;
    ASSERT_EQ(qk_alloc(sizeof(qk_Object), &p), qk_kOk);
    auto* header = static_cast<qk_Object*>(p);
    ASSERT_EQ(qk_objectInitDefault(header, p), qk_kOk);  // the default destroy frees the block
    qk_Handle root = nullptr;
    ASSERT_EQ(qk_handleInit(&root, header), qk_kOk);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([header] {
            for (int i = 0; i < 2000; ++i) {
                qk_Handle h = nullptr;
                qk_handleInit(&h, header);
                qk_handleRelease(&h);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(header->ownCount, 1u);
    EXPECT_EQ(qk_handleRelease(&root),
              qk_kOk);  // frees the block (checked by the address sanitizer)
}

}  // namespace
