/*
 * Copies a driver's acquisition report into a plain record: the two groups of values first, then
 * an optional text, then an optional 64-bit value, each from an interface the object is asked for.
 */
#include <tqx/boards/driverref.h>
#include <tqx/fifo/acqinfo.h>

bool qf_acquireInfoFromDriver(qcAcquireInfo& target, qcIUnknown* info) {
    qcDriverRef<qcIAcquireInfo> values = qf_askInterface<qcIAcquireInfo>(info, qeIIdAcquireInfo);
    if (!values) return false;
    // Preset to 0 because the status of the driver calls is not looked at: an operation that
    // writes nothing leaves 0.
    uint32_t first = 0, second = 0, p = 0, q = 0;
    values->table->detail(values.get(), &first, &second);
    values->table->valueA(values.get(), &p);
    values->table->valueB(values.get(), &q);

    std::wstring text;
    if (auto t = qf_askInterface<qcIAcquireInfoText>(info, qeIIdAcquireInfoText)) {
        int32_t result = 0;
        uint32_t count = 0;
        std::wstring given = qf_readFixedText([&](uint32_t* c, char16_t* buffer) {
            result = t->table->text(t.get(), c, buffer);
            count = *c;
        });
        t.reset();
        // The count is only a "there is a text" sign; the text ends at its terminator.
        if (result == 0 && count != 0) text = std::move(given);
    }

    // Cleared first, so that a reused target without interface 96 does not keep an earlier
    // report's value.
    target.value64 = 0;
    target.detail.valueA = first;
    target.detail.valueB = second;
    target.detail.setText(text);
    target.valueA = p;
    target.valueB = q;
    values.reset();

    if (auto v = qf_askInterface<qcIAcquireInfo64>(info, qeIIdAcquireInfo64)) {
        uint64_t value = 0;
        v->table->value(v.get(), &value);
        target.value64 = value;
    }
    return true;
}
