/*
 * Carries out set-up, growth, insertion, erasure and assignment for an array of fixed-size
 * elements. The public functions check their arguments and then lean on a few private steps:
 * reserve finds room, makeNew, copyConstruct and fillConstruct turn raw slots into elements, and
 * destroyDown ends elements from the back. They share one rule: slots below count are live, slots
 * from count up to capacity are raw, and end follows count through setCount. A record has to be
 * set up before use, and destroying it leaves a mark that later calls test.
 */
#include <cstring>
#include <utility>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_memory.h>

namespace {

// The old pointer goes unused because qk_realloc takes it through storage, which the callers here
// load with the array's data beforehand.
qk_Status defaultRealloc(std::int64_t bytes, void** storage, void*) {
    return qk_realloc(bytes, storage);
}

}  // namespace

// The address of this record matters as well as its contents. Set-up compares allocator pointers
// with it, so a caller's record holding the same three functions still counts as a different
// allocator and is asked for storage even for zero elements.
const qk_ArrayAllocator qk_defaultArrayAllocator = {qk_alloc, defaultRealloc, qk_free};

namespace {

using Byte = unsigned char;

// Does no bounds check; i may equal count, which gives the end. With 12-byte elements, i = 3 lies
// 36 bytes past data.
Byte* at(const qk_Array* a, std::int64_t i) {
    return static_cast<Byte*>(a->data) + i * a->elementSize;
}

// Set data before calling this, since end is worked out from it. Calling it with an unchanged
// count refreshes end after the storage has moved.
void setCount(qk_Array* a, std::int64_t n) {
    a->count = n;
    a->end = a->data != nullptr ? at(a, n) : nullptr;
}

// n elements in bytes; false when negative or beyond 64 bits.
bool byteSize(std::int64_t n, std::int64_t elementSize, std::int64_t* bytes) {
    if (n < 0 || elementSize < 0) return false;
    // The builtin returns true on overflow, hence the negation. With 8-byte elements, 2^60 of them
    // would need 2^63 bytes, one more than the type holds, so the answer is false.
    return !__builtin_mul_overflow(n, elementSize, bytes);
}

// Overwrites whatever the record held without freeing it. If a later set-up step fails, the record
// can still be passed to destroyArray.
void makeEmpty(qk_Array* a, std::int64_t elementSize, const qk_ArrayElementType* type,
               const qk_ArrayAllocator* allocator) {
    a->count = 0;
    a->capacity = 0;
    a->elementSize = elementSize;
    a->data = nullptr;
    a->end = nullptr;
    a->elementType = type;
    a->allocator = allocator != nullptr ? allocator : &qk_defaultArrayAllocator;
}

// The element size of -1 is the mark that valid and qk_arrayDestroy look for. It also makes
// byteSize fail, so reserve stops before it reaches the null allocator.
void makeInvalid(qk_Array* a) {
    a->count = a->capacity = a->elementSize = -1;
    a->data = a->end = nullptr;
    a->elementType = nullptr;
    a->allocator = nullptr;
}

// Storage for exactly c elements of a fresh array.
qk_Status allocate(qk_Array* a, std::int64_t c) {
    std::int64_t bytes;
    // A product beyond 64 bits gets the same status as a negative count.
    if (!byteSize(c, a->elementSize, &bytes)) return qk_kNegativeSize;
    if (a->allocator == nullptr || a->allocator->alloc == nullptr) return qk_kBadArgument;
    void* storage = nullptr;
    qk_Status s = a->allocator->alloc(bytes, &storage);
    if (qk_failed(s)) return s;
    // The record changes only once the allocator has succeeded. Old storage is not released here,
    // so the caller must have none left in the record.
    a->data = storage;
    a->capacity = c;
    setCount(a, 0);
    return qk_kOk;
}

// Copy-constructs `n` elements from `source` into the raw slots from `count` on, raising `count`
// after each success.
qk_Status copyConstruct(qk_Array* a, const void* source, std::int64_t n) {
    const qk_ArrayElementType* t = a->elementType;
    const Byte* src = static_cast<const Byte*>(source);
    if (t == nullptr || t->copy == nullptr) {
        // The test on n keeps the null pointers of empty arrays away from memcpy, which does not
        // allow them even for zero bytes.
        if (n > 0) std::memcpy(at(a, a->count), src, static_cast<std::size_t>(n * a->elementSize));
        setCount(a, a->count + n);
        return qk_kOk;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        qk_Status s = t->copy(at(a, a->count), src + i * a->elementSize);
        // On failure count covers just the elements really built, so the caller can destroy
        // exactly those. If the third copy into an empty array fails, count is 2.
        if (qk_failed(s)) return s;
        setCount(a, a->count + 1);
    }
    return qk_kOk;
}

// Copy-constructs from `count` up to n, every new element from the one element given.
qk_Status fillConstruct(qk_Array* a, std::int64_t n, const void* element) {
    const qk_ArrayElementType* t = a->elementType;
    // The pattern size is passed as 32 bits, so larger elements take the loop below with one
    // memcpy each.
    if ((t == nullptr || t->copy == nullptr) && a->elementSize <= INT32_MAX) {
        if (n > a->count) {
            qk_Status s = qk_fillPattern(element, static_cast<std::int32_t>(a->elementSize),
                                         n - a->count, at(a, a->count));
            if (qk_failed(s)) return s;
        }
        setCount(a, n);
        return qk_kOk;
    }
    while (a->count < n) {
        qk_Status s = qk_kOk;
        if (t != nullptr && t->copy != nullptr) {
            s = t->copy(at(a, a->count), element);
        } else {
            std::memcpy(at(a, a->count), element, static_cast<std::size_t>(a->elementSize));
        }
        if (qk_failed(s)) return s;
        setCount(a, a->count + 1);
    }
    return qk_kOk;
}

// Makes new elements from `count` up to n.
qk_Status makeNew(qk_Array* a, std::int64_t n) {
    const qk_ArrayElementType* t = a->elementType;
    if (t == nullptr) {
        // The new slots keep whatever bytes the storage held; only the count rises.
        setCount(a, n);
        return qk_kOk;
    }
    if (t->construct == nullptr) {
        // A negative fillByte leaves the bytes as they are. Otherwise its low eight bits are used:
        // 0x1FF fills with 0xFF.
        if (t->fillByte >= 0 && n > a->count) {
            std::memset(at(a, a->count), t->fillByte & 0xFF,
                        static_cast<std::size_t>((n - a->count) * a->elementSize));
        }
        setCount(a, n);
        return qk_kOk;
    }
    while (a->count < n) {
        qk_Status s = t->construct(at(a, a->count), a->allocator);
        if (qk_failed(s)) return s;
        setCount(a, a->count + 1);
    }
    return qk_kOk;
}

// Destroys elements from the last down to n.
qk_Status destroyDown(qk_Array* a, std::int64_t n) {
    const qk_ArrayElementType* t = a->elementType;
    if (t == nullptr || t->destroy == nullptr) {
        // Without this test an n above count would raise the count over slots that hold no
        // elements.
        if (a->count > n) setCount(a, n);
        return qk_kOk;
    }
    while (a->count > n) {
        // The count drops before destroy runs. An element whose destroy fails is then already
        // outside the array, and a second call goes on with the one before it instead of ending
        // the same one twice.
        setCount(a, a->count - 1);
        qk_Status s = t->destroy(at(a, a->count));
        if (qk_failed(s)) return s;
    }
    return qk_kOk;
}

// The record is marked invalid last, because the steps before it need the element type and
// allocator. A failure returns early with both still in place.
qk_Status destroyArray(qk_Array* a) {
    qk_Status s = destroyDown(a, 0);
    if (qk_failed(s)) return s;
    if (a->data != nullptr) {
        s = a->allocator->free(&a->data);
        if (qk_failed(s)) return s;
    }
    makeInvalid(a);
    return qk_kOk;
}

// Frees the storage of an array whose elements are all destroyed.
qk_Status releaseStorage(qk_Array* a) {
    if (a->data != nullptr) {
        qk_Status s = a->allocator->free(&a->data);
        if (qk_failed(s)) return s;
    }
    // Unlike destroyArray, this keeps the element size, type and allocator, so allocate can follow
    // at once. The null has to be stored before setCount so that end becomes null too.
    a->data = nullptr;
    a->capacity = 0;
    setCount(a, 0);
    return qk_kOk;
}

// Makes room for at least c elements without changing count, and does not shrink. Untyped storage
// goes through the allocator's realloc if there is one; typed elements are copied one by one into
// new storage, since a byte move would bypass their copy and destroy functions. Treat earlier
// pointers into the storage as stale after growth.
qk_Status reserve(qk_Array* a, std::int64_t c) {
    std::int64_t bytes;
    if (!byteSize(c, a->elementSize, &bytes)) return qk_kNegativeSize;
    if (c <= a->capacity) return qk_kOk;
    if (a->allocator == nullptr) return qk_kBadArgument;
    if (a->allocator->realloc != nullptr && a->elementType == nullptr) {
        void* storage = a->data;
        qk_Status s = a->allocator->realloc(bytes, &storage, a->data);
        if (qk_failed(s)) return s;
        a->data = storage;
        a->capacity = c;
        setCount(a, a->count);
        return qk_kOk;
    }
    qk_Array fresh;
    makeEmpty(&fresh, a->elementSize, a->elementType, a->allocator);
    const std::int64_t cap = c > a->count ? c : a->count;
    if (cap >= 1 || a->allocator != &qk_defaultArrayAllocator) {
        qk_Status s = allocate(&fresh, cap);
        if (qk_failed(s)) return s;
    }
    qk_Status s = copyConstruct(&fresh, a->data, a->count);
    // The old array is untouched up to here, so a failed copy costs only the new storage and the
    // elements built in it. The copy's status is returned, not that of the clean-up.
    if (qk_failed(s)) {
        destroyArray(&fresh);
        return s;
    }
    // Swapping before the old elements are destroyed means the array is already complete in its
    // new storage, even if destroyArray then fails and its status is returned.
    std::swap(*a, fresh);
    return destroyArray(&fresh);
}

// The smallest power of two not below n (n itself when the power would not fit).
std::int64_t growth(std::int64_t n) {
    // Starting at 1 means a request for 0 gives 1; 5 gives 8, and 8 stays 8.
    std::int64_t c = 1;
    while (c < n) {
        // Reached once c is 2^62 and n is larger still; another doubling would overflow.
        if (c > INT64_MAX / 2) return n;
        c *= 2;
    }
    return c;
}

// Reads elementSize, so the record must have been through set-up or makeInvalid before.
bool valid(const qk_Array* a) {
    return a != nullptr && a->elementSize >= 1;
}

// Element index of a pointer into the live range [data, end]; false when it is not one.
bool indexOf(const qk_Array* a, const void* p, std::int64_t* index) {
    const Byte* b = static_cast<const Byte*>(a->data);
    const Byte* q = static_cast<const Byte*>(p);
    if (b == nullptr) {
        // Without storage only null matches, as index 0. That is how an insertion into an
        // unallocated array names its position.
        if (q != nullptr) return false;
        *index = 0;
        return true;
    }
    // A pointer equal to the end passes, because it is a proper insertion point and range limit.
    if (q < b || q > b + a->count * a->elementSize) return false;
    const std::int64_t off = q - b;
    // Refuses pointers into the middle of an element: with 8-byte elements, offset 16 is index 2
    // and offset 20 is none.
    if (off % a->elementSize != 0) return false;
    *index = off / a->elementSize;
    return true;
}

// Element count of a source range [first, last); false when it is no whole range.
bool rangeCount(std::int64_t elementSize, const void* first, const void* last, std::int64_t* n) {
    // Has to come first, since the size is a divisor below.
    if (elementSize < 1) return false;
    const Byte* f = static_cast<const Byte*>(first);
    const Byte* l = static_cast<const Byte*>(last);
    // Equal non-null pointers give a count of 0, but nulls fail, so callers handle an empty null
    // range beforehand.
    if (f == nullptr || l == nullptr || l < f || (l - f) % elementSize != 0) return false;
    *n = (l - f) / elementSize;
    return true;
}

// True when [first, last) touches the array's storage.
bool inStorage(const qk_Array* a, const void* first, const void* last) {
    if (a->data == nullptr) return false;
    const Byte* b = static_cast<const Byte*>(a->data);
    // Measured to capacity rather than count, because raw slots behind the last element are lost
    // as well when the storage is replaced.
    const Byte* e = b + a->capacity * a->elementSize;
    return static_cast<const Byte*>(first)<e&& static_cast<const Byte*>(last)> b;
}

// Assigns element j of `source` onto live element i.
qk_Status assignElement(qk_Array* a, std::int64_t i, const void* source) {
    const qk_ArrayElementType* t = a->elementType;
    if (t != nullptr && t->assign != nullptr) return t->assign(at(a, i), source);
    std::memmove(at(a, i), source, static_cast<std::size_t>(a->elementSize));
    return qk_kOk;
}

// A private copy of one element, for sources that lie in the array's own storage.
class ElementCopy {
  public:
    // The array must outlive this object and keep its element type, which the destructor reads to
    // end the copy.
    ElementCopy(const qk_Array* a) : array_(a) {}
    ~ElementCopy() {
        // Set only after the element was fully built, so a block whose copy failed is freed
        // without being destroyed.
        if (held_) {
            const qk_ArrayElementType* t = array_->elementType;
            if (t != nullptr && t->destroy != nullptr) t->destroy(block_);
        }
        qk_free(&block_);
    }
    qk_Status make(const void* element) {
        // The block comes from the kernel's allocator whatever the array uses, to match the
        // qk_free in the destructor.
        qk_Status s = qk_alloc(array_->elementSize, &block_);
        if (qk_failed(s)) return s;
        const qk_ArrayElementType* t = array_->elementType;
        if (t != nullptr && t->copy != nullptr) {
            s = t->copy(block_, element);
            if (qk_failed(s)) return s;
        } else {
            std::memcpy(block_, element, static_cast<std::size_t>(array_->elementSize));
        }
        held_ = true;
        return qk_kOk;
    }
    const void* get() const { return block_; }

