#include "ZORBASE.h"

#include "telmar/caller.h"

namespace {

std::string ValueOf(const std::map<std::string, std::string>& params, const char* key) {
  const auto found = params.find(key);
  return found == params.end() ? std::string() : found->second;
}

// Whenever the plug-in asks for a parameter it is at work for this object,
// so the calls it makes next are this object's: they go with its station
// and operator as they are then (telmar/caller.h). The plug-in's Cancel
// asks for nothing before its call, so a cancellation goes with the
// OPERATOR that CanCancel was given.
void NameTheCaller(const std::map<std::string, std::string>& params) {
  telmar::SetThreadCaller(ValueOf(params, "STATION_ID"), ValueOf(params, "OPERATOR"));
}

}  // namespace

ZORBASE::ZORBASE() = default;
ZORBASE::~ZORBASE() = default;

// A plug-in that does not provide an operation refuses it.
int ZORBASE::Post() { return 0; }
int ZORBASE::ReadCard() { return 0; }
int ZORBASE::CanCancel() { return 0; }
int ZORBASE::Cancel() { return 0; }

void ZORBASE::SetParam(const char* key, const char* value) {
  if (!key) return;
  m_params[key] = value ? value : "";
}

CString ZORBASE::GetParam(const char* key) {
  NameTheCaller(m_params);
  return key ? CString(ValueOf(m_params, key)) : CString();
}

BOOL ZORBASE::IsParamSet(const char* key) {
  NameTheCaller(m_params);
  return key && m_params.count(key) ? TRUE : FALSE;
}
