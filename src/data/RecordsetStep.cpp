/*
 * Wraps the two opens that the lookup steps make, so that a failed open becomes a message box of
 * the caller's chosen type and a false answer; closing is left to the caller.
 */
#include "data/RecordsetStep.h"

#include "frame/Notices.h"
#include "telmar/msgbox.h"

bool OpenSnapshotOrReport(CRecordset& recordset, const char* statement, UINT boxType) {
  try {
    recordset.Open(CRecordset::snapshot, statement, CRecordset::none);
    return true;
  } catch (CDBException* e) {
    AfxMessageBox(e->m_strError, boxType);
    // The handler owns the caught exception, so Delete releases it before the false answer.
    e->Delete();
    return false;
  }
}

bool OpenDatabaseOrReport(CDatabase& database, const char* connect, UINT boxType) {
  if (database.OpenEx(connect, 0)) return true;
  AfxMessageBox(kDatabaseOpenError, boxType);
  return false;
}