  private:
    const qk_Array* array_;
    void* block_ = nullptr;
    bool held_ = false;
};

}  // namespace

qk_Status qk_arrayInit(qk_Array* array, std::int64_t count, std::int64_t elementSize,
                       const qk_ArrayElementType* elementType) {
    if (array == nullptr || elementSize < 1) return qk_kBadArgument;
    if (count < 0) return qk_kNegativeSize;
    makeEmpty(array, elementSize, elementType, nullptr);
    // An empty array gets no storage; data stays null until it first grows.
    if (count > 0) {
        qk_Status s = allocate(array, count);
        if (qk_failed(s)) return s;
    }
    // If an element fails to construct, the record keeps its storage and the elements already
    // made, so it still needs qk_arrayDestroy.
    return makeNew(array, count);
}

qk_Status qk_arrayInitRange(qk_Array* array, std::int64_t elementSize, const void* first,
                            const void* last, const qk_ArrayElementType* elementType,
                            const qk_ArrayAllocator* allocator) {
    if (array == nullptr || elementSize < 1) return qk_kBadArgument;
    std::int64_t n = 0;
    // Two nulls are an empty range and leave n at 0; a single null reaches rangeCount, which
    // refuses it.
    if ((first != nullptr || last != nullptr) && !rangeCount(elementSize, first, last, &n)) {
        return qk_kBadArgument;
    }
    makeEmpty(array, elementSize, elementType, allocator);
    if (n > 0 || array->allocator != &qk_defaultArrayAllocator) {
        qk_Status s = allocate(array, n);
        if (qk_failed(s)) return s;
    }
    if (first == nullptr) return makeNew(array, n);
    return copyConstruct(array, first, n);
}

