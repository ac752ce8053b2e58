/*
 * Checks the RPC exceptions for their codes, texts and base classes, and a remote object for its
 * local and remote states. A table drives the first test: each row raises a heap copy, which is
 * caught through two different bases and compared with the expected values. The last test opens no
 * connection, because a stub communicator supplies the isLocal answer it depends on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <tqx/std/rpc/errors.h>
#include <tqx/std/rpc/remote.h>

#include "tests/std/thrown.h"

namespace {

// Raises a heap copy the way a rebuilt exception is raised.
template <class E>
void raiseHeap(const E& e) {
    (new E(e))->raise();
}

struct Case {
    // Handed to expectThrows twice per row, so it builds a fresh exception on every call instead
    // of holding one.
    std::function<void()> raise;
    q_UInt32 code;
    std::wstring text;
};

TEST(RPCErrors, CodesTextsAndBasesOfTheFamily) {
    // Expected after the class name when the message is empty: RuntimeError with L"m" ends in ":
    // m", with L"" it ends in this text.
    const std::wstring none = L": no further information provided";
    const Case cases[] = {
        {[] { raiseHeap(qcRPC::ObjectMismatch()); }, 0x10003400, L"qcRPC::ObjectMismatch" + none},
        {[] { raiseHeap(qcRPC::RuntimeError()); }, 0x10003401, L"qcRPC::RuntimeError" + none},
        {[] { raiseHeap(qcRPC::UnknownCommunicator()); }, 0x10003402,
         L"qcRPC::UnknownCommunicator" + none},
        {[] { raiseHeap(qcRPC::UnsupportedFunction(L"void f()")); }, 0x10003403,
         L"qcRPC::UnsupportedFunction: void f()"},
        {[] { raiseHeap(qcRPC::CouldNotStartService()); }, 0x10003405,
         L"qcRPC::CouldNotStartService" + none},
        {[] { raiseHeap(qcRPC::NestedRPC()); }, 0x10003406, L"qcRPC::NestedRPC" + none},
        {[] { raiseHeap(qcRPC::RuntimeError(L"m", 7)); }, 7, L"qcRPC::RuntimeError: m"},
        {[] { raiseHeap(qcRPC::RuntimeError(L"", 0x80000061)); }, 0x80000061,
         L"qcRPC::RuntimeError" + none},
    };
    for (const Case& c : cases) {
        tqx::test::expectThrows<qcRPC::Errors>(c.raise, [&](const qcRPC::Errors& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(fullText(e), c.text);
            const qcExceptionWithString& s = e;
            EXPECT_EQ(s.code(), c.code);
        });
        tqx::test::expectThrows<qcPersistent>(c.raise, [&](const qcPersistent& p) {
            // qcPersistent is caught without knowing the concrete class, so the code is reached by
            // a run-time cast. The assertion below leaves the lambda on null, before e is
            // dereferenced.
            const auto* e = dynamic_cast<const qcException*>(&p);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code(), c.code);
        });
    }
}

TEST(RPCErrors, RuntimeErrorKeepsThePeersCodeThroughRaise) {
    tqx::test::expectThrows<qcRPC::RuntimeError>(
        [] { raiseHeap(qcRPC::RuntimeError(L"", 0x80000061)); },
        [](const qcRPC::RuntimeError& e) {
            // The code given to the constructor has to survive the heap copy and the throw.
            // Without one, as in the last check, the class's own 0x10003401 applies.
            EXPECT_EQ(e.code(), 0x80000061u);
            EXPECT_EQ(e.errorCode, 0x80000061u);
            EXPECT_TRUE(e.message().empty());
        });
    EXPECT_EQ(qcRPC::RuntimeError().code(), 0x10003401u);
}

class LocalCommunicator : public qcCommunicator {
  public:
    explicit LocalCommunicator(bool local) : local_(local) {}
    bool isLocal() override { return local_; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    void* boundObject() override { return nullptr; }
    bool usesOffsetChannel() override { return true; }
    // Leaves both pointers untouched, so nothing may read or write through this stub.
    void openStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}
    void openRPCStreams(q_UInt16, qcChannelStreamBuf*&, qcChannelStreamBuf*&, double) override {}

  private:
    bool local_;
};

class Held : public qcRemoteObject {
  public:
    using qcRemoteObject::qcRemoteObject;
    ~Held() override = default;
};

TEST(RemoteObject, LocalAndRemoteStates) {
    Held local;
    EXPECT_EQ(local.communicator, nullptr);
    EXPECT_EQ(local.remoteId, 0u);
    // Clearing an object that was never remote must be harmless.
    local.clearRemote();
    EXPECT_EQ(local.communicator, nullptr);

    // Declared before the objects that point to them, so they are destroyed after them.
    LocalCommunicator sameProcess(true), peer(false);
    Held proxy(&sameProcess, 42);
    // A communicator and a non-zero id are not enough: isRemote also depends on the communicator
    // not being local.
    EXPECT_FALSE(proxy.isRemote());
    Held remote(&peer, 7);
    EXPECT_TRUE(remote.isRemote());
    EXPECT_EQ(remote.remoteId, 7u);
    remote.clearRemote();
    EXPECT_EQ(remote.communicator, nullptr);
    EXPECT_EQ(remote.remoteId, 0u);

    qcRemoteObject::ObjectMismatch mismatch;
    EXPECT_EQ(mismatch.code(), 0x10002600u);
    EXPECT_EQ(fullText(mismatch),
              L"qcRemoteObject::ObjectMismatch: no further information provided");
}

}  // namespace
