#pragma once

// The core library: file streams, packing of a file into an archive and back, path functions and the
// host's stop flag. Paths are Windows paths in the ANSI code page.

#include "gtpath.h"
#include "packing.h"
#include "zfile.h"
