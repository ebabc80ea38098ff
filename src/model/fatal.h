#pragma once
// Consistency failures of the engine: print one message on standard output exactly as
// formatted (no line end is added) and end the program with status 1.

[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
