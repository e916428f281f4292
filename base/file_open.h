// base/file_open.h — opening a user's file for reading, and a dump or log
// file for writing, without ever waiting on it or writing through a link;
// and the absolute form of a path.
#pragma once

#include <cstdio>

#include "base/types.h"

// Opens an existing regular file for reading and never waits: a FIFO, a
// device or a folder is refused as if it could not be opened (errno EISDIR
// for a folder, EINVAL for anything else that is not a regular file), since
// opening or reading one can block start-up or the console for ever. Every
// reader of user files goes through this.
FILE* file_open_read(const char* path);

// Opens a file that the program rewrites in place each time (dump members,
// logs, screenshots): a missing file is created, a regular file there is
// emptied (file_open_write) or written at its end (file_open_append, whose
// stream also reads back what is there, as a journal that checks its last
// line does).
// Nothing else is opened or changed: a symbolic link at the name is refused
// (errno ELOOP), so neither its target nor a file a dangling link names is
// written; so is a regular file that has another name, a hard link
// (EMLINK), whose other name may be a user's file; a FIFO, a device or a
// socket is refused without waiting for a reader (EINVAL), a folder with
// EISDIR. Files the player keeps are
// published whole instead (file_atomic.h).
FILE* file_open_write(const char* path);
FILE* file_open_append(const char* path);
// file_open_write whose stream also reads back what it wrote (a report
// copied from the very file written, never through its name again).
FILE* file_open_write_readable(const char* path);
// Creates a file that must not be there yet (O_EXCL): anything at the name,
// a file, a link or a FIFO, is left as it is and the open fails with EEXIST,
// so a new picture never takes the place of another.
FILE* file_open_new(const char* path);

// Why file_open_write or file_open_append failed, in words for a message:
// "it is a symbolic link", "it is a hard link to another file", "it is not a
// regular file", "it is a folder", or the system's text for error.
const char* file_write_failure(int error);

// Why file_open_read failed on path, in words for a message: "it is a link
// to a file that is not there", "it is a symbolic link that leads round in
// a loop", "a name on its path is not a folder", "it is not a regular
// file", "it is a folder", or the system's text for error.
const char* file_read_failure(const char* path, int error);

// Ends a file opened with file_open_write: flushes and closes it and tells
// whether ok held and the flush and close succeeded. A file that failed is
// removed, so no cut picture or dump is left, but only while its name still
// stands for the very file written (a regular file of one name): a link or
// another file put there meanwhile is left alone. errno keeps the reason.
bool file_close_written(FILE* f, bool ok, const char* path);

// The absolute form of path (from the working directory when relative),
// with its "." and ".." components removed without touching the file
// system. False when it does not fit size or the working directory is
// unknown.
bool path_make_absolute(const char* path, char* buffer, u32 size);
