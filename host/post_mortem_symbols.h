// host/post_mortem_symbols.h — the function, source file and line of a code
// address in this process, for the stacks of the post-mortem report.
//
// Names come from the loaded modules' symbol tables, demangled to the
// source's names; file and line come from the modules' own line tables (the
// program keeps them in every build, the release build included). Nothing
// is looked for outside the mapped modules: no separate debug files and
// never a download.
//
// Not async-signal-safe: a session allocates and reads the modules' files.
// The report opens it on the writing thread only, and looks addresses up
// only after every other thread has been let go again, so no held thread
// can own a lock it needs; what is left is the writer's own standing (it
// writes through stdio too): the fault alarm ends a writer that blocks on a
// lock the fault itself left held, and a fault inside it ends in the second
// report, which has no threads member.
#pragma once

#include <cstddef>

#include "base/types.h"

struct PostMortemSymbols;

struct PostMortemSource {
  char name[256];  // "?" when no symbol covers the address
  char file[512];  // "?" when no line table covers it
  unsigned long line;  // 0 when no line table covers it
};

// A session over the modules mapped now; null when their list cannot be
// read (lookups then name exported symbols only).
PostMortemSymbols* post_mortem_symbols_open();
void post_mortem_symbols_close(PostMortemSymbols* symbols);
// symbols may be null.
void post_mortem_symbols_lookup(PostMortemSymbols* symbols, u64 pc, PostMortemSource* out);
// The source's name of a linker symbol: demangled when it is a C++ name,
// else copied; cut to fit.
void post_mortem_demangle(const char* symbol, char* out, size_t size);
