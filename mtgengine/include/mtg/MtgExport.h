// Marks the classes and functions that Dravon exports to the layers above it.
#pragma once

#if defined(_WIN32)
#define MTG_API __declspec(dllexport)
#else
#define MTG_API __attribute__((visibility("default")))
#endif
