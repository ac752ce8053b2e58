#include <string>

#include <tqx/boards/driver_interface.h>
#include <tqx/props/prop_rows.h>
#include <tqx/std/console/constream.h>

bool qf_propertyRangeDefaultInt32(const qcDriverPropertyRange& range, q_Int32& value) {
    const double d = range.defaultValue;
    // Truncation keeps exactly the doubles strictly between these two; NaN fails both tests.
    if (!(d > -2147483649.0 && d < 2147483648.0)) {
        qf_conDebugWrite(L"property: the default of the driver's range " +
                         std::to_wstring(range.id) +
                         L" is no 32-bit integer; the range is ignored");
        return false;
    }
    value = static_cast<q_Int32>(d);
    return true;
}
