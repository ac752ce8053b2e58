// Pel roots across library instances: the remote pel-root functions on the wire and served by the
// real handlers, hostile requests and replies, and proxies that mirror their counts to a peer.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>
#include <typeinfo>

#include <tqx/pelbuf/pelcopy.h>
#include <tqx/pelbuf/pelremote.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/rpc/call.h>

#include "tests/pelbuf/pelbuf_support.h"
#include "tests/std/rpc/peer.h"

namespace {

using namespace rpctest;
using pelbuf_test::FakeCommunicator;

// Another library instance with the real handlers, reached over socket pairs. Its archives name
// this side by `caller`, so the roots it makes for us are ours alone.
struct Instance {
    // The handlers keep the roots they create under this communicator, so
    // qf_releasePeerRoots(&caller) drops them as a group. It is declared before the server, which
    // holds a pointer to it, and so is destroyed after it.
    FakeCommunicator caller{false};
    TestPeer server;
    // Opening a channel hands the far end of the socket pair to the server. The callback captures
    // this, so the link is declared last and is destroyed first, while the server still exists.
    SocketPairCommunicator link{[this](q_UInt16 c, int fd) { server.accept(c, fd); }};
    Instance() { server.callerCommunicator = &caller; }
    qcRPCDestination at() { return qcRPCDestination{&link}; }
    q_Int32 change(q_Int32 id, q_Int32 delta) {
        return qf_RPCPelRootChangeRefCount(at(), id, delta);
    }
};

std::vector<q_UInt8> bytes(std::initializer_list<int> v) {
    std::vector<q_UInt8> out;
    for (int b : v) out.push_back(static_cast<q_UInt8>(b));
    return out;
}

// The exception `call` raises, as its type; null when it returns.
const std::type_info* raised(const std::function<void()>& call) {
    // Exceptions outside the qcException family pass through to the caller. Because e is caught by
    // reference, typeid gives the thrown type and not the base; type_info objects have static
    // storage, so the pointer stays valid after the exception is gone.
    try {
        call();
    } catch (const qcException& e) {
        return &typeid(e);
    }
    return nullptr;
}

// Names rather than pointers are compared in the tests, so a mismatch prints both types in
// readable form, and a call that returned normally shows up as "nothing".
std::string typeName(const std::type_info* t) {
    return t ? t->name() : "nothing";
}

// --- signatures and registrations ---------------------------------------------------------------

std::vector<qcRPCSignature> registrationOrder() {
    // The count change comes first, then a create and fetch pair for each pel type. With seventeen
    // entries that makes eight types: type k, counted from 0, has its create at 1 + 2k and its
    // fetch at 2 + 2k.
    std::vector<qcRPCSignature> out{qf_pelRootChangeRefCountSignature()};
#define qmAppend(P, name)                          \
    out.push_back(qf_pelRootCreateSignature<P>()); \
    out.push_back(qf_pelRootFetchSignature<P>());
    qmPelRemoteTypes(qmAppend)
#undef qmAppend
        return out;
}

TEST(RemotePelRootFunctions, DescriptorsAreTheWindowsPeersOnes) {
    // The descriptor text is what the two sides match functions by, so it must carry the Windows
    // type names whatever the host calls them: q_UInt16 goes out as wchar_t and q_UInt32 as
    // unsigned long.
    EXPECT_EQ(qf_pelRootFetchSignature<q_UInt16>().text(),
              "template<P=wchar_t> qmStd vector<P> qf_RPCPelRootFetch(const qcRPCDestination&, "
              "q_Int32, P, const qcPelRect&, q_Int32, q_Int32&)");
    EXPECT_EQ(qf_pelRootChangeRefCountSignature().text(),
              "q_Int32 qf_RPCPelRootChangeRefCount(const qcRPCDestination&, q_Int32, q_Int32)");
    EXPECT_EQ(qf_pelRootCreateSignature<qcPackedRGB16Pel>().templateValues,
              std::vector<std::string>{"qcPackedRGB16Pel"});
    EXPECT_EQ(qf_pelRootCreateSignature<q_UInt32>().templateValues,
              std::vector<std::string>{"unsigned long"});
}

TEST(RemotePelRootFunctions, SeventeenHandlersInOrderAndNoSecondHandler) {
    qcRPCHandlerRegistry* registry = qf_rpcHandlerRegistry();
    const auto order = registrationOrder();
    ASSERT_EQ(order.size(), 17u);
    // Other handlers may share the registry, so the test takes the first index as it finds it and
    // checks that the rest follow without a gap.
    const q_UInt32 first = registry->indexByDescriptor.at(order[0]);
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(registry->indexByDescriptor.at(order[i]), first + i) << order[i].text();
    // Constructing a handler is what registers it, so a second one for a signature already present
    // has to throw from the constructor.
    EXPECT_THROW(qcRPCHandler([](qcTransferArchivePair*) {}, qf_pelRootChangeRefCountSignature()),
                 qcRPCHandler::DuplicateHandler);
}

// --- the wire ------------------------------------------------------------------------------------

std::string status0() {
    // A zero byte goes ahead of the result in each successful reply scripted here.
    return std::string(1, '\0');
}

// Literal bytes, zeros included.
template <std::size_t N>
std::string raw(const char (&s)[N]) {
    // The length comes from the array, less the terminating null, because a std::string built from
    // the pointer alone would stop at the first zero byte.
    return std::string(s, N - 1);
}

// Passing false leaves out the archive header, so the pieces can be joined in the middle of a
// stream; the header bytes 02 01 are then written by hand once per channel.
std::string le(const std::function<void(qcArchive&)>& body) {
    return archiveBytes(body, false);
}

struct Wire : ::testing::Test {
    // The communicator's callback uses the peer, so the peer is declared first and outlives it.
    // Replies are fixed in advance and do not react to requests: a test scripts as many as its
    // calls will read, in the same order.
    ScriptedPeer peer;
    SocketPairCommunicator communicator{[this](q_UInt16 c, int fd) { peer.accept(c, fd); }};
    qcRPCDestination at{&communicator};

