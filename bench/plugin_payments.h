// The plug-in loaded once, as a cashier program loads it, paying with the
// card on the simulated reader: what the benchmark programs measure.
#pragma once

#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZORBASE.h"
#include "telmar/library.h"

class PluginPayments {
 public:
  explicit PluginPayments(const std::string& library) : m_library(AfxLoadLibrary(library.c_str())) {
    if (!m_library) throw std::runtime_error("cannot load the plug-in: " + telmar::LastLibraryError());
    m_factory = reinterpret_cast<GetZORObjectProc>(GetProcAddress(m_library, "GetZORObject"));
    if (!m_factory) throw std::runtime_error("the plug-in has no GetZORObject");
  }
  ~PluginPayments() { AfxFreeLibrary(m_library); }
  PluginPayments(const PluginPayments&) = delete;
  PluginPayments& operator=(const PluginPayments&) = delete;

  // ReadCard and Post: one payment at the till. With `thenCancel`, also
  // CanCancel and Cancel, which leaves the card's balance as it was.
  void Pay(const std::string& amount, bool thenCancel = true) {
    std::unique_ptr<ZORBASE> object(m_factory());
    object->SetParam("STATION_ID", "1");
    Require(object->ReadCard(), "ReadCard");
    for (const auto& [key, value] : std::vector<std::pair<const char*, std::string>>{
             {"TRANS_AMOUNT", amount}, {"DATE", "2026-12-12"}, {"OPERATOR", "BENCH"}, {"POS_GUEST_ACCT", "0"}}) {
      object->SetParam(key, value.c_str());
    }
    Require(object->Post(), "Post");
    if (!thenCancel) return;
    Require(object->CanCancel(), "CanCancel");
    Require(object->Cancel(), "Cancel");
  }

 private:
  static void Require(int result, const char* operation) {
    if (!result) throw std::runtime_error(std::string(operation) + " answered 0");
  }

  HMODULE m_library;
  GetZORObjectProc m_factory = nullptr;
};

// zor_ykt.so in the build's lib/, beside this program's bin/.
inline std::string PluginBesideProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot tell where this program is");
  const std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/')) + "/../lib/zor_ykt.so";
}
