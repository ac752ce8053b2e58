/*
 * Expands one table of kinds twice: into base accessors that refuse, and into overrides that
 * consult the driver before handing out a part of the property set. The set arrives apart from the
 * support interface, through setPropertySet, and can be replaced during a query's life. Code
 * elsewhere makes, fills and deletes queries through kQueryMaker once qf_installPropertyQueryMaker
 * has registered it.
 */
#include <tqx/fifo/internal/seams.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/props/query.h>
#include <tqx/std/startup/internal/rows.h>

#define qmDefineBaseQueryPair(name, C, KIND) \
    C* qcAcqPropertyQuery::name() {          \
        return nullptr;                      \
    }                                        \
    C& qcAcqPropertyQuery::name##Ref() {     \
        throw qcPropertyBadCast();           \
    }
qmPropertyQueryPairs(qmDefineBaseQueryPair)
#undef qmDefineBaseQueryPair

    bool qc_UnknownAcqPropertyQuery::supports(q_UInt32 kind) const {
    if (!support_) return false;
    uint32_t answer = 0;
    // check comes before answer is used, so a failed call raises an error instead of passing for
    // "not supported".
    fifo_.check(support_->table->supportsProperty(support_, kind, &answer));
    return answer != 0;
}

// KIND alone decides whether the driver agrees and C alone which part of the set is returned, so a
// row must pair them correctly; the compiler cannot tell.
#define qmDefineDriverQueryPair(name, C, KIND)                   \
    C* qc_UnknownAcqPropertyQuery::name() {                      \
        if (!supports(KIND) || !set_) return nullptr;            \
        return static_cast<C*>(set_);                            \
    }                                                            \
    C& qc_UnknownAcqPropertyQuery::name##Ref() {                 \
        if (!supports(KIND) || !set_) throw qcPropertyBadCast(); \
        return *static_cast<C*>(set_);                           \
    }
qmPropertyQueryPairs(qmDefineDriverQueryPair)
#undef qmDefineDriverQueryPair

    namespace {

    // Has static storage, so the address registered below stays valid after the installing call
    // returns.
    const qs_PropertyQueryMaker kQueryMaker = {
        [](qcIPropertySupport* support, const qc_UnknownAcqFifo& fifo) {
            return new qc_UnknownAcqPropertyQuery(support, fifo);
        },
        [](qc_UnknownAcqPropertyQuery& query, qcAcqProps* set) { query.setPropertySet(set); },
        [](qc_UnknownAcqPropertyQuery* query) noexcept { delete query; },
    };

}  // namespace

void qf_installPropertyQueryMaker() {
    qf_setPropertyQueryMaker(&kQueryMaker);
}