qk_Status qk_arrayInitCopy(qk_Array* array, const qk_Array* source) {
    if (array == nullptr || !valid(source)) return qk_kBadArgument;
    // makeEmpty would wipe the very record about to be read.
    if (array == source) return qk_kBadArgument;
    makeEmpty(array, source->elementSize, source->elementType, source->allocator);
    if (source->count > 0 || array->allocator != &qk_defaultArrayAllocator) {
        // Room is made for the source's count, not its capacity: 5 elements held in room for 8
        // give a copy with room for 5.
        qk_Status s = allocate(array, source->count);
        if (qk_failed(s)) return s;
    }
    return copyConstruct(array, source->data, source->count);
}

qk_Status qk_arrayDestroy(qk_Array* array) {
    if (array == nullptr) return qk_kBadArgument;
    // A record already marked invalid returns qk_kOk again, so a repeated destroy does nothing.
    if (array->elementSize < 1) {
        makeInvalid(array);
        return qk_kOk;
    }
    return destroyArray(array);
}

qk_Status qk_arrayResize(qk_Array* array, std::int64_t newCount) {
    if (array == nullptr) return qk_kBadArgument;
    if (newCount < 0) return qk_kNegativeSize;
    // Growing a full array of 4 to 5 elements reserves 8, so repeated appends rarely have to move
    // the storage. Shrinking leaves the capacity alone.
    if (array->capacity < newCount) {
        qk_Status s = reserve(array, growth(newCount));
        if (qk_failed(s)) return s;
    }
    return newCount > array->count ? makeNew(array, newCount) : destroyDown(array, newCount);
}

