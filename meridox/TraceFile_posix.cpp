// The trace file on POSIX: the name's bytes are the path.
#include <cstdio>

#include "meridox/Trace.h"

namespace meridox {

std::FILE* OpenTraceFile(const char* path) { return std::fopen(path, "ae"); }

}  // namespace meridox
