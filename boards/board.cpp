/*
 * Keeps the shared board list and the modules that fill it. The static calls of qcBoard forward to
 * one list of plain pointers, and each registered board points back at its list, so that whichever
 * of the two goes first can detach from the other. The first count or fetch runs the hook and the
 * sort under a lock, then sets a flag that later calls test without it.
 */
#include <algorithm>
#include <limits>
#include <ostream>

#include <tqx/boards/board.h>
#include <tqx/boards/internal/boardlist.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/wtext.h>

// --- qcBoard ------------------------------------------------------------------------------------

qcBoard::qcBoard(const wchar_t* typeName) : typeName_(typeName) {}

qcBoard::~qcBoard() {
    // Null for a board that was never registered, was already unregistered by its module, or has
    // outlived its list.
    if (list_) list_->unregisterBoard(this);
}

q_Int32 qcBoard::driverQuery(bool) {
    return 0;
}

std::wstring qcBoard::infoText() {
    return std::wstring();
}

q_Int32 qcBoard::compare(const qcBoard*, const qcBoard*) const {
    return 0;
}

q_UInt32 qcBoard::count() {
    return qf_boardList().count();
}

qcBoard* qcBoard::get(q_Int32 position) {
    return qf_boardList().get(position);
}

void qcBoard::registerBoard(qcBoard* board) {
    qf_boardList().registerBoard(board);
}

void qcBoard::unregisterBoard(qcBoard* board) {
    qf_boardList().unregisterBoard(board);
}

std::vector<qcBoard*> qcBoard::boardList() {
    return qf_boardList().boardList();
}

void qcBoard::setEnumerator(qc_BoardEnumerator* hook) {
    qf_boardList().setEnumerator(hook);
}

bool qcBoard::enumerated() {
    return qf_boardList().enumerated();
}

bool qcBoard::lessThan(const qcBoard* a, const qcBoard* b) {
    // A non-zero answer from the hook of `a` settles the order, so names and indices only break
    // its ties.
    if (const q_Int32 r = a->compare(a, b)) return r < 0;
    const std::wstring_view nameA = a->typeName_ ? a->typeName_ : L"";
    const std::wstring_view nameB = b->typeName_ ? b->typeName_ : L"";
    if (const int r = qf_compareUtf16(nameA, nameB)) return r < 0;
    // Boards with equal names keep their registration order: index 2 sorts before index 5.
    return static_cast<q_Int32>(a->index_) < static_cast<q_Int32>(b->index_);
}

// --- The list -----------------------------------------------------------------------------------

qc_BoardList::~qc_BoardList() {
    // Boards that outlive a list must not reach back into it.
    if (slots_)
        for (qcBoard* board : *slots_)
            if (board) board->list_ = nullptr;
}

// Created on first use and never deleted, so modules in other source files can use it during
// static construction and destruction alike.
qc_BoardList& qf_boardList() {
    static qc_BoardList* list = new qc_BoardList();
    return *list;
}

void qc_BoardList::enumerateOnce() {
    qcLockGuard guard(lock_ ? lock_ : qf_libraryMutex(), true);
    // Tested again under the lock: a thread that waited here while another enumerated must not
    // call the hook or sort a second time.
    if (enumerated_.load(std::memory_order_acquire)) return;
    // Runs before the sort and before the flag is set, so boards it registers are sorted too and
    // modules it creates are still accepted.
    if (hook_) hook_->enumerate(std::numeric_limits<double>::infinity());
    if (slots_ && !slots_->empty()) {
        // Emptied slots go last. A stable sort stays within bounds even when an ordering hook
        // is not a consistent order.
        std::stable_sort(slots_->begin(), slots_->end(), [](const qcBoard* a, const qcBoard* b) {
            // Two empty slots compare false both ways, as a strict ordering needs.
            if (!a || !b) return a != nullptr;
            return qcBoard::lessThan(a, b);
        });
    }
    // The release store pairs with the acquire load in count: a thread that sees true also sees
    // the sorted slots.
    enumerated_.store(true, std::memory_order_release);
}

q_UInt32 qc_BoardList::count() {
    if (!enumerated_.load(std::memory_order_acquire)) enumerateOnce();
    return slots_ ? static_cast<q_UInt32>(slots_->size()) : 0;
}

qcBoard* qc_BoardList::get(q_Int32 position) {
    const q_UInt32 n = count();
    if (position < 0 || static_cast<q_UInt32>(position) >= n) throw qcBoard::BadParams(nullptr, 0);
    return (*slots_)[static_cast<std::size_t>(position)];
}

void qc_BoardList::registerBoard(qcBoard* board) {
    if (!slots_) slots_ = std::make_unique<std::vector<qcBoard*>>();
    slots_->reserve(slots_->size() + 1);  // a failed growth leaves the board unregistered
    // Emptied slots count as well: with three slots, one of them empty, the next board gets index
    // 3.
    board->index_ = static_cast<q_UInt32>(slots_->size());
    board->list_ = this;
    slots_->push_back(board);
}

void qc_BoardList::unregisterBoard(qcBoard* board) {
    if (!board || !slots_ || slots_->empty()) return;
    // Searched by pointer because the sort moves boards while their index_ stays as registered.
    const auto slot = std::find(slots_->begin(), slots_->end(), board);
    if (slot == slots_->end()) return;
    *slot = nullptr;
    board->list_ = nullptr;
    // The enumerated flag stays set, so boards registered after this are not sorted.
    if (std::all_of(slots_->begin(), slots_->end(), [](const qcBoard* b) { return !b; }))
        slots_.reset();
}

// Does not enumerate: before the first count the copy is in registration order.
std::vector<qcBoard*> qc_BoardList::boardList() {
    if (!slots_) slots_ = std::make_unique<std::vector<qcBoard*>>();
    return *slots_;
}

// --- Board modules ------------------------------------------------------------------------------

qc_BoardModule::qc_BoardModule() : qc_BoardModule(qf_boardList()) {}

qc_BoardModule::qc_BoardModule(qc_BoardList& list) : list_(&list) {
    if (list.enumerated()) throw qcBoard::StaticInitDisorder(nullptr, 0);
}

qc_BoardModule::~qc_BoardModule() {
    for (qcBoard* board : boards_) {
        // Unregistering clears the board's list pointer, so its destructor does not search the
        // list again.
        list_->unregisterBoard(board);
        delete board;
    }
}

void qc_BoardModule::hook() {}

void qc_BoardModule::addBoard(qcBoard* board) {
    boards_.reserve(boards_.size() + 1);  // so that a registered board is always owned
    list_->registerBoard(board);
    boards_.push_back(board);
}
