// The value of one column of the first row of a query, read through a
// snapshot record set as the module reads its values.
#pragma once

#include <string>

#include "telmar/database.h"

namespace dbtest {

inline std::string FirstValue(CDatabase& db, const char* sql, const char* column = "v") {
  CRecordset rs(&db);
  rs.Open(CRecordset::snapshot, sql, CRecordset::none);
  CString value;
  rs.GetFieldValue(column, value);
  return value.str();
}

}  // namespace dbtest
