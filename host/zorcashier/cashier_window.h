// The cashier's window: a bill paid with the one-card, and the postings of
// this session, each of which can be cancelled. The plug-in is loaded and
// driven as zorhost does it; its boxes and dialog come up over this window.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "plugin_loader.h"

class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

class CashierWindow : public QWidget {
 public:
  // Throws hostkit::LoadError when the plug-in cannot be loaded.
  explicit CashierWindow(const std::string& pluginPath, QWidget* parent = nullptr);

  // ReadCard, then Post on the same object; a posting joins the list.
  void Pay();
  // CanCancel, then Cancel on one object, for the posting in that row.
  void CancelPosting(int row);

 private:
  QWidget* MakeBillForm();
  QWidget* MakePostingList();
  // Runs one operation, then shows its result and every parameter.
  int Operate(ZORBASE& object, const char* name, int (ZORBASE::*operation)());
  // The field's text to the object, in GBK; false when it has no GBK form.
  bool GiveParameter(ZORBASE& object, const char* key, const QString& value);
  void AddPosting(ZORBASE& object);
  void ShowLine(const QString& line);

  hostkit::Plugin m_plugin;
  QLineEdit* m_station = nullptr;
  QLineEdit* m_operator = nullptr;
  QLineEdit* m_amount = nullptr;
  QTableWidget* m_postings = nullptr;
  QPlainTextEdit* m_results = nullptr;
};
