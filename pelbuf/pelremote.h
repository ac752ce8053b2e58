/// \file
/// Pel roots across processes: the registry of the peers' roots that this process holds through
/// proxies, and the three remote functions by which one library instance creates, fetches and
/// counts roots in another ("qf_RPCPelRootCreate", "qf_RPCPelRootFetch",
/// "qf_RPCPelRootChangeRefCount", on remote-call channel 3).
///
/// Each remote function has a client form (a destination naming a communicator sends the call; an
/// empty one runs the local form here), a local form and a server form that the handler registry
/// runs for a peer. The roots made for peers live in an id table; an id reaches its root only for
/// the peer that created it, and every id, size, count and window a peer sends is checked before
/// a root is touched.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <tqx/geometry/qh_core/rect.h>
#include <tqx/pelbuf/pelroot.h>
#include <tqx/pelbuf/peltypes.h>
#include <tqx/std/rpc/remote.h>
#include <tqx/std/types.h>

class qcArchive;
class qcMutex;
class qcRPCSignature;
struct qcTransferArchivePair;

// --- the roots this process holds of its peers ---------------------------------------------------

/// The registry of the peers' pel roots that this process holds through proxies.
struct qc_PelRootRegistry {
    /// One peer root held here: its proxy and the references this process holds on it.
    struct Entry {
        /// The proxy of the peer's root.
        qc_PelRoot* root = nullptr;
        /// References this process holds on the peer's root.
        q_UInt32 references = 0;
    };
    qc_PelRootRegistry();
    ~qc_PelRootRegistry();

    /// Re-entrant: the registry operations take it again under a proxy's count change.
    std::unique_ptr<qcMutex> lock;
    /// The entries, by the id the peer gave its root.
    std::map<q_UInt32, Entry> entries;
};

/// The communicator's record, made on first use. Records live until the process ends.
qc_PelRootRegistry* qf_pelRootRegistry(qcCommunicator* communicator);
/// The entry for `id` becomes {root, 1} (an existing one is replaced).
void qf_registerRemoteRoot(qcCommunicator* communicator, q_UInt32 id, qc_PelRoot* root);
/// The references recorded for `id`; 0 when there is no entry.
q_UInt32 qf_remoteRootRefs(qcCommunicator* communicator, q_UInt32 id);
/// Erases the entry of `id` (none: nothing).
void qf_unregisterRemoteRoot(qcCommunicator* communicator, q_UInt32 id);
/// Erases the entry of `id` when it is `root`'s, without creating a record or asking the
/// communicator anything (for a proxy that goes away).
void qf_forgetRemoteRoot(qcCommunicator* communicator, q_UInt32 id,
                         const qc_PelRoot* root) noexcept;

// --- remote pel-root functions -------------------------------------------------------------------

/// The remote-call channel of the three functions.
constexpr q_UInt16 qePelRootRPCChannel = 3;

/// Pel vectors on the wire: version byte 0, u32 count, the pels with the primitive of their width
/// (one block for bytes). Loading grows the vector as pels arrive.
template <class P>
qcArchive& qf_archivePelVector(qcArchive& archive, std::vector<P>& pels);

/// A root in the destination's process from `pels` (empty: pels set to 0); answers its id.
template <class P>
q_Int32 qf_RPCPelRootCreate(const qcRPCDestination& destination, q_Int32 width, q_Int32 height,
                            const std::vector<P>& pels);
/// The pels of `window` (root coordinates) of root `id`, row by row. `inOut` is set to -1 when the
/// pels are in the vector; a value of 0 or more names pels for the communicator's fast transfer.
/// A non-zero `flag` gives up one reference of the root after the copy.
template <class P>
std::vector<P> qf_RPCPelRootFetch(const qcRPCDestination& destination, q_Int32 id, P tag,
                                  const qcPelRect& window, q_Int32 flag, q_Int32& inOut);
/// Moves the count of root `id` by `delta` and answers the new count (delta 0: the count). A root
/// brought to 0 is disposed of.
q_Int32 qf_RPCPelRootChangeRefCount(const qcRPCDestination& destination, q_Int32 id, q_Int32 delta);

/// Server forms: each reads a request from the pair's input and writes the whole reply (status 0
/// and the results, or status 1 and the exception) to its output. The request's archives name the
/// peer that owns the roots it creates.
///@{
template <class P>
void qf_servePelRootCreate(qcTransferArchivePair* archives);
template <class P>
void qf_servePelRootFetch(qcTransferArchivePair* archives);
void qf_servePelRootChangeRefCount(qcTransferArchivePair* archives);
///@}

/// Window copies between a root and a vector of its pels, row by row. The window must lie in the
/// root; copying into the root needs exactly the window's pels.
///@{
template <class P>
void qf_copyRootWindowToPels(const qcPelRoot<P>& root, const qcPelRect& window,
                             std::vector<P>& pels);
template <class P>
void qf_copyPelsToRootWindow(qcPelRoot<P>& root, const qcPelRect& window,
                             const std::vector<P>& pels);
///@}

/// The signatures, built once per process.
///@{
const qcRPCSignature& qf_pelRootChangeRefCountSignature();
template <class P>
const qcRPCSignature& qf_pelRootCreateSignature();
template <class P>
const qcRPCSignature& qf_pelRootFetchSignature();
///@}

/// The number of roots made for peers that are still alive.
std::size_t qf_peerRootCount();
/// Disposes of every root made for `peer`, whatever its count: for a peer that has gone. Answers
/// how many there were.
std::size_t qf_releasePeerRoots(qcCommunicator* peer);

/// The pel types of the remote functions in registration order, each with its name as the run-time
/// type information of the peers' platform spells it (the signatures normalise it).
#define qmPelRemoteTypes(X)                       \
    X(q_UInt16, "unsigned short")                 \
    X(q_UInt32, "unsigned long")                  \
    X(q_Int16, "short")                           \
    X(q_Int32, "long")                            \
    X(double, "double")                           \
    X(qcPackedRGB16Pel, "class qcPackedRGB16Pel") \
    X(qcPackedRGB32Pel, "class qcPackedRGB32Pel") \
    X(q_UInt8, "unsigned char")

/// \cond
#define qmDeclarePelRemote(P, name)                                                            \
    extern template qcArchive& qf_archivePelVector<P>(qcArchive&, std::vector<P>&);            \
    extern template q_Int32 qf_RPCPelRootCreate<P>(const qcRPCDestination&, q_Int32, q_Int32,  \
                                                   const std::vector<P>&);                     \
    extern template std::vector<P> qf_RPCPelRootFetch<P>(const qcRPCDestination&, q_Int32, P,  \
                                                         const qcPelRect&, q_Int32, q_Int32&); \
    extern template void qf_servePelRootCreate<P>(qcTransferArchivePair*);                     \
    extern template void qf_servePelRootFetch<P>(qcTransferArchivePair*);                      \
    extern template void qf_copyRootWindowToPels<P>(const qcPelRoot<P>&, const qcPelRect&,     \
                                                    std::vector<P>&);                          \
    extern template void qf_copyPelsToRootWindow<P>(qcPelRoot<P>&, const qcPelRect&,           \
                                                    const std::vector<P>&);                    \
    extern template const qcRPCSignature& qf_pelRootCreateSignature<P>();                      \
    extern template const qcRPCSignature& qf_pelRootFetchSignature<P>();
qmPelRemoteTypes(qmDeclarePelRemote)
#undef qmDeclarePelRemote
    /// \endcond
