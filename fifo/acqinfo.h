/// \file
/// What a driver reports about an acquisition, with a completion or a callback, copied out of
/// the driver's information object. The library keeps the values as the driver reports them.
#pragma once

#include <string>

#include <tqx/boards/driver_interface.h>
#include <tqx/std/types.h>

/// The detail of an acquisition report: two driver values and a text.
struct qcAcquireInfoDetail {
    q_UInt32 valueA = 0;
    q_UInt32 valueB = 0;
    std::wstring text;

    void setText(const std::wstring& t) { text = t; }
    /// Empties the text and frees its storage.
    void clearText() { std::wstring().swap(text); }
};

/// What the driver reports of one acquisition: its values (interfaces 32 and 96) and a detail. A
/// completion fills it when qcCompleteArgs::info points at one; the info callbacks receive it.
struct qcAcquireInfo {
    q_UInt32 valueA = 0;  ///< interface 32 operation 4
    q_UInt32 valueB = 0;  ///< interface 32 operation 5
    qcAcquireInfoDetail detail;
    q_UInt64 value64 = 0;  ///< interface 96, 0 without it
};

/// Fills `target` from the object: false, with `target` unchanged, when the object (which may be
/// null) has no interface 32. A text the driver fails to give, or gives with a count of 0, stays
/// empty; a text without a terminator ends after the 256 units of the fixed form.
bool qf_acquireInfoFromDriver(qcAcquireInfo& target, qcIUnknown* info);
