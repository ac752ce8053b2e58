// A console application built without CMake: g++ app.cpp $(pkg-config --cflags --libs tqx).
// It lists the boards of the driver modules loaded before it ran, then returns; the library
// must release and unload those modules before the run-time finalises them.
#include <tqx/tqx.h>

int qf_applicationMain(int, wchar_t*[]) {
    const q_UInt32 count = qcBoard::count();
    std::wstring out = L"boards " + std::to_wstring(count) + L"\n";
    for (q_UInt32 i = 0; i < count; ++i)
        out += std::wstring(L"  ") + qcBoard::get(static_cast<q_Int32>(i))->typeName() + L"\n";
    qf_conStdOutWrite(out);
    return 0;
}
