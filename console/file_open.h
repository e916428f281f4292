// console/file_open.h — opening a user's file for reading without ever
// waiting on it, and the absolute form of a path.
#pragma once

#include <cstdio>

#include "console/types.h"

// Opens an existing regular file for reading and never waits: a FIFO, a
// device or a folder is refused as if it could not be opened (errno EISDIR
// for a folder, EINVAL for anything else that is not a regular file), since
// opening or reading one can block start-up or the console for ever. Every
// reader of user files goes through this.
FILE* file_open_read(const char* path);

// The absolute form of path (from the working directory when relative),
// with its "." and ".." components removed without touching the file
// system. False when it does not fit size or the working directory is
// unknown.
bool path_make_absolute(const char* path, char* buffer, u32 size);