qk_Status qk_arrayResizeFill(qk_Array* array, std::int64_t newCount, const void* element) {
    if (array == nullptr || element == nullptr) return qk_kBadArgument;
    if (newCount < 0) return qk_kNegativeSize;
    // Shrinking does not read the element, so no copy of it is needed.
    if (newCount <= array->count) return destroyDown(array, newCount);
    // An element from the array's own storage moves when the storage grows: copy it first.
    ElementCopy copy(array);
    const Byte* e = static_cast<const Byte*>(element);
    if (array->elementSize >= 1 && inStorage(array, e, e + array->elementSize)) {
        qk_Status s = copy.make(element);
        if (qk_failed(s)) return s;
        element = copy.get();
    }
    if (array->capacity < newCount) {
        qk_Status s = reserve(array, growth(newCount));
        if (qk_failed(s)) return s;
    }
    return fillConstruct(array, newCount, element);
}

qk_Status qk_arrayPushBack(qk_Array* array, const void* element) {
    if (array == nullptr) return qk_kBadArgument;
    // Using the fill path lets the element come from this same array. On an invalid record count
    // is -1, the new count is 0, and reserve fails with qk_kNegativeSize.
    return qk_arrayResizeFill(array, array->count + 1, element);
}

qk_Status qk_arrayInsertRange(qk_Array* array, void* position, const void* first,
                              const void* last) {
    if (array == nullptr) return qk_kBadArgument;
    // An empty range succeeds before the array or the position is examined.
    if (first == last) return qk_kOk;
    if (!valid(array)) return qk_kNegativeSize;
    std::int64_t n, pos;
    // The position becomes an index now, because the resize below may move the storage and leave
    // the pointer stale.
    if (!rangeCount(array->elementSize, first, last, &n) || !indexOf(array, position, &pos)) {
        return qk_kBadArgument;
    }
    // A range from the array itself is copied out first: growth and the move overwrite it.
    qk_Array temp;
    // Marks temp as not set up; the failure path tests its element size to know whether there is
    // anything to destroy.
    makeInvalid(&temp);
    bool haveTemp = false;
    if (inStorage(array, first, last)) {
        qk_Status s = qk_arrayInitRange(&temp, array->elementSize, first, last, array->elementType,
                                        array->allocator);
        if (qk_failed(s)) {
            if (temp.elementSize >= 1) destroyArray(&temp);
            return s;
        }
        haveTemp = true;
        // last is not updated, as n gives the length from here on.
        first = temp.data;
    }
    const std::int64_t oldCount = array->count;
    // The n slots at the end become elements first, so that the shift below can assign onto live
    // ones.
    qk_Status s = qk_arrayResize(array, oldCount + n);
    if (qk_succeeded(s)) {
        const qk_ArrayElementType* t = array->elementType;
        if (t != nullptr && t->assign != nullptr) {
            // Works from the back so that no element is overwritten before it has moved. With 4
            // elements, pos 1 and n 2, element 3 goes to 5, 2 to 4 and 1 to 3; slots 1 and 2 then
            // take the new ones.
            for (std::int64_t i = oldCount - 1; i >= pos && qk_succeeded(s); --i) {
                s = t->assign(at(array, i + n), at(array, i));
            }
            for (std::int64_t j = 0; j < n && qk_succeeded(s); ++j) {
                s = t->assign(at(array, pos + j),
                              static_cast<const Byte*>(first) + j * array->elementSize);
            }
        } else {
            // The tail's old and new places can overlap, which needs memmove. The source lies
            // outside the storage by now, so memcpy will do for it.
            std::memmove(at(array, pos + n), at(array, pos),
                         static_cast<std::size_t>((oldCount - pos) * array->elementSize));
            std::memcpy(at(array, pos), first, static_cast<std::size_t>(n * array->elementSize));
        }
    }
    if (haveTemp) {
        qk_Status d = destroyArray(&temp);
        // An earlier error takes precedence over one from destroying temp.
        if (qk_succeeded(s)) s = d;
    }
    return s;
}

