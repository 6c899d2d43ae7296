// The package's version, as every program prints it for --version
// ("kestro 1.0.0"). The number comes from the top CMakeLists.txt.
#pragma once

namespace kestro {

#ifndef KESTRO_VERSION
#define KESTRO_VERSION "0.0.0"
#endif

inline constexpr const char* kVersion = KESTRO_VERSION;

}  // namespace kestro
