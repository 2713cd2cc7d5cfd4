// Built into the sanitizer test programs only: the options they run with, wherever
// they are started from (ctest or by hand). ASAN_OPTIONS and UBSAN_OPTIONS in the
// environment still override them.

extern "C"
{
// Any report ends the program with a failing status; leaks are reported at exit.
const char* __asan_default_options()
{
    return "halt_on_error=1:detect_leaks=1:print_summary=1";
}

// The sanitized code is built with -fno-sanitize-recover=all, so the first report
// already ends the program; the stack shows where the value came from.
const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
}