qk_Status qk_arrayInsertOne(qk_Array* array, void* position, const void* element) {
    if (array == nullptr || element == nullptr) return qk_kBadArgument;
    if (!valid(array)) return qk_kNegativeSize;
    return qk_arrayInsertRange(array, position, element,
                               static_cast<const Byte*>(element) + array->elementSize);
}

qk_Status qk_arrayEraseRange(qk_Array* array, void* first, void* last) {
    if (array == nullptr) return qk_kBadArgument;
    if (first == last) return qk_kOk;
    std::int64_t f, l;
    if (!valid(array) || !indexOf(array, first, &f) || !indexOf(array, last, &l) || l < f) {
        return qk_kBadArgument;
    }
    const std::int64_t n = l - f;
    const qk_ArrayElementType* t = array->elementType;
    if (t != nullptr && t->assign != nullptr) {
        // Elements move down, so this runs front to back. With 6 elements, f 1 and l 3, element 3
        // goes to 1, 4 to 2 and 5 to 3, and the count becomes 4.
        for (std::int64_t i = l; i < array->count; ++i) {
            qk_Status s = t->assign(at(array, i - n), at(array, i));
            if (qk_failed(s)) return s;
        }
    } else {
        std::memmove(at(array, f), at(array, l),
                     static_cast<std::size_t>((array->count - l) * array->elementSize));
    }
    // The count falls only here, so a failed assign above leaves it unchanged.
    return destroyDown(array, array->count - n);
}

