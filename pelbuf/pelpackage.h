/// \file
/// Pel packages: providers of pels that a root borrows instead of allocating its own (an image a
/// driver filled, or pels a driver keeps), and the owner list that cuts them loose from their
/// roots when the drivers go away.
#pragma once

#include <tqx/std/resource.h>
#include <tqx/std/types.h>

class qc_PelRoot;
class qc_PelPackageOwner;
class qcCommunicator;

/// A provider of pels that a root borrows instead of allocating its own (an image a driver filled,
/// or pels a driver keeps).
class qc_PelPackage {
  public:
    /// Enters the package on the owner's list (which must outlive it, or empty itself first).
    explicit qc_PelPackage(qc_PelPackageOwner* owner);
    qc_PelPackage(const qc_PelPackage&) = delete;
    qc_PelPackage& operator=(const qc_PelPackage&) = delete;

    /// Pels per row.
    virtual q_Int32 width() = 0;
    /// Rows.
    virtual q_Int32 height() = 0;
    /// The alignment of the pels in bytes (1 in the base).
    virtual q_Int32 alignment() { return 1; }
    /// Pels from one row start to the next (the width in the base).
    virtual q_Int32 rowUpdate() { return width(); }
    /// Pel (0, 0) in this process; null when the pels are not here.
    virtual void* firstPel() { return nullptr; }
    /// Who holds the pels: null for this process.
    virtual qcCommunicator* communicator() { return nullptr; }
    /// The id that names the pels to that communicator (0 for pels in this process).
    virtual q_UInt32 remoteId() { return 0; }
    /// Two constant queries that keep their place in the interface; nothing asks them.
    ///@{
    virtual bool falseQuery() { return false; }
    virtual bool trueQuery() { return true; }
    ///@}
    /// Status of the rows that the acquisition did not fill (0: none missing).
    virtual q_Int32 missingLinesStatus() { return 0; }
    /// Takes the package off its owner's list. A concrete package gives its driver buffer back
    /// first, in its own destructor.
    virtual ~qc_PelPackage();

    /// The root that borrows the package (null until one is built over it).
    qc_PelRoot* root() const noexcept { return root_; }
    /// The owner whose list the package is on.
    qc_PelPackageOwner* owner() const noexcept { return owner_; }

  private:
    friend class qc_PelRoot;
    friend class qc_PelPackageOwner;
    qc_PelRoot* root_ = nullptr;
    qc_PelPackageOwner* owner_;
    bool listed_ = false;  ///< under the owner's lock: still on its list
    /// The owner's list runs through its packages: entering and leaving it allocate nothing.
    qc_PelPackage* previous_ = nullptr;
    qc_PelPackage* next_ = nullptr;
};

/// The list of pel packages of one driver side, which cuts them loose from their roots when the
/// driver goes away.
class qc_PelPackageOwner {
  public:
    qc_PelPackageOwner() = default;
    qc_PelPackageOwner(const qc_PelPackageOwner&) = delete;
    qc_PelPackageOwner& operator=(const qc_PelPackageOwner&) = delete;
    /// Deletes every listed package; a package still borrowed is first taken from its root, which
    /// is left without package and without pels.
    ~qc_PelPackageOwner();

    /// The number of listed packages.
    q_UInt32 count();

  private:
    friend class qc_PelPackage;
    friend class qc_PelRoot;
    /// Both under the lock.
    void append(qc_PelPackage* package);
    void unlink(qc_PelPackage* package);

    qc_PelPackage* first_ = nullptr;  ///< the oldest listed package
    qc_PelPackage* last_ = nullptr;
    q_UInt32 count_ = 0;
    qcCriticalSection lock_;
};
