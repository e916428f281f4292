// host/post_mortem_symbols.cpp — symbol and line lookups through elfutils'
// module library over this process's own mappings.
#include "host/post_mortem_symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct PostMortemSymbols {
  Dwfl* dwfl;
};

namespace {

// The standard finder also searches the system's debug folders and asks a
// debuginfod server when one is configured; a report reads only what is
// mapped.
int no_separate_debuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                          char**) {
  return -1;
}

const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = no_separate_debuginfo,
    .section_address = nullptr,
    .debuginfo_path = nullptr,
};

// The file a line table names, made absolute against the unit's build
// folder when it is relative ("../../host/x.cpp" in a build folder), with
// "." and ".." segments folded away.
void source_path(const char* comp_dir, const char* file, char* out, size_t size) {
  std::string joined = file[0] != '/' && comp_dir && comp_dir[0] == '/' ? std::string(comp_dir) + "/" + file : file;
  if (joined[0] != '/') {
    snprintf(out, size, "%s", file);
    return;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  snprintf(out, size, "%s", path.empty() ? "/" : path.c_str());
}

const char* module_symbol(PostMortemSymbols* symbols, u64 pc, PostMortemSource* out) {
  Dwfl_Module* module = symbols ? dwfl_addrmodule(symbols->dwfl, (Dwarf_Addr)pc) : nullptr;
  if (!module) return nullptr;
  if (Dwfl_Line* source = dwfl_module_getsrc(module, (Dwarf_Addr)pc)) {
    int line = 0;
    const char* file = dwfl_lineinfo(source, nullptr, &line, nullptr, nullptr, nullptr);
    if (file && line > 0) {
      source_path(dwfl_line_comp_dir(source), file, out->file, sizeof out->file);
      out->line = (unsigned long)line;
    }
  }
  return dwfl_module_addrname(module, (GElf_Addr)pc);
}

}  // namespace

PostMortemSymbols* post_mortem_symbols_open() {
  Dwfl* dwfl = dwfl_begin(&kCallbacks);
  if (!dwfl) return nullptr;
  dwfl_report_begin(dwfl);
  int failed = dwfl_linux_proc_report(dwfl, getpid());
  if (dwfl_report_end(dwfl, nullptr, nullptr) != 0 || failed != 0) {
    dwfl_end(dwfl);
    return nullptr;
  }
  PostMortemSymbols* symbols = static_cast<PostMortemSymbols*>(malloc(sizeof(PostMortemSymbols)));
  if (!symbols) {
    dwfl_end(dwfl);
    return nullptr;
  }
  symbols->dwfl = dwfl;
  return symbols;
}

void post_mortem_symbols_close(PostMortemSymbols* symbols) {
  if (!symbols) return;
  dwfl_end(symbols->dwfl);
  free(symbols);
}

void post_mortem_demangle(const char* symbol, char* out, size_t size) {
  // Only "_Z" names are mangled: a C name such as "i" would otherwise read
  // as the type int.
  char* plain = nullptr;
  int status = -1;
  if (strncmp(symbol, "_Z", 2) == 0) plain = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  snprintf(out, size, "%s", status == 0 && plain ? plain : symbol);
  free(plain);
}

void post_mortem_symbols_lookup(PostMortemSymbols* symbols, u64 pc, PostMortemSource* out) {
  snprintf(out->name, sizeof out->name, "?");
  snprintf(out->file, sizeof out->file, "?");
  out->line = 0;
  const char* symbol = module_symbol(symbols, pc, out);
  Dl_info info = {};
  if (!symbol && dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_sname) symbol = info.dli_sname;
  if (symbol && *symbol) post_mortem_demangle(symbol, out->name, sizeof out->name);
}