qk_Status qk_arrayEraseOne(qk_Array* array, void* element) {
    if (array == nullptr || element == nullptr) return qk_kBadArgument;
    if (!valid(array)) return qk_kBadArgument;
    // The end pointer is refused, because the range would reach one element past it and indexOf
    // rejects that.
    return qk_arrayEraseRange(array, element, static_cast<Byte*>(element) + array->elementSize);
}

qk_Status qk_arrayClear(qk_Array* array) {
    if (array == nullptr) return qk_kBadArgument;
    // Gives an array without storage its first block, so capacity is at least 1 after a successful
    // clear.
    qk_Status s = reserve(array, 1);
    if (qk_failed(s)) return s;
    return destroyDown(array, 0);
}

qk_Status qk_arrayAssignRange(qk_Array* array, const void* first, const void* last) {
    if (array == nullptr) return qk_kBadArgument;
    if (first == array->data && last == array->end) return qk_kOk;
    if (first == last) return qk_arrayClear(array);
    if (!valid(array)) return qk_kNegativeSize;
    std::int64_t n;
    if (!rangeCount(array->elementSize, first, last, &n)) return qk_kBadArgument;
    // Part of the array's own storage: work from a copy.
    if (inStorage(array, first, last)) {
        qk_Array temp;
        makeInvalid(&temp);
        qk_Status s = qk_arrayInitRange(&temp, array->elementSize, first, last, array->elementType,
                                        array->allocator);
        // The recursion goes one level deep: temp has storage of its own, so the inner call does
        // not find the range in the array.
        if (qk_succeeded(s)) s = qk_arrayAssignRange(array, temp.data, temp.end);
        if (temp.elementSize >= 1) {
            qk_Status d = destroyArray(&temp);
            if (qk_succeeded(s)) s = d;
        }
        return s;
    }
    const Byte* src = static_cast<const Byte*>(first);
    const std::int64_t es = array->elementSize;
    if (n > array->count) {
        const qk_ArrayAllocator* alloc = array->allocator;
        // The old values are about to be replaced, so they are destroyed first instead of being
        // carried over as reserve would do. If allocate then fails, the array is left empty and
        // without storage.
        if (n > array->capacity && (alloc->realloc == nullptr || array->elementType != nullptr)) {
            qk_Status s = destroyDown(array, 0);
            if (qk_succeeded(s)) s = releaseStorage(array);
            if (qk_succeeded(s)) s = allocate(array, n);
            if (qk_succeeded(s)) s = copyConstruct(array, src, n);
            return s;
        }
        if (n > array->capacity) {
            std::int64_t bytes;
            if (!byteSize(n, es, &bytes)) return qk_kNegativeSize;
            void* storage = array->data;
            qk_Status s = alloc->realloc(bytes, &storage, array->data);
            if (qk_failed(s)) return s;
            array->data = storage;
            // Room for exactly n, without the rounding up that growth does.
            array->capacity = n;
            setCount(array, array->count);
        }
        for (std::int64_t i = 0; i < array->count; ++i) {
            qk_Status s = assignElement(array, i, src + i * es);
            if (qk_failed(s)) return s;
        }
        // Both arguments are worked out before copyConstruct raises the count. With 3 live
        // elements and 5 in the source, 0 to 2 were assigned above, and 3 and 4 are built here.
        return copyConstruct(array, src + array->count * es, n - array->count);
    }
    for (std::int64_t i = 0; i < n; ++i) {
        qk_Status s = assignElement(array, i, src + i * es);
        if (qk_failed(s)) return s;
    }
    return destroyDown(array, n);
}

