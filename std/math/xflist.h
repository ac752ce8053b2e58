// The archive form of the element list of a composed transform, shared by the 2D and 3D families:
// version byte 0, u32 count, one persistent pointer per element, front to back.
//
// Loading grows the list as records arrive and changes `list` only once all of them were read,
// so a stored count sizes nothing. A record that names a composed transform whose list is being
// loaded (directly or through its elements) is refused with qcArchive::BadContent: an object
// enters the archive's table before its body loads, so without this check a list could hold its
// own owner for ever (mapping would recurse without end, and the failed load's deletion would
// meet its own reference). A record of another class leaves its place empty; an object that the
// record itself created then belongs to nobody and is deleted.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include "std/archive/context.h"
#include "std/archive/persist.h"
#include "std/handle.h"

namespace qf_xformList {

// The composed transforms of one family whose lists this thread is loading, innermost last.
template <class Base>
std::vector<const Base*>& loading() {
    static thread_local std::vector<const Base*> set;
    return set;
}

template <class Base>
class LoadingScope {
  public:
    explicit LoadingScope(const Base* x) { loading<Base>().push_back(x); }
    ~LoadingScope() { loading<Base>().pop_back(); }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
};

// Whether x or any transform it holds through composed elements is being loaded.
template <class Base, class Composed>
bool reachesLoading(const Base* x) {
    const std::vector<const Base*>& busy = loading<Base>();
    std::vector<const Base*> seen, pending{x};
    while (!pending.empty()) {
        const Base* t = pending.back();
        pending.pop_back();
        if (!t || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        if (std::find(busy.begin(), busy.end(), t) != busy.end()) return true;
        seen.push_back(t);
        if (auto* c = dynamic_cast<const Composed*>(t))
            for (const auto& part : c->parts()) pending.push_back(part.get());
    }
    return false;
}

// The list of `owner` (null: a list of no composed transform). `file` names the throw site of
// BadContent; the list's own version byte names none.
template <class Base, class Composed>
void archive(qcArchive& a, std::vector<qcPtrHandle_const<Base>>& list, const Base* owner,
             const char* file) {
    qf_archiveVersionByte(a, nullptr, 0);
    if (a.isStoring()) {
        if (list.size() > std::numeric_limits<q_UInt32>::max())
            throw qcArchive::BadContent(file, __LINE__);
        q_UInt32 count = static_cast<q_UInt32>(list.size());
        a.archiveUInt32(count);
        for (const auto& part : list)
            a.archivePersistentPointer(const_cast<Base*>(part.get()), nullptr);
        return;
    }
    q_UInt32 count = 0;
    a.archiveUInt32(count);
    LoadingScope<Base> scope(owner);
    std::vector<qcPtrHandle_const<Base>> loaded;
    for (q_UInt32 i = 0; i < count; ++i) {
        const std::size_t known = a.context().objectCount();
        qcPersistent* object = nullptr;
        a.archivePersistentPointer(nullptr, &object);
        auto* x = dynamic_cast<Base*>(object);
        if (x && reachesLoading<Base, Composed>(x)) throw qcArchive::BadContent(file, __LINE__);
        if (!x && object && a.context().objectCount() > known) delete object;
        loaded.emplace_back(x);
    }
    list.swap(loaded);
}

}  // namespace qf_xformList
