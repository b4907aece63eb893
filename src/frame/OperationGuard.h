// The boundary of every operation the host calls: nothing thrown inside the
// plug-in reaches the host. A failure that no step of the operation handles
// itself is reported to the operator, and the operation answers 0. Each
// operation leaves its line in the station log (telmar/station_log.h).
#pragma once

#include "ZORBASE.h"
#include "telmar/exception.h"
#include "telmar/msgbox.h"
#include "telmar/station_log.h"

constexpr const char* kOperationFailedText = "一卡通操作失败";  // one-card operation failed

// The host's value of `key`, read without naming the thread's caller anew.
inline std::string HostValue(const ZORBASE& object, const char* key) {
  const auto found = object.Params().find(key);
  return found == object.Params().end() ? std::string() : found->second;
}

template <typename Operation>
int RunGuarded(Operation operation) {
  try {
    return operation();
  } catch (CException* e) {
    e->ReportError(MB_OK, 0);
    e->Delete();
  } catch (...) {
    AfxMessageBox(kOperationFailedText, MB_ICONHAND);
  }
  return 0;
}

// `cardNumber` is called after the operation: the card it worked on.
template <typename Operation, typename CardNumber>
int GuardOperation(const char* name, const ZORBASE& object, Operation operation, CardNumber cardNumber) {
  telmar::BeginStationOperation(name);
  const int result = RunGuarded(operation);
  try {
    telmar::EndStationOperation(result, HostValue(object, "STATION_ID"), HostValue(object, "OPERATOR"), cardNumber());
  } catch (...) {
    // No memory for the log's line: the operation's answer stands.
  }
  return result;
}