qk_Status qk_arrayAssign(qk_Array* array, const qk_Array* source) {
    if (array == nullptr || source == nullptr) return qk_kBadArgument;
    if (array == source) return qk_kOk;
    // Only the byte sizes are compared. The element types may differ, and the copying uses the
    // type of the receiving array.
    if (array->elementSize != source->elementSize) return qk_kFailure;
    if (source->count == 0) return qk_arrayClear(array);
    return qk_arrayAssignRange(array, source->data, source->end);
}

qk_Status qk_arraySwap(qk_Array* a, qk_Array* b) {
    if (a == nullptr || b == nullptr) return qk_kBadArgument;
    // The elements stay where they are, so a pointer into a's storage now belongs to b. Each
    // allocator travels with the storage it made.
    std::swap(*a, *b);
    return qk_kOk;
}

qk_Status qk_arrayBounds(const qk_Array* array, void** begin, void** end) {
    // Missing arguments give qk_kFailure here, where the neighbouring functions use
    // qk_kBadArgument.
    if (array == nullptr || (begin == nullptr && end == nullptr)) return qk_kFailure;
    if (begin != nullptr) *begin = array->data;
    if (end != nullptr) *end = array->end;
    return qk_kOk;
}

qk_Status qk_arrayCountInt(const qk_Array* array, std::int32_t* count) {
    if (array == nullptr || count == nullptr) return qk_kBadArgument;
    // An invalid record passes this test and reports -1. On failure the output is not written.
    if (array->count < INT32_MIN || array->count > INT32_MAX) return qk_kFailure;
    *count = static_cast<std::int32_t>(array->count);
    return qk_kOk;
}

qk_Status qk_arrayDataAndCount(const qk_Array* array, void** data, std::int32_t* count) {
    if (array == nullptr || data == nullptr || count == nullptr) return qk_kBadArgument;
    // Tested before either output is written, so a count out of range leaves both as they were.
    if (array->count < INT32_MIN || array->count > INT32_MAX) return qk_kFailure;
    *data = array->data;
    *count = static_cast<std::int32_t>(array->count);
    return qk_kOk;
}