    // The handshake announces the seventeen functions under indices 0 to 16; the dedicated
    // channel 3 is opened, and `replies` answer there.
    void script(const std::string& replies, bool endAfter = false) {
        // Channel 1 answers twice: first a zero byte with the descriptors and their indices, then
        // a status byte and 03 00, the little-endian 16-bit number of the channel that the calls
        // will use.
        std::vector<qcRPCSignature> descriptors = registrationOrder();
        std::vector<q_UInt32> indices;
        for (q_UInt32 i = 0; i < descriptors.size(); ++i) indices.push_back(i);
        peer.script(1, archiveBytes([&](qcArchive& a) {
                           q_UInt8 ok = 0;
                           a.archiveUInt8(ok);
                           qf_archiveRPCSignatureVector(a, descriptors);
                           qf_archiveUInt32Vector(a, indices);
                       }) + status0() +
                           std::string("\x03\x00", 2));
        // The header opens the channel's stream once, so the replies passed in must not bring
        // their own. With endAfter the peer closes after the last byte, which turns a further read
        // into an error instead of a wait.
        peer.script(3, "\x02\x01" + replies, endAfter);
    }
};

template <class P>
std::string fetchReply(q_Int32 inOut, std::vector<P> pels) {
    // The in-out value travels before the pels. A value of -1 says that the pels follow in the
    // reply itself; another value names a transfer.
    return status0() + le([&](qcArchive& a) {
               a.archiveInt32(inOut);
               qf_archivePelVector(a, pels);
           });
}

template <class P>
std::string fetchRequest(q_Int32 index, q_Int32 id, qcPelRect window, q_Int32 flag, q_Int32 inOut,
                         const std::string& tag) {
    // The tag is the pel argument of the fetch in raw bytes. It sits between the id and the
    // window, and its length depends on the pel type, so the caller supplies it.
    return le([&](qcArchive& a) {
               q_UInt32 zero = 0;
               a.archiveInt32(index).archiveUInt32(zero).archiveInt32(id);
           }) +
           tag + le([&](qcArchive& a) {
               qf_archivePelRect(a, window);
               a.archiveInt32(flag).archiveInt32(inOut);
           });
}

// The index the scripted handshake gives a descriptor.
q_Int32 indexOf(const qcRPCSignature& s) {
    // Signatures offer an ordering, so two are taken as equal when neither is less than the other.
    // A signature that is not in the list gives -1.
    const auto order = registrationOrder();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (!order[i].lessThan(s) && !s.lessThan(order[i])) return static_cast<q_Int32>(i);
    return -1;
}

TEST_F(Wire, RequestsByteForByte) {
    // The corners give columns 1 and 2 of row 0, the right and bottom edges being exclusive. That
    // is two pels, so each fetch reply below must carry exactly two.
    const qcPelRect window = qcPelRect::fromCorners(1, 0, 3, 1);
    script(le([](qcArchive& a) {
               q_UInt8 ok = 0;
               q_Int32 count = 5, id = 9;
               a.archiveUInt8(ok).archiveInt32(count).archiveUInt8(ok).archiveInt32(id);
           }) +
           fetchReply<q_UInt16>(-1, {0x0102, 0x0304}) + fetchReply<double>(-1, {1.5, -2.0}) +
           fetchReply<qcPackedRGB32Pel>(-1, {qcPackedRGB32Pel(7), qcPackedRGB32Pel(8)}) +
           fetchReply<q_UInt8>(-1, {0xAA, 0xBB}));
    // The result is the 5 from the reply: the caller does no arithmetic of its own with the delta.
    EXPECT_EQ(qf_RPCPelRootChangeRefCount(at, 4, -3), 5);
    EXPECT_EQ(qf_RPCPelRootCreate<q_UInt8>(at, 2, 1, bytes({0x11, 0x22})), 9);
    q_Int32 v = 0;
    EXPECT_EQ(qf_RPCPelRootFetch<q_UInt16>(at, 4, 0, window, 0, v),
              (std::vector<q_UInt16>{0x0102, 0x0304}));
    // The reply has overwritten v, so the next two fetches send -1 as their in-out value, and the
    // expected requests below say so.
    EXPECT_EQ(v, -1);
    EXPECT_EQ(qf_RPCPelRootFetch<double>(at, 4, 0, window, 1, v), (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(qf_RPCPelRootFetch<qcPackedRGB32Pel>(at, 4, qcPackedRGB32Pel(), window, 1, v),
              (std::vector<qcPackedRGB32Pel>{qcPackedRGB32Pel(7), qcPackedRGB32Pel(8)}));
    // Four different bytes show both that the caller's value is really sent and in which byte
    // order.
    v = 0x0A0B0C0D;
    EXPECT_EQ(qf_RPCPelRootFetch<q_UInt8>(at, 4, 0, window, 0, v), bytes({0xAA, 0xBB}));

    // The header appears once and the five requests follow back to back in call order, each
    // starting with the function's index and a 32-bit zero.
    const std::string expected =
        "\x02\x01" + le([](qcArchive& a) {
            q_Int32 index = 0, id = 4, delta = -3;
            q_UInt32 zero = 0;
            a.archiveInt32(index).archiveUInt32(zero).archiveInt32(id).archiveInt32(delta);
        }) +
        le([](qcArchive& a) {
            // After the index come the 32-bit zero, width 2, height 1, a zero byte, the pel count
            // 2 and the pels 11 22.
            q_Int32 index = indexOf(qf_pelRootCreateSignature<q_UInt8>());
            a.archiveInt32(index);
        }) +
        raw("\x00\x00\x00\x00"
            "\x02\x00\x00\x00"
            "\x01\x00\x00\x00"
            "\x00"
            "\x02\x00\x00\x00"
            "\x11\x22") +
        // Tags: 2 bytes for 16-bit pels, 8 for double, 4 for packed 32-bit colour, 1 for bytes.
        fetchRequest<q_UInt16>(indexOf(qf_pelRootFetchSignature<q_UInt16>()), 4, window, 0, 0,
                               std::string(2, '\0')) +
        fetchRequest<double>(indexOf(qf_pelRootFetchSignature<double>()), 4, window, 1, -1,
                             std::string(8, '\0')) +
        fetchRequest<qcPackedRGB32Pel>(indexOf(qf_pelRootFetchSignature<qcPackedRGB32Pel>()), 4,
                                       window, 1, -1, std::string(4, '\0')) +
        fetchRequest<q_UInt8>(indexOf(qf_pelRootFetchSignature<q_UInt8>()), 4, window, 0,
                              0x0A0B0C0D, std::string(1, '\0'));
    EXPECT_EQ(hex(peer.sent(3)), hex(expected));
}

TEST_F(Wire, AFetchReplyIsTheValueThenTheVectorRowByRow) {
    // The bytes are spelled out instead of built with fetchReply, so a mistake shared by the
    // archive's storing and loading sides would still show: -1, a zero byte, the count 4, then the
    // pels.
    const std::string reply = status0() + raw("\xFF\xFF\xFF\xFF"
                                              "\x00"
                                              "\x04\x00\x00\x00"
                                              "\x01\x02\x03\x04");
    // One copy answers each of the two fetches; the second is read against a 3 x 2 window.
    script(reply + reply);
    q_Int32 v = 0;
    EXPECT_EQ(qf_RPCPelRootFetch<q_UInt8>(at, 1, 0, qcPelRect(2, 2), 0, v), bytes({1, 2, 3, 4}));
    EXPECT_EQ(v, -1);
    // Four pels are not the window's six.
    EXPECT_THROW(qf_RPCPelRootFetch<q_UInt8>(at, 1, 0, qcPelRect(3, 2), 0, v),
                 qcPelFunc::BadParams);
}

TEST_F(Wire, HostileRepliesRaiseInTheCaller) {
    // A count the peer never sends: the reply ends with the peer's side.
    script(status0() + raw("\xFF\xFF\xFF\xFF"
                           "\x00"
                           "\xFF\xFF\xFF\xFF"
                           "\x01\x02"),
           true);
    // Two bytes follow a claimed count of 2^32 - 1. The peer's end makes the read fail instead of
    // waiting for the rest, and the test asks just for an error of the library's own family.
    q_Int32 v = 0;
    EXPECT_THROW(qf_RPCPelRootFetch<q_UInt8>(at, 1, 0, qcPelRect(2, 2), 0, v), qcException);
}

TEST_F(Wire, ACreateReplyOfIdZeroMakesNoProxy) {
    // The four zero bytes are the id of the new root. Zero stands for no root, so the copy must
    // fail instead of wrapping it in a proxy.
    script(status0() + std::string(4, '\0'));
    qcPelRoot<q_UInt8> local(2, 2, 1);
    EXPECT_THROW(
        qcPelRoot<q_UInt8>::copyToDestination(&local, qcPelRect(2, 2), &communicator, false),
        qcPelFunc::BadParams);
}

TEST_F(Wire, AFetchReplyNamingATransferNeedsATransferObject) {
    script(fetchReply<q_UInt8>(5, {}));
    // The last argument makes the first reference go unsent. Without it, taking the handle would
    // consume the scripted fetch reply as the answer to a count change.
    qcTypedPelRootHandle<q_UInt8> proxy(new qcPelRoot<q_UInt8>(&communicator, 3, 4, 4, true));
    EXPECT_THROW(
        qcPelRoot<q_UInt8>::copyToDestination(proxy.get(), qcPelRect(2, 2), nullptr, false),
        qcPelFunc::BadParams);
    proxy->skipNextRelease = true;  // nothing more is scripted
}

// --- served by the real handlers -----------------------------------------------------------------

TEST(ServedPelRoots, CreateThenFetchAWindow) {
    Instance peer;
    // The count covers the roots of all callers in this process, so the tests compare against a
    // starting value instead of assuming zero.
    const std::size_t before = qf_peerRootCount();
    const q_Int32 id = qf_RPCPelRootCreate<q_UInt8>(peer.at(), 3, 2, bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_NE(id, 0);
    q_Int32 v = 7;
    // The root's rows are 1 2 3 and 4 5 6. Columns 1 and 2 of both rows give 2 3 and 5 6.
    EXPECT_EQ(
        qf_RPCPelRootFetch<q_UInt8>(peer.at(), id, 0, qcPelRect::fromCorners(1, 0, 3, 2), 0, v),
        bytes({2, 3, 5, 6}));
    EXPECT_EQ(v, -1);
    EXPECT_EQ(qf_peerRootCount(), before + 1);
    // A new root starts at count 0 and stays alive there; it is disposed of when a change brings
    // the count back down to 0. After that its id is unknown, even for a change of 0.
    EXPECT_EQ(peer.change(id, +1), 1);
    EXPECT_EQ(peer.change(id, -1), 0);
    EXPECT_EQ(qf_peerRootCount(), before);
    EXPECT_THROW(peer.change(id, 0), qcPelFunc::BadParams);
    EXPECT_THROW(qf_RPCPelRootFetch<q_UInt8>(peer.at(), id, 0, qcPelRect(1, 1), 0, v),
                 qcPelFunc::BadParams);
}

TEST(ServedPelRoots, APeerThatGoesAwayLeavesNoRoots) {
    Instance peer, other;
    const std::size_t before = qf_peerRootCount();
    qf_RPCPelRootCreate<q_UInt8>(peer.at(), 2, 2, {});
    const q_Int32 kept = qf_RPCPelRootCreate<q_UInt8>(other.at(), 2, 2, {});
    qf_RPCPelRootCreate<qcPackedRGB32Pel>(peer.at(), 1, 1, {});
    // Both of this caller's roots go although their counts are 0, pel type making no difference.
    // Of the three created, the other caller's one remains and still answers.
    EXPECT_EQ(qf_releasePeerRoots(&peer.caller), 2u);
    EXPECT_EQ(qf_peerRootCount(), before + 1);
    EXPECT_EQ(other.change(kept, 0), 0);
    EXPECT_EQ(qf_releasePeerRoots(&other.caller), 1u);
}

template <class P>
void expectZeroedRoot(Instance& peer) {
    // An empty vector is accepted for any valid size and means zeroed pels, here 5 x 3 = 15 of
    // them.
    const q_Int32 id = qf_RPCPelRootCreate<P>(peer.at(), 5, 3, {});
    q_Int32 v = 0;
    const std::vector<P> pels = qf_RPCPelRootFetch<P>(peer.at(), id, P{}, qcPelRect(5, 3), 0, v);
    EXPECT_EQ(pels, std::vector<P>(15, P{})) << typeid(P).name();
    // A change of 0 on a count of 0 just reads it and must not dispose of the root; the calls that
    // follow still need it.
    EXPECT_EQ(peer.change(id, 0), 0);
    EXPECT_EQ(peer.change(id, +2), 2);
    EXPECT_EQ(peer.change(id, 0), 2);
    // Coming back to 0 disposes of the root, which the caller relies on when it compares the
    // number of roots at the end.
    EXPECT_EQ(peer.change(id, -2), 0);
}

TEST(ServedPelRoots, AnEmptyVectorGivesZeroedPelsAndDeltaZeroAnswersTheCount) {
    Instance peer;
    const std::size_t before = qf_peerRootCount();
    expectZeroedRoot<q_UInt8>(peer);
    expectZeroedRoot<q_UInt16>(peer);
    expectZeroedRoot<q_Int32>(peer);
    expectZeroedRoot<double>(peer);
    expectZeroedRoot<qcPackedRGB16Pel>(peer);
    EXPECT_EQ(qf_peerRootCount(), before);
}

TEST(ServedPelRoots, AFetchWithTheFlagFreesTheRootAtItsLastReference) {
    Instance peer;
    const std::size_t before = qf_peerRootCount();
    const q_Int32 id = qf_RPCPelRootCreate<q_Int16>(peer.at(), 2, 1, {-1, 2});
    // A fetch with the flag set gives back one reference after reading, and is refused at count 0,
    // so the two fetches need two references: the count goes 2, 1, 0 and the root is gone.
    peer.change(id, +2);
    q_Int32 v = 0;
    EXPECT_EQ(qf_RPCPelRootFetch<q_Int16>(peer.at(), id, 0, qcPelRect(2, 1), 1, v),
              (std::vector<q_Int16>{-1, 2}));
    EXPECT_EQ(peer.change(id, 0), 1);
    EXPECT_EQ(qf_RPCPelRootFetch<q_Int16>(peer.at(), id, 0, qcPelRect(1, 1), 1, v),
              (std::vector<q_Int16>{-1}));
    EXPECT_EQ(qf_peerRootCount(), before);
    EXPECT_THROW(peer.change(id, 0), qcPelFunc::BadParams);
}

TEST(ServedPelRoots, HostileRequestsRaiseInTheCallerAndChangeNoRoot) {
    Instance peer, other;
    const q_Int32 id = qf_RPCPelRootCreate<q_UInt8>(peer.at(), 3, 2, bytes({1, 2, 3, 4, 5, 6}));
    peer.change(id, +1);
    // This root stays at count 0, where a fetch with the flag has no reference to give back.
    const q_Int32 idle = qf_RPCPelRootCreate<q_UInt8>(peer.at(), 1, 1, {});
    const std::size_t roots = qf_peerRootCount();
    q_Int32 v = 0;
    const auto fetch = [&](Instance& p, q_Int32 which, qcPelRect window, q_Int32 flag) {
        // The callable runs after this lambda has returned, so the id, window and flag are copied
        // into it, while the instance and v, which live as long as the test, are held by
        // reference.
        return [&p, which, window, flag, &v] {
            qf_RPCPelRootFetch<q_UInt8>(p.at(), which, 0, window, flag, v);
        };
    };
    // The count of id is 1, so INT_MAX would take it to 2^31 and -2 would take it to -1. A size of
    // 65536 x 65536 is 2^32 pels, which is 0 in 32 bits, so a product taken in that width would
    // look harmless.
    const struct {
        const char* name;
        std::function<void()> call;
        const std::type_info& raises;
    } cases[] = {
        {"unknown id", [&] { peer.change(0x7FFFFF00, 1); }, typeid(qcPelFunc::BadParams)},
        {"another peer's id: count", [&] { other.change(id, 1); }, typeid(qcPelFunc::BadParams)},
        {"another peer's id: fetch", fetch(other, id, qcPelRect(1, 1), 0),
         typeid(qcPelFunc::BadParams)},
        {"INT_MIN", [&] { peer.change(id, INT_MIN); }, typeid(qcPelFunc::BadParams)},
        {"-2 on count 1", [&] { peer.change(id, -2); }, typeid(qcPelFunc::BadParams)},
        {"past 2^31 - 1", [&] { peer.change(id, INT_MAX); }, typeid(qcPelFunc::BadParams)},
        {"flag on count 0", fetch(peer, idle, qcPelRect(1, 1), 1), typeid(qcPelFunc::BadParams)},
        {"width 0", [&] { qf_RPCPelRootCreate<q_UInt8>(peer.at(), 0, 2, {}); },
         typeid(qcPelFunc::BadParams)},
        {"negative height", [&] { qf_RPCPelRootCreate<q_UInt8>(peer.at(), 2, -2, {}); },
         typeid(qcPelFunc::BadParams)},
        {"65536 x 65536", [&] { qf_RPCPelRootCreate<q_UInt8>(peer.at(), 65536, 65536, {}); },
         typeid(qcPelFunc::BadParams)},
        {"w*h - 1 pels",
         [&] {
             // A 3 x 2 root needs six pels. Five are refused: apart from the empty vector, the
             // length must match.
             qf_RPCPelRootCreate<q_UInt8>(peer.at(), 3, 2, bytes({1, 2, 3, 4, 5}));
         },
         typeid(qcPelFunc::BadParams)},
        {"window outside", fetch(peer, id, qcPelRect(4, 2), 0), typeid(qcPel::BadWindow)},
        {"window left of the root", fetch(peer, id, qcPelRect(-1, 0, 2, 2), 0),
         typeid(qcPel::BadWindow)},
        {"another pel type",
         [&] { qf_RPCPelRootFetch<q_UInt16>(peer.at(), id, 0, qcPelRect(1, 1), 0, v); },
         typeid(qcPelFunc::BadParams)},
    };
    // After each refusal both counts, the pels and the number of roots must be as before, and the
    // peer must still be serving calls.
    for (const auto& c : cases) {
        EXPECT_EQ(typeName(raised(c.call)), typeName(&c.raises)) << c.name;
        EXPECT_EQ(peer.change(id, 0), 1) << c.name;
        EXPECT_EQ(peer.change(idle, 0), 0) << c.name;
        EXPECT_EQ(qf_RPCPelRootFetch<q_UInt8>(peer.at(), id, 0, qcPelRect(3, 2), 0, v),
                  bytes({1, 2, 3, 4, 5, 6}))
            << c.name;
        EXPECT_EQ(qf_peerRootCount(), roots) << c.name;
    }
    // The idle root cannot simply be given -1, which would go below 0, so it is raised to 1 and
    // dropped again to dispose of it.
    peer.change(id, -1);
    peer.change(idle, +1);
    peer.change(idle, -1);
}

TEST(ServedPelRoots, SeveralConnectionsCountAndFetchOneRoot) {
    Instance peer;
    const q_Int32 id = qf_RPCPelRootCreate<q_UInt8>(peer.at(), 4, 4, {});
    // This reference keeps the count above 0 throughout. Without it, the first thread to finish a
    // round could bring the count to 0 and dispose of the root under the others.
    peer.change(id, +1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // An exception that leaves a thread's function ends the whole program, so it is
            // counted as a failure here instead.
            try {
                for (int i = 0; i < 25; ++i) {
                    peer.change(id, +1);
                    q_Int32 v = 0;
                    if (qf_RPCPelRootFetch<q_UInt8>(peer.at(), id, 0, qcPelRect(4, 4), 0, v)
                            .size() != 16)
                        ++failures;
                    peer.change(id, -1);
                }
            } catch (const qcException&) {
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(peer.change(id, 0), 1);
    EXPECT_EQ(peer.change(id, -1), 0);
}

TEST(ServedPelRoots, ACountChangeChecksTheRangeInTheStepThatChangesIt) {
    // The peer's change asks for every reference left below 2^31 - 1 while copies of the root
    // come and go on other threads: it may succeed only when no copy is counted, and a refused
    // change leaves the count as it was.
    constexpr q_Int32 kMost = 0x7FFFFFFF, kAsked = 64;
    // The root lives on the stack, and a handle deletes its root when the count reaches 0. The
    // large count set next, before any copier starts, keeps the handles from getting there.
    qcPelRoot<q_UInt8> root(4, 4, 32);
    ASSERT_EQ(root.changeCountBy(kMost - kAsked), kMost - kAsked);
    std::atomic<bool> stop{false};
    std::vector<std::thread> copiers;
    for (int t = 0; t < 3; ++t)
        copiers.emplace_back([&] {
            while (!stop.load()) qcPelRootHandle copy(&root);  // one reference in, then out
        });
    for (int i = 0; i < 100000; ++i) {
        // The result is the new count, or a negative value when the change is refused.
        const q_Int32 n = root.changeCountBy(kAsked);
        if (n < 0) continue;  // refused: a copy was counted
        // With one copy counted, the sum would be 2^31 and must be refused, so a change that
        // succeeds can land on just one value. Checking the range and then adding in a separate
        // step could let a copy slip in between and give another.
        if (n != kMost) {
            ADD_FAILURE() << "the count " << n << " after round " << i;
            break;
        }
        // A copy made now wraps the count for a moment (copies are not bounded): give the
        // references back once it has gone.
        while (root.changeCountBy(-kAsked) < 0) std::this_thread::yield();
    }
    stop.store(true);
    for (auto& t : copiers) t.join();
    EXPECT_EQ(root.refCount(), kMost - kAsked);
    // The count is 2147483583, so adding 65 gives 2^31.
    EXPECT_EQ(root.changeCountBy(kAsked + 1), -1) << "one past the limit";
    EXPECT_EQ(root.changeCountBy(-(kMost - kAsked) - 1), -1) << "one below 0";
    // Reaching 0 through changeCountBy reports 0 and leaves the deletion to others, which the
    // stack root needs.
    EXPECT_EQ(root.changeCountBy(-(kMost - kAsked)), 0);
}

// --- proxies -------------------------------------------------------------------------------------

class CountedProxy : public qcPelRoot<q_UInt8> {
  public:
    CountedProxy(qcCommunicator* c, q_UInt32 id, bool skip, std::atomic<int>& deleted)
        : qcPelRoot<q_UInt8>(c, id, 3, 2, skip), deleted_(deleted) {}
    // Handles delete the proxy through its base class, so this counts real disposals. The counter
    // belongs to the test, since it has to be read after the proxy is gone.
    ~CountedProxy() override { ++deleted_; }

  private:
    std::atomic<int>& deleted_;
};

TEST(PelRootProxies, TheFirstReferenceAndTheLastReleaseGoToThePeerOnce) {
    Instance peer;
    const q_Int32 id = qf_RPCPelRootCreate<q_UInt8>(peer.at(), 3, 2, {});
    std::atomic<int> deleted{0};
    auto* proxy = new CountedProxy(&peer.link, static_cast<q_UInt32>(id), false, deleted);
    // Construction alone enters the proxy in the registry, before a handle exists.
    EXPECT_EQ(qf_remoteRootRefs(&peer.link, static_cast<q_UInt32>(id)), 1u);
    {
        qcPelRootHandle first(proxy);
        qcPelRootHandle second = first;
        EXPECT_EQ(proxy->refCount(), 2);
        // Two handles here are one reference at the peer: just the step from 0 to 1 is sent.
        EXPECT_EQ(peer.change(id, 0), 1);
        second = nullptr;
        EXPECT_EQ(peer.change(id, 0), 1);
    }
    // Leaving the scope drops the last handle, which sends -1, clears the registry entry and
    // deletes the proxy.
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(qf_remoteRootRefs(&peer.link, static_cast<q_UInt32>(id)), 0u);
    EXPECT_THROW(peer.change(id, 0), qcPelFunc::BadParams);  // disposed of at the peer
}

TEST(PelRootProxies, SkipFirstAddRefSendsNothingFirstAndTheLastReleaseStillGivesBack) {
    Instance peer;
    const q_Int32 id = qf_RPCPelRootCreate<q_UInt8>(peer.at(), 3, 2, {});
    peer.change(id, +1);  // the reference handed over with the proxy
    std::atomic<int> deleted{0};
    {
        qcPelRootHandle h(new CountedProxy(&peer.link, static_cast<q_UInt32>(id), true, deleted));
        // The count is still 1, not 2, because the proxy took over the reference already counted
        // for it. Its release is sent as usual and brings the peer's root to 0.
        EXPECT_EQ(peer.change(id, 0), 1);
    }
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_THROW(peer.change(id, 0), qcPelFunc::BadParams);
}

TEST(PelRootProxies, IdZeroAndALocalCommunicatorRegisterAndSendNothing) {
    Instance peer;
    FakeCommunicator driver(true);
    {
        qcPelRootHandle none(new qcPelRoot<q_UInt8>(&peer.link, 0, 3, 2, false));
        qcPelRootHandle held(new qcPelRoot<q_UInt8>(&driver, 5, 3, 2, false));
        EXPECT_TRUE(qf_pelRootRegistry(&peer.link)->entries.empty());
        EXPECT_TRUE(qf_pelRootRegistry(&driver)->entries.empty());
    }
    // No channel was opened at all, so neither the first reference nor the last release of the
    // id-zero proxy went out.
    EXPECT_TRUE(peer.link.openedChannels().empty());
    EXPECT_THROW(qc_PelRoot(nullptr, 1, 3, 2, false), qcBadPointer);
    EXPECT_THROW(qc_PelRoot(&peer.link, 1, 0, 2, false), qcInvariantFailure);
}

TEST_F(Wire, AfterThePeerHangsUpTheLastReleaseReportsErasesAndDisposes) {
    script(status0() + raw("\x01\x00\x00\x00"), true);  // takes the +1, then ends
    std::atomic<int> deleted{0};
    // Capture starts before the handle exists and is read after its scope, because the failed
    // release is reported on stderr while the handle is being destroyed.
    testing::internal::CaptureStderr();
    { qcPelRootHandle h(new CountedProxy(&communicator, 12, false, deleted)); }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(qf_remoteRootRefs(&communicator, 12), 0u);
    EXPECT_NE(err.find("pel root: the peer did not take the release"), std::string::npos) << err;
}

TEST_F(Wire, AFailedFirstReferenceMakesTheLastReleaseSendNothing) {
    script("", true);  // the channel ends at once
    std::atomic<int> deleted{0};
    testing::internal::CaptureStderr();
    {
        qcPelRootHandle h(new CountedProxy(&communicator, 13, false, deleted));
        // The entry is already gone while the handle still holds the proxy: the failed +1 took it
        // out, so there is nothing to give back later.
        EXPECT_EQ(qf_remoteRootRefs(&communicator, 13), 0u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_NE(err.find("pel root: the peer did not take the reference"), std::string::npos) << err;
    // The channel is dead, so an attempted release would have left its own message. Its absence
    // shows that none was tried.
    EXPECT_EQ(err.find("release"), std::string::npos) << err;
}

}  // namespace
