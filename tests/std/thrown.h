// What a call throws, for tests of every folder: the code and the full text of the library
// exception it throws, and a check of an exception that must come.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include <tqx/std/except/except.h>

// The full text of a library exception: its class name and detail.
inline std::wstring fullText(const qcException& e) {
    std::wstring text;
    qf_exceptionText(e, text, true);
    return text;
}

// The code of the library exception `f` throws; 0 when it throws none.
inline q_UInt32 thrownCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const qcException& e) {
        return e.code();
    }
    return 0;
}

// The full text of the library exception `f` throws; empty when none.
inline std::wstring thrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const qcException& e) {
        return fullText(e);
    }
    return L"";
}

namespace tqx::test {

// Runs `f`, which must throw an E, and hands what it caught to `check`. Nothing thrown, or an
// exception of another type, fails the test: checks inside a catch alone pass when the catch
// never runs.
template <class E, class F, class Check>
void expectThrows(F&& f, Check&& check) {
    try {
        f();
    } catch (const E& e) {
        check(e);
        return;
    } catch (...) {
        ADD_FAILURE() << "an exception of another type than " << typeid(E).name();
        return;
    }
    ADD_FAILURE() << "no exception; expected " << typeid(E).name();
}

}  // namespace tqx::test
