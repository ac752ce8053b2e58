// The library's version, so libtqx.so always has one translation unit of its own.
extern "C" const char* tqx_version() {
    return "0.1.0";
}
