/// \file
/// Descriptors of remote functions: the declaration taken apart, plus a fast 32-bit hash. They key
/// the handler registry and the tables of a peer's functions, and travel in the handshake.
#pragma once

#include <string>
#include <vector>

#include <tqx/std/types.h>

class qcArchive;

/// The descriptor of a remote function: its declaration taken apart, with a 32-bit hash.
class qcRPCSignature {
  public:
    enum : q_UInt8 { memberFunction = 1, constMember = 2, volatileMember = 4 };

    /// A fill value for lists that are being loaded: flags 16 until its fields are read.
    qcRPCSignature();
    /// The variable arguments are `argumentCount` argument-type texts, then for each template
    /// parameter its name text followed by its value text (a run-time type name, normalised here).
    qcRPCSignature(const char* name, q_UInt8 flags, const char* returnType, q_Int32 argumentCount,
                   q_Int32 templateCount, ...);

    void computeHash();
    /// Key order of every descriptor table: hashes first, then the contents.
    bool lessThan(const qcRPCSignature& other) const;
    /// The second stage of that order, for equal hashes.
    bool compareContents(const qcRPCSignature& other) const;
    /// The readable declaration.
    void text(std::string& out) const;
    std::string text() const;

    q_UInt8 flags;
    std::string name;
    std::string returnType;
    std::vector<std::string> argumentTypes;
    std::vector<std::string> templateValues;
    std::vector<std::string> templateNames;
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
