/*
 * Builds the readable text of exceptions. Each class supplies its detail through the virtual
 * describe, and qf_exceptionText puts the dynamic class name in front when asked. The in-flight
 * variant serves catch blocks that don't know what they caught.
 */
#include <exception>
#include <ostream>
#include <typeinfo>

#include <tqx/std/archive/strstream.h>
#include <tqx/std/classname.h>
#include <tqx/std/except/except.h>
#include <tqx/std/wtext.h>

namespace {
constexpr const wchar_t* kNoInformation = L"no further information provided";
}

void qcException::describe(std::wostream& out) const {
    out << kNoInformation;
}

void qcExceptionWithString::describe(std::wostream& out) const {
    if (message_.empty()) {
        out << kNoInformation;
    } else {
        out << message_;
    }
}

qcUnknownError::qcUnknownError(q_UInt32 statusCode) {
    // For code 0 the message stays empty, so describe falls back to the no-information text.
    if (statusCode != 0) {
        std::wstring hex;
        qf_hexToWString(hex, statusCode, 8);
        message_ = L"Internal error code: " + hex;
    }
}

void qf_exceptionText(const qcException& e, std::wstring& out, bool withClassName) {
    qcWOStrStream text;
    if (withClassName) {
        std::wstring name;
        qf_stringToWide(name, qf_normalizedClassName(typeid(e)));
        text << name << L": ";
    }
    e.describe(text);
    out = text.str();
}

std::wstring qf_inFlightExceptionText(const wchar_t* unknown) {
    try {
        // Rethrows the current exception to find its type, so a call outside a handler ends in
        // std::terminate.
        throw;
    } catch (const qcException& e) {
        std::wstring text;
        qf_exceptionText(e, text, true);
        return text;
    } catch (const std::exception& e) {
        return qf_systemTextToWide(e.what());
    } catch (...) {
        return unknown;
    }
}
