// The one place in the updater that includes the system's headers: the
// launcher's wrapper (<windows.h> for Windows 7 and later) and the headers
// of the system libraries the updater calls. Only the updater's *_win32.cpp
// files and its entry point include this; its rules never do.
#pragma once

#include "win32.hpp"

// These need <windows.h> first.
#include <bcrypt.h>
#include <msi.h>
#include <shellapi.h>
#include <softpub.h>
#include <tlhelp32.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <wintrust.h>
