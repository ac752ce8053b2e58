/*
 * Tests both sides of function numbering: the registry that gives local handlers their indices,
 * and the table that keeps the indices each peer announced. Registration is checked for order,
 * repeats and conflicts, and the lookups are checked before a handshake, after one and after its
 * replacement. No handler is run and no connection is opened.
 */
#include <gtest/gtest.h>

#include <tqx/std/rpc/handler.h>
#include <tqx/std/rpc/remote.h>

#include "tests/std/thrown.h"

namespace {

// Empty bodies: the registry tests only compare which handler was given.
void handlerA(qcTransferArchivePair*) {}
void handlerB(qcTransferArchivePair*) {}

qcRPCSignature numbered(int i) {
    const std::string name = "f" + std::to_string(i);
    return qcRPCSignature(name.c_str(), 0, "void", 1, 0, "q_Int32");
}

TEST(RPCHandlerRegistry, IndicesAreDenseInRegistrationOrder) {
    qcRPCHandlerRegistry registry;
    // Even numbers get handlerB and odd ones handlerA, so the repeat of f4 below must pass
    // handlerB to count as the same registration.
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(qf_registerRPCHandler(&registry, i % 2 ? handlerA : handlerB, numbered(i)),
                  static_cast<q_UInt32>(i));
    ASSERT_EQ(registry.handlers.size(), 17u);
    EXPECT_EQ(registry.indexByDescriptor.at(numbered(16)), 16u);
    // The same descriptor with the same handler keeps its index and changes nothing.
    EXPECT_EQ(qf_registerRPCHandler(&registry, handlerB, numbered(4)), 4u);
    EXPECT_EQ(registry.handlers.size(), 17u);
}

TEST(RPCHandlerRegistry, ASecondHandlerForOneKeyIsRefused) {
    qcRPCHandlerRegistry registry;
    const qcRPCSignature p("g", 0, "void", 0, 1, "P", "double");
    const qcRPCSignature q("g", 0, "void", 0, 1, "Q",
                           "double");  // differs in the template name only
    EXPECT_EQ(qf_registerRPCHandler(&registry, handlerA, p), 0u);
    EXPECT_THROW(qf_registerRPCHandler(&registry, handlerB, p), qcRPCHandler::DuplicateHandler);
    // q is refused although its template name is new, so that name is not part of the key.
    EXPECT_THROW(qf_registerRPCHandler(&registry, handlerB, q), qcRPCHandler::DuplicateHandler);
    // The refused registrations must leave no trace in either container.
    EXPECT_EQ(registry.handlers.size(), 1u);
    EXPECT_EQ(registry.indexByDescriptor.size(), 1u);
    tqx::test::expectThrows<qcRPC::Errors>(
        [&] { qf_registerRPCHandler(&registry, handlerB, q); },
        [](const qcRPC::Errors& e) {
            EXPECT_EQ(e.code(), 0x10003404u);
            EXPECT_TRUE(static_cast<const qcExceptionWithString&>(e).message().empty());
        });
}

TEST(RPCRemoteFunctionTable, LookupsBeforeAndAfterHandshakes) {
    qcRPCRemoteFunctionTable table;
    int communicatorA = 0, communicatorB = 0;  // only their addresses matter
    // These pointers serve as lookup keys and must never be dereferenced, since no communicator
    // lives at these addresses.
    const auto* a = reinterpret_cast<const qcCommunicator*>(&communicatorA);
    const auto* b = reinterpret_cast<const qcCommunicator*>(&communicatorB);
    bool found = true;
    EXPECT_THROW(qf_lookupRemoteFunction(&table, a, numbered(1), found),
                 qcRPC::UnknownCommunicator);

    // Descriptors and indices pair up by position, so numbered(1) is announced with both 10 and
    // 30.
    qf_replaceRemoteFunctions(&table, a, {numbered(1), numbered(2), numbered(1)}, {10, 20, 30});
    EXPECT_EQ(qf_lookupRemoteFunction(&table, a, numbered(1), found), 30u);  // the later one wins
    EXPECT_TRUE(found);
    // A known communicator without the function gives this value and clears found; an unknown
    // communicator throws instead.
    EXPECT_EQ(qf_lookupRemoteFunction(&table, a, numbered(3), found), 0xFFFFFFFFu);
    EXPECT_FALSE(found);
    EXPECT_THROW(qf_lookupRemoteFunction(&table, b, numbered(1), found),
                 qcRPC::UnknownCommunicator);

    // A later handshake replaces the whole map.
    qf_replaceRemoteFunctions(&table, a, {numbered(3)}, {0});
    // Index 0 is a valid answer, so found has to tell a hit from a miss.
    EXPECT_EQ(qf_lookupRemoteFunction(&table, a, numbered(3), found), 0u);
    EXPECT_TRUE(found);
    qf_lookupRemoteFunction(&table, a, numbered(2), found);
    EXPECT_FALSE(found);
}

}  // namespace
