// The peer side of a root whose communicator is remote: its count, and what an in-place load
// gives back. Here the count changes locally and nothing is sent: mirroring the first
// add-reference and the last release to the peer, and the registry of the ids this process
// holds, belong with the remote pel-root functions.
#include "std/pelbuf/pelroot.h"

q_Int32 qc_PelRoot::remoteAddRef() {
    if (skipNextAddRef) skipNextAddRef = false;
    return qcHandleTraits<qc_PelRoot>::increment(this);
}

q_Int32 qc_PelRoot::remoteRelease() {
    if (skipNextRelease) skipNextRelease = false;
    return qcHandleTraits<qc_PelRoot>::decrement(this);
}

void qc_PelRoot::giveBackReferences() {}
