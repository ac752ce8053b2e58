#include <thread>

#include <tqx/pelbuf/pelpackage.h>
#include <tqx/pelbuf/pelroot.h>
#include <tqx/std/libmutex.h>

qc_PelPackage::qc_PelPackage(qc_PelPackageOwner* owner) : owner_(owner) {
    if (!owner) throw qcBadPointer();
    qcCriticalSectionGuard guard(owner->lock_);
    owner->append(this);
}

qc_PelPackage::~qc_PelPackage() {
    qcCriticalSectionGuard guard(owner_->lock_);
    if (listed_) owner_->unlink(this);
}

void qc_PelPackageOwner::append(qc_PelPackage* package) {
    package->previous_ = last_;
    package->next_ = nullptr;
    (last_ ? last_->next_ : first_) = package;
    last_ = package;
    package->listed_ = true;
    ++count_;
}

void qc_PelPackageOwner::unlink(qc_PelPackage* package) {
    (package->previous_ ? package->previous_->next_ : first_) = package->next_;
    (package->next_ ? package->next_->previous_ : last_) = package->previous_;
    package->previous_ = package->next_ = nullptr;
    package->listed_ = false;
    --count_;
}

q_UInt32 qc_PelPackageOwner::count() {
    qcCriticalSectionGuard guard(lock_);
    return count_;
}

qc_PelPackageOwner::~qc_PelPackageOwner() {
    for (;;) {
        qc_PelPackage* doomed = nullptr;
        {
            qcCriticalSectionGuard guard(lock_);
            if (!first_) break;
            qc_PelPackage* first = first_;
            // The root's destructor may be deleting this very package on another thread: who
            // takes it from the root deletes it. While the package is still the root's, the root
            // stays alive under the lock, because its deletion of the package ends by unlinking
            // it under this lock; once this side has taken the package, the root may go at any
            // moment. So the exchange is the last touch of the root: its pels are cut first.
            qc_PelRoot* root = first->root_;
            if (root) root->firstPel_.store(nullptr, std::memory_order_relaxed);
            if (!root || root->package_.exchange(nullptr, std::memory_order_acq_rel) == first) {
                first->root_ = nullptr;
                unlink(first);
                doomed = first;
            }
        }
        if (doomed) {
            delete doomed;
        } else {
            std::this_thread::yield();  // its root's destructor is deleting it
        }
    }
}
