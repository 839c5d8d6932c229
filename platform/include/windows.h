#pragma once

// The Win32 subset that the system calls, implemented on POSIX by the platform library.
#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winnls.h"
#include "winreg.h"
#include "winuser.h"
#include "oleauto.h"
#include "objbase.h"
#include "winver.h"
