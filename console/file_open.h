// console/file_open.h — opening a user's file for reading without ever
// waiting on it.
#pragma once

#include <cstdio>

// Opens an existing regular file for reading and never waits: a FIFO, a
// device or a folder is refused as if it could not be opened (errno EISDIR
// for a folder, EINVAL for anything else that is not a regular file), since
// opening or reading one can block start-up or the console for ever. Every
// reader of user files goes through this.
FILE* file_open_read(const char* path);
