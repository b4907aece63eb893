// The opens of a database and of a record set as the lookup steps make them.
#pragma once

#include "telmar/database.h"

// Opens `recordset` as a snapshot of `statement`, with no options. When the
// database raises an error, its own text is shown in a box of `boxType`,
// the error is released and false is returned; the step then tidies up in
// its own way.
bool OpenSnapshotOrReport(CRecordset& recordset, const char* statement, UINT boxType);

// Opens `database` on `connect` with no options. When no connection is made
// (OpenEx answers FALSE), "数据库打开错误" is shown in a box of `boxType`
// and false is returned. A raised error is left to the caller: each step
// guards it, or not, in its own way.
bool OpenDatabaseOrReport(CDatabase& database, const char* connect, UINT boxType);
