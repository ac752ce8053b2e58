/// \file
/// Objects whose contents may live with a peer, and the connection to a peer.
#pragma once

#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcChannelStreamBuf;

/// The abstract connection to one peer (an accelerator board or another library instance). The
/// remote-call layer keys its connections and tables by the communicator's address, so a
/// communicator must outlive every connection opened through it.
class qcCommunicator {
  public:
    virtual ~qcCommunicator() {}
    /// True when the peer is this process.
    virtual bool isLocal() = 0;
    virtual bool supportsDepthPair(q_Int32 sourceDepth, q_Int32 targetDepth) = 0;
    virtual void* boundObject() = 0;
    /// The shared remote-call connection uses the default channel + 1 when true; must answer the
    /// same every time.
    virtual bool usesOffsetChannel() = 0;
    /// Open a channel to the peer: `input` reads from it, `output` writes to it; both are the
    /// caller's afterwards. The timeout bounds the opening only.
    virtual void openStreams(q_UInt16 channel, qcChannelStreamBuf*& input,
                             qcChannelStreamBuf*& output, double timeout) = 0;
    /// The same for the remote-call connections.
    virtual void openRPCStreams(q_UInt16 channel, qcChannelStreamBuf*& input,
                                qcChannelStreamBuf*& output, double timeout) = 0;
};

/// Where a remote function runs: a communicator, or null for this process.
struct qcRPCDestination {
    qcCommunicator* communicator = nullptr;
};

/// Base part of every object that may stand for an object held by a peer.
class qcRemoteObject {
  public:
    /// Never raised here; may arrive archived from a peer.
    class ObjectMismatch : public qcException {
        qmDeclareException(ObjectMismatch)
    };

    qcRemoteObject() = default;
    /// An object that stands for object `remoteId` of the peer `communicator` reaches.
    qcRemoteObject(qcCommunicator* peer, q_UInt32 id) : communicator(peer), remoteId(id) {}
    virtual ~qcRemoteObject() = 0;

    /// Requires a communicator: callers test `communicator` first.
    bool isRemote() const { return !communicator->isLocal(); }
    /// Makes the object local: no communicator, id 0.
    void clearRemote() {
        communicator = nullptr;
        remoteId = 0;
    }

    /// The channel to the peer that holds the object (null: a local object).
    qcCommunicator* communicator = nullptr;
    /// The object's id at the peer (0: none).
    q_UInt32 remoteId = 0;
};

inline qcRemoteObject::~qcRemoteObject() {}
