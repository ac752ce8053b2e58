// A loadable module for the library-loading tests.
extern "C" int tqx_test_module_marker() {
    return 7;
}
