/// \file
/// The archive form of the element list of a composed transform, shared by the 2D and 3D families:
/// version byte 0, u32 count, one persistent pointer per element, front to back.
///
/// Loading grows the list as records arrive and changes `list` only once all of them were read,
/// so a stored count sizes nothing. A record that names a composed transform whose list is being
/// loaded (directly or through its elements) is refused with qcArchive::BadContent: an object
/// enters the archive's table before its body loads, so without this check a list could hold its
/// own owner for ever (mapping would recurse without end, and the failed load's deletion would
/// meet its own reference). A record of another class leaves its place empty; an object that the
/// record itself created then belongs to nobody and is deleted. A list that shares elements can
/// be far larger to walk than to store (each level of [c, c] doubles the work of mapping a point):
/// one whose walk passes more than kMaxWalk transforms is refused with qcArchive::BadContent too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tqx/std/archive/context.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/handle.h>

namespace qf_xformList {

/// The composed transforms of one family whose lists this thread is loading, innermost last.
template <class Base>
std::vector<const Base*>& loading() {
    static thread_local std::vector<const Base*> set;
    return set;
}

template <class Base>
/// Marks `x` as being loaded by this thread for the life of the scope, so that a record naming it
/// inside its own list is refused.
class LoadingScope {
  public:
    /// Pushes x onto this thread's list of transforms being loaded; the destructor pops it.
    explicit LoadingScope(const Base* x) { loading<Base>().push_back(x); }
    ~LoadingScope() { loading<Base>().pop_back(); }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
};

/// Whether x or any transform it holds through composed elements is being loaded.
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

/// The most transforms that mapping one point through a loaded list may pass.
inline constexpr std::uint64_t kMaxWalk = std::uint64_t{1} << 24;

/// How many transforms mapping one point through `list` passes (each composed one and each of its
/// elements, a shared one at each of its places), or more than `limit` once it passes `limit`.
/// A composed transform reached again while it is still being counted passes every limit.
template <class Base, class Composed>
std::uint64_t walkLength(const std::vector<qcPtrHandle_const<Base>>& list, std::uint64_t limit) {
    const auto add = [limit](std::uint64_t a, std::uint64_t b) {
        return a > limit || b > limit - a ? limit + 1 : a + b;
    };
    std::unordered_map<const Composed*, std::uint64_t> known;
    std::unordered_set<const Composed*> open;
    struct Frame {
        const Composed* c;
        std::size_t next;
        std::uint64_t sum;
    };
    // The length of x: 1 for a plain transform, 1 plus its elements' for a composed one.
    const auto lengthOf = [&](const Base* x) -> std::uint64_t {
        const auto* root = dynamic_cast<const Composed*>(x);
        if (!root) return 1;
        std::vector<Frame> stack;
        const auto enter = [&](const Composed* c) -> std::uint64_t {
            if (auto it = known.find(c); it != known.end()) return it->second;
            if (!open.insert(c).second) return limit + 1;
            stack.push_back({c, 0, 1});
            return 0;
        };
        std::uint64_t result = enter(root);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.c->parts().size() || f.sum > limit) {
                const Frame done = f;
                stack.pop_back();
                open.erase(done.c);
                known[done.c] = done.sum;
                if (stack.empty()) {
                    result = done.sum;
                } else {
                    stack.back().sum = add(stack.back().sum, done.sum);
                }
                continue;
            }
            const Base* child = f.c->parts()[f.next++].get();
            const auto* composed = dynamic_cast<const Composed*>(child);
            if (!composed) {
                f.sum = add(f.sum, 1);
                continue;
            }
            const std::uint64_t length = enter(composed);
            // Entering pushed a frame (length 0) or answered at once; f may have moved.
            if (length != 0) stack.back().sum = add(stack.back().sum, length);
        }
        return result;
    };
    std::uint64_t total = 0;
    for (const auto& e : list) total = add(total, lengthOf(e.get()));
    return total;
}

/// The list of `owner` (null: a list of no composed transform). `file` names the throw site of
/// BadContent; the list's own version byte names none.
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
    if (walkLength<Base, Composed>(loaded, kMaxWalk) > kMaxWalk)
        throw qcArchive::BadContent(file, __LINE__);
    list.swap(loaded);
}

}  // namespace qf_xformList
