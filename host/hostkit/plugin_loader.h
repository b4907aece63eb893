// What every host program of this tree does the same way: find and load a
// plug-in, make its objects, and show what the objects hold.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ZORBASE.h"

namespace hostkit {

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// zor_ykt.so in the module folder (telmar::ModuleDirectory).
std::string DefaultPlugin();

class Plugin {
 public:
  // Throws LoadError when the library cannot be loaded or lacks an export.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // A new object that the caller owns; throws LoadError when none is made.
  ZORBASE* NewObject() const;
  // Version, date and file name, in UTF-8.
  std::string Version() const;

 private:
  HMODULE m_handle;
  GetZORObjectProc m_factory = nullptr;
  VersionExportProc m_version = nullptr;
};

// Every parameter of the object as KEY=VALUE, values in UTF-8.
std::vector<std::string> ParameterLines(const ZORBASE& object);

}  // namespace hostkit
