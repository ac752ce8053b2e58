/// \file
/// Descriptors of remote functions: the declaration taken apart, plus a fast 32-bit hash. They key
/// the handler registry and the tables of a peer's functions, and travel in the handshake.
#pragma once

#include <string>
#include <vector>

#include <tqx/std/types.h>

class qcArchive;

/// The descriptor of a remote function: its declaration taken apart, with a 32-bit hash. Both
/// sides know a function by it: a client stub builds one (a function-local static) to look up
/// the peer's index of the function, and a qcRPCHandler registers a handler under one. A plain
/// value, copied freely; a peer's handshake sends a list of them (qf_archiveRPCSignatureVector).
///
///     static const qcRPCSignature d("ex_add", 0, "q_Int32", 3, 0, "const qcRPCDestination&",
///                                   "q_Int32", "q_Int32");
class qcRPCSignature {
  public:
    /// Bits of `flags`.
    enum : q_UInt8 {
        memberFunction = 1,  ///< A member function (the remote functions here are free: 0).
        constMember = 2,     ///< A const member function (with memberFunction).
        volatileMember = 4   ///< A volatile member function (with memberFunction).
    };

    /// A fill value for lists that are being loaded: flags 16 until its fields are read.
    qcRPCSignature();
    /// The variable arguments are `argumentCount` argument-type texts, then for each template
    /// parameter its name text followed by its value text (a run-time type name, normalised here).
    qcRPCSignature(const char* name, q_UInt8 flags, const char* returnType, q_Int32 argumentCount,
                   q_Int32 templateCount, ...);

    /// Computes `hash` again from the fields, after they were changed or read from an archive.
    void computeHash();
    /// Key order of every descriptor table: hashes first, then the contents. `flags`,
    /// `returnType` and `templateNames` take part only through the hash.
    bool lessThan(const qcRPCSignature& other) const;
    /// The second stage of that order, for equal hashes: the name, the numbers of argument types
    /// and template values, then those texts pairwise, each compared as bytes.
    bool compareContents(const qcRPCSignature& other) const;
    /// The readable declaration into `out`, e.g. "template<P=unsigned char> q_Int32 f(q_Int32)";
    /// the message of qcRPC::UnsupportedFunction.
    void text(std::string& out) const;
    /// The readable declaration, as text(std::string&) builds it.
    std::string text() const;

    /// memberFunction, constMember and volatileMember bits; 0 for a free function.
    q_UInt8 flags;
    /// The function's name, e.g. "qf_RPCPelRootFetch".
    std::string name;
    /// The return type as the declaration writes it, e.g. "q_Int32".
    std::string returnType;
    /// One text per parameter, in order, e.g. "const qcRPCDestination&", "q_Int32".
    std::vector<std::string> argumentTypes;
    /// The value of each template parameter: a type's normalised name.
    std::vector<std::string> templateValues;
    /// The name of each template parameter, e.g. "P"; as many as templateValues.
    std::vector<std::string> templateNames;
    /// A fast first key made of the name's byte sum, the counts and the lengths; not an identity
    /// and never sent.
    q_UInt32 hash;
};

/// Comparator for the ordered maps keyed by descriptors.
struct qcRPCSignatureLess {
    bool operator()(const qcRPCSignature& a, const qcRPCSignature& b) const {
        return a.lessThan(b);
    }
};

qcArchive& qf_archiveRPCSignatureVector(qcArchive& archive, std::vector<qcRPCSignature>& list);
qcArchive& qf_archiveStringVector(qcArchive& archive, std::vector<std::string>& list);
