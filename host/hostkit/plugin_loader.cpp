/*
 * Loads the plug-in library, looks up its two required exports, and keeps the library loaded until
 * the Plugin is destroyed. The objects from NewObject come from that library, so they have to be
 * destroyed before their Plugin. Version and ParameterLines turn the plug-in's GBK text into
 * UTF-8.
 */
#include "plugin_loader.h"

#include "telmar/encoding.h"
#include "telmar/library.h"

namespace hostkit {

std::string DefaultPlugin() { return telmar::ModuleDirectory() + "/zor_ykt.so"; }

// Loaded through the platform's loader, as the class library's hosts load
// their extension modules: RTLD_NOW, and the reason of a failure traced.
Plugin::Plugin(const std::string& path) : m_handle(AfxLoadLibrary(path.c_str())) {
  if (!m_handle) throw LoadError("cannot load the plug-in: " + telmar::LastLibraryError());
  m_factory = reinterpret_cast<GetZORObjectProc>(GetProcAddress(m_handle, "GetZORObject"));
  m_version = reinterpret_cast<VersionExportProc>(GetProcAddress(m_handle, "VersionExport"));
  // The handle is freed here because a constructor that throws never runs the destructor.
  if (!m_factory || !m_version) {
    AfxFreeLibrary(m_handle);
    throw LoadError("the plug-in " + path + " lacks GetZORObject or VersionExport");
  }
}

Plugin::~Plugin() { AfxFreeLibrary(m_handle); }

ZORBASE* Plugin::NewObject() const {
  ZORBASE* object = m_factory();
  if (!object) throw LoadError("the plug-in made no object");
  return object;
}

std::string Plugin::Version() const {
  // The export fills all three strings, and each is converted separately before joining.
  CString version, date, fileName;
  m_version(version, date, fileName);
  return telmar::GbkToUtf8Lossy(version.str()) + " " + telmar::GbkToUtf8Lossy(date.str()) + " " +
         telmar::GbkToUtf8Lossy(fileName.str());
}

std::vector<std::string> ParameterLines(const ZORBASE& object) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : object.Params()) lines.push_back(key + "=" + telmar::GbkToUtf8Lossy(value));
  return lines;
}

}  // namespace hostkit
