/*
 * Fills the account dialog from m_Info when it opens: the window title comes from the one-digit
 * account type, and each edit control gets the matching text field.
 */
#include "ui/ShowDlg.h"

#include <cstdlib>

namespace {

// The title names the kind of account; an unknown kind gets no title.
LPCSTR TitleForAccountType(int accountType) {
  // atoi gives 0 for an empty or non-numeric ShowType, which falls to default and leaves the title
  // empty; "4", for example, picks the fourth title.
  switch (accountType) {
    case 1:
      return "客人信息浏览";
    case 2:
      return "团体客人信息浏览";
    case 3:
      return "特殊帐户浏览";
    case 4:
      return "应收帐户信息浏览";
    default:
      return "";
  }
}

}  // namespace

CShowDlg::CShowDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

void CShowDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BOOL CShowDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(TitleForAccountType(std::atoi(m_Info.ShowType)));
  SetDlgItemText(IDC_NAME, m_Info.Name);
  SetDlgItemText(IDC_ADDR, m_Info.Addr);
  SetDlgItemText(IDC_BALANCE, m_Info.Balance);
  SetDlgItemText(IDC_LIMIT, m_Info.Limit);
  SetDlgItemText(IDC_PHONE, m_Info.Phone);
  SetDlgItemText(IDC_DISCODE, m_Info.DisCode);
  SetDlgItemText(IDC_REMARK, m_Info.Remark);
  // Returning TRUE lets the dialog give focus to its first tab-stop control.
  return TRUE;
}
