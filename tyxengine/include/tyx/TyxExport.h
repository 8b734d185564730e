// Marks the classes and functions that TyxEngine exports to the layers above it.
#pragma once

#if defined(_WIN32)
#define TYX_API __declspec(dllexport)
#else
#define TYX_API __attribute__((visibility("default")))
#endif
