/*
 * Loads shared libraries with dlopen behind the HMODULE, GetProcAddress and AfxFreeLibrary
 * interface, turning a ".dll" name into ".so" and looking in the site directory, then the module
 * directory, before leaving a bare name to the loader's own search. The module directory is
 * "telmar" under the directory this library was loaded from when that subdirectory exists, and
 * otherwise that directory itself. Both directories are worked out once, on first use. Failures
 * keep dlerror's text in a per-thread string that LastLibraryError returns, so each thread reads
 * only its own last failure.
 */
#include "telmar/library.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "telmar/site.h"
#include "telmar/trace.h"

namespace {

// Per thread, so one thread's failure cannot overwrite the reason another thread is about to read;
// LastLibraryError returns a copy of it.
thread_local std::string t_lastError;

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The comparison ignores case, so "Pay.DLL" becomes "Pay.so"; "pay.so", and names of four
// characters or fewer such as ".dll", come back unchanged.
std::string SharedObjectName(const std::string& name) {
  const std::size_t n = name.size();
  if (n > 4 && strcasecmp(name.c_str() + n - 4, ".dll") == 0) return name.substr(0, n - 4) + ".so";
  return name;
}

std::string FindPlatformLibraryDirectory() {
  Dl_info info;
  // dladdr on a function defined in this library gives the path of the shared object that holds
  // it; a failed lookup leaves the directory empty.
  if (!dladdr(reinterpret_cast<void*>(&AfxLoadLibrary), &info) || !info.dli_fname) return std::string();
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  // A loaded path with no slash in it also gives an empty directory.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FindModuleDirectory() {
  const std::string installed = telmar::LibraryDirectory() + "/telmar";
  return DirectoryExists(installed) ? installed : telmar::LibraryDirectory();
}

std::string ResolveLibraryPath(const std::string& fileName) {
  // A name containing a slash is treated as a path and goes to dlopen exactly as given, without
  // the .dll rewriting.
  if (fileName.find('/') != std::string::npos) return fileName;
  const std::string name = SharedObjectName(fileName);
  // The site directory comes first, so a site's own copy of a library wins over the installed one;
  // an empty site directory is skipped.
  for (const std::string& directory : {telmar::SiteDirectory(), telmar::ModuleDirectory()}) {
    if (!directory.empty() && FileExists(directory + "/" + name)) return directory + "/" + name;
  }
  return name;  // left to the loader's own search
}

}  // namespace

// Where this library was loaded from does not change while it is loaded.
const std::string& telmar::LibraryDirectory() {
  // A function-local static is initialised once, on first call, and the language makes that
  // initialisation safe under concurrent first calls.
  static const std::string directory = FindPlatformLibraryDirectory();
  return directory;
}

const std::string& telmar::ModuleDirectory() {
  static const std::string directory = FindModuleDirectory();
  return directory;
}

// RTLD_NOW: a library with a missing symbol fails here, not in the middle of
// a payment.
HMODULE AfxLoadLibrary(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    t_lastError = "no library name";
    return nullptr;
  }
  // RTLD_LOCAL keeps this library's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(ResolveLibraryPath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    t_lastError = dlerror();
    // The operator's box only says that the library failed; the reason is
    // for whoever installs it.
    AfxTrace("%s cannot be loaded: %s\n", fileName, t_lastError.c_str());
  }
  return handle;
}

BOOL AfxFreeLibrary(HMODULE module) { return module && dlclose(module) == 0 ? TRUE : FALSE; }

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) return nullptr;
  // Clears any earlier error, so the dlerror after dlsym reports this lookup only; when dlsym
  // gives null with no error text, the fallback message names the symbol.
  dlerror();
  void* symbol = dlsym(module, procName);
  if (!symbol) {
    const char* error = dlerror();
    t_lastError = error ? error : std::string("symbol not found: ") + procName;
    AfxTrace("%s\n", t_lastError.c_str());
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

namespace telmar {
std::string LastLibraryError() { return t_lastError; }
}  // namespace telmar
