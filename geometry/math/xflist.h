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
///
/// Inverting a list, asking whether it is linear and approximating a linear list meet each shared
/// composed transform once: their work is in proportion to the distinct transforms, as the
/// archive stores them, not to the walk, and a shared composed transform has one shared inverse.
/// Mapping a point, and approximating a list that is not linear, pass the walk: what kMaxWalk
/// bounds.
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

/// What this thread knows while it loads lists of one family.
template <class Base, class Composed>
struct LoadState {
    /// The transforms whose lists are being loaded, innermost last.
    std::vector<const Base*> busy;
    /// The walk lengths of the composed transforms met since the outermost list began to load.
    /// Nothing met changes before that list ends: a load in progress only adds new objects, and
    /// each composed transform it makes has its length written here when its list is read.
    std::unordered_map<const Composed*, std::uint64_t> walks;
};

template <class Base, class Composed>
LoadState<Base, Composed>& loadState() {
    static thread_local LoadState<Base, Composed> state;
    return state;
}

/// Marks `x` as being loaded by this thread for the life of the scope, so that a record naming it
/// inside its own list is refused. The outermost scope forgets the walk lengths when it ends.
template <class Base, class Composed>
class LoadingScope {
  public:
    explicit LoadingScope(const Base* x) {
        LoadState<Base, Composed>& state = loadState<Base, Composed>();
        if (state.busy.empty()) state.walks.clear();
        state.busy.push_back(x);
    }
    ~LoadingScope() {
        LoadState<Base, Composed>& state = loadState<Base, Composed>();
        state.busy.pop_back();
        if (state.busy.empty()) state.walks.clear();
    }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
};

/// Whether x or any transform it holds through composed elements is being loaded. `clear` holds
/// the transforms already found to reach none, for the records of one list: the set being loaded
/// is the same for all of them, and what the earlier ones hold does not change.
template <class Base, class Composed>
bool reachesLoading(const Base* x, std::unordered_set<const Base*>& clear) {
    const std::vector<const Base*>& busy = loadState<Base, Composed>().busy;
    if (std::find(busy.begin(), busy.end(), x) != busy.end()) return true;
    // Parts are counted handles, so while no handle holds a transform being loaded, nothing holds
    // it as a part. One the loader made is held by nobody until its load ends; only one that a
    // program loads again in place may already be held, and then it is looked for.
    if (std::none_of(busy.begin(), busy.end(),
                     [](const Base* b) { return b && b->refCount() > 0; }))
        return false;
    std::vector<const Base*> pending{x};
    while (!pending.empty()) {
        const Base* t = pending.back();
        pending.pop_back();
        if (!t || clear.count(t) != 0) continue;
        if (std::find(busy.begin(), busy.end(), t) != busy.end()) return true;
        clear.insert(t);
        if (auto* c = dynamic_cast<const Composed*>(t))
            for (const auto& part : c->parts()) pending.push_back(part.get());
    }
    return false;
}

/// Inverts lists of one family, each distinct transform once: where several places hold one
/// transform, their inverses are one object, as the places were. A transform held at one place
/// only is met once, so nothing is remembered of it.
template <class Base, class Composed>
class Inverter {
  public:
    using Part = qcPtrHandle_const<Base>;
    /// Makes a new composed transform of the family holding `parts`.
    using Make = qcPtrHandle<Base> (*)(std::vector<Part>&& parts);

    explicit Inverter(Make make) : make_(make) {}

    /// The list of c reversed, each part replaced by its inverse. The parts are inverted from the
    /// last, so the first that fails is the one inverting them one by one would meet first.
    std::vector<Part> invertedList(const Composed& c) {
        std::vector<Part> out;
        out.reserve(c.parts().size());
        for (auto it = c.parts().rbegin(); it != c.parts().rend(); ++it)
            out.push_back(inverseOf(*it));
        return out;
    }

  private:
    Part inverseOf(const Part& part) {
        const Base& x = *part;  // qcBadPointer when empty
        const bool shared = x.refCount() > 1;
        if (shared)
            if (auto it = done_.find(&x); it != done_.end()) return it->second;
        const auto* c = dynamic_cast<const Composed*>(&x);
        Part inverted = c ? Part(make_(invertedList(*c))) : Part(x.inverse());
        if (shared) done_.emplace(&x, inverted);
        return inverted;
    }

    Make make_;
    // The inverses of shared transforms made so far; the transform being inverted holds every
    // key alive.
    std::unordered_map<const Base*, Part> done_;
};

/// Tells whether parts of one family are linear, each distinct composed transform once.
template <class Base, class Composed>
class Linearity {
  public:
    using Part = qcPtrHandle_const<Base>;

    /// Whether every part of c is linear, asked from the first part to the first that is not.
    bool ofList(const Composed& c) {
        for (const Part& part : c.parts())
            if (!of(part)) return false;
        return true;
    }

    /// Whether the transform of part is linear; qcBadPointer when part is empty.
    bool of(const Part& part) {
        const Base& x = *part;
        const auto* c = dynamic_cast<const Composed*>(&x);
        if (!c) return x.isLinear();
        // One held at one place only is met once.
        if (c->refCount() == 1) return ofList(*c);
        if (auto it = known_.find(c); it != known_.end()) return it->second;
        const bool linear = ofList(*c);
        known_.emplace(c, linear);
        return linear;
    }

  private:
    std::unordered_map<const Composed*, bool> known_;
};

/// The most transforms that mapping one point through a loaded list may pass.
inline constexpr std::uint64_t kMaxWalk = std::uint64_t{1} << 24;

/// How many transforms mapping one point through `list` passes (each composed one and each of its
/// elements, a shared one at each of its places), or more than `limit` once it passes `limit`.
/// A composed transform reached again while it is still being counted passes every limit. The
/// lengths found are kept in `known`, so each distinct composed transform is counted once.
template <class Base, class Composed>
std::uint64_t walkLength(const std::vector<qcPtrHandle_const<Base>>& list, std::uint64_t limit,
                         std::unordered_map<const Composed*, std::uint64_t>& known) {
    const auto add = [limit](std::uint64_t a, std::uint64_t b) {
        return a > limit || b > limit - a ? limit + 1 : a + b;
    };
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
    LoadingScope<Base, Composed> scope(owner);
    std::vector<qcPtrHandle_const<Base>> loaded;
    std::unordered_set<const Base*> clear;
    for (q_UInt32 i = 0; i < count; ++i) {
        const std::size_t known = a.context().objectCount();
        qcPersistent* object = nullptr;
        a.archivePersistentPointer(nullptr, &object);
        auto* x = dynamic_cast<Base*>(object);
        if (x && reachesLoading<Base, Composed>(x, clear))
            throw qcArchive::BadContent(file, __LINE__);
        if (!x && object && a.context().objectCount() > known) delete object;
        loaded.emplace_back(x);
    }
    auto& walks = loadState<Base, Composed>().walks;
    const std::uint64_t walk = walkLength<Base, Composed>(loaded, kMaxWalk, walks);
    if (walk > kMaxWalk) throw qcArchive::BadContent(file, __LINE__);
    // The owner's length as its new list gives it, over whatever an object freed earlier in this
    // load may have left under the same address.
    if (const auto* c = dynamic_cast<const Composed*>(owner)) walks[c] = walk + 1;
    list.swap(loaded);
}

}  // namespace qf_xformList
