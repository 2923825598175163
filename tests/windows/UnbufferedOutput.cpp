// Linked into every Windows test program: standard output unbuffered from
// before main. The C runtime buffers a pipe fully, so a program that
// crashed would take its output with it; unbuffered, a run that shows no
// output at all is one that never started (tests/windows/wine_launch.sh).
#include <cstdio>

namespace {

const bool kUnbuffered = [] { return std::setvbuf(stdout, nullptr, _IONBF, 0) == 0; }();

}  // namespace
