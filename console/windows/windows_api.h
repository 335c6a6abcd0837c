#pragma once

// The Windows API, without the macros that clash with the standard library's names (min, max)
// and without the parts the game and its tests never use: the one way every file that needs the
// API takes it.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
