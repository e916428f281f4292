// base/file_atomic.h — publishing a file so that a crash or a full disk
// never leaves it missing or half written.
//
// The new contents go to a temporary file of a fresh name beside the target
// ("<path>.vantor-tmp-" and six random characters), created so that it never
// opens or follows anything already there, with the target's permission
// bits; they are flushed and synced to the disk and then renamed over the
// target in one step, so the target always holds either the old or the new
// contents. Whatever stands at "<path>.tmp" or "<path>.tmp-XXXXXX" (an older
// program's leftover, a FIFO, a link, a person's file) is left alone.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/file_open.h"  // file_open_read, which the readers below use
#include "base/types.h"

enum class FilePublish {
  ok,
  open_failed,    // the temporary file could not be created
  write_failed,   // writing, flushing, syncing or closing it failed
  rotate_failed,  // the backup copy of the previous file could not be made
  rename_failed,  // the temporary file could not replace the target
};

// The operations a publish is made of. The defaults are the system's; tests
// put recorders in to check their order (data synced before the rename, the
// folder synced after it).
struct FileOps {
  size_t (*write)(const void* data, size_t length, FILE* f);
  int (*sync)(int fd);  // a file's or a folder's contents to the disk
  int (*rename)(const char* from, const char* to);
  // Creates a new file for writing with the mode (before the umask); -1 with
  // errno when the name is taken or nothing can be made. Null: the system's
  // open with O_CREAT | O_EXCL | O_NOFOLLOW.
  int (*create)(const char* path, int mode);
};
extern FileOps g_file_ops;

// Where the previous file went when its backup name was blocked.
struct FileBackupNote {
  int error = 0;        // why "<path>.bak" could not be made; 0 when it was
  std::string kept_as;  // the name the previous file is kept under instead
};

// Silent core of the publishers below. With keep_backup the previous file is
// kept as "<path>.bak" (a hard link, or a copy where links are not possible)
// before the new contents replace it; when something that cannot be cleared
// stands there (a folder), it is kept as the first free "<path>.bak-N"
// instead, which *note tells, and only when that fails too is nothing
// published (rotate_failed). On failure errno holds the reason.
FilePublish file_publish(const char* path, const void* data, u64 length, bool keep_backup,
                         FileBackupNote* note = nullptr);

// The same for a file that must not replace anything: the whole file gets
// the name only while nothing (not even a link) stands there, else
// rename_failed with EEXIST and the temporary file is gone.
FilePublish file_publish_new(const char* path, const void* data, u64 length);

// Publishes with one backup generation; on failure prints "Unable to write",
// "Unable to rotate" or "Unable to publish" with the target and the reason on
// standard error, and a published file whose backup went to another name
// says that name. Returns 1 when published, 0 otherwise.
int file_write_atomic(const char* path, const void* data, u64 length);

// True when new files can be made in folder (empty: the working folder): a
// file of a fresh name is created exclusively and removed again, so nothing
// that already stands there, under any name, is opened, followed or
// changed. False with the reason in *error (when given).
bool file_folder_writable(const char* folder, int* error);

// How long a temporary file stands unchanged before the clean-up below takes
// it for a publish cut short: a publish in flight, another running copy's
// included, writes its file within seconds.
constexpr i64 kStaleTemporarySeconds = 5 * 60;

// Removes what publishes of path cut short (the program killed between
// creating the temporary file and renaming it) left beside it: regular files
// named path's own name, ".vantor-tmp-" and six letters or digits, that have
// no second name and were last written more than kStaleTemporarySeconds ago.
// Only the folder's entries are looked at and removed, never what a link
// names; links, files with another name, folders, FIFOs, fresh files and
// every other name are left alone. Returns how many were removed.
int file_remove_stale_temporaries(const char* path);

// The same for the numbered files "<stem>N" (N from first to last, as
// std::to_string writes it), in one pass over their folder: the leftovers
// of exactly those files' publishes, under the same rules.
int file_remove_stale_numbered_temporaries(const char* stem, int first, int last);

// The name a publish of path replaces when a user's file should keep its
// place: the file a symbolic link at path names (the link stays and leads
// to the new contents), else path itself. A link to nothing, or a loop,
// stays path.
std::string file_publish_target(const char* path);

// True when file_open_read would open the file.
bool file_readable(const char* path);

// Reads a whole file of 1 to max_length bytes into a malloc'd buffer; null
// when it is missing, empty, too long, or any read or close fails, with the
// reason in words in *why when given ("it is empty", "it is larger than
// 16777216 bytes", or file_read_failure's words).
u8* file_read_whole(const char* path, u64 max_length, u64* length, const char** why = nullptr);
