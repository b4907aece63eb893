/*
 * Describes each message box, dialog and PIN entry as one JSON object and appends it to a single
 * process-wide LineLog. ordered_json keeps the keys in the order they are set, so every line reads
 * in the same order. Each record is built inside a callback passed to AppendRecord, and every text
 * passes through a lossy GBK-to-UTF-8 conversion first.
 */
#include "ui/ui_log.h"

#include <nlohmann/json.hpp>

#include "core/line_log.h"
#include "telmar/diagnostics.h"
#include "telmar/encoding.h"

namespace telmar {
namespace {

using Record = nlohmann::ordered_json;

std::string Utf8(const std::string& gbk) { return GbkToUtf8Lossy(gbk); }

Record BoxRecord(const MessageBoxRequest& request) {
  Record record;
  record["box"] = BoxKindName(request.kind);
  record["text"] = Utf8(request.text);
  // MessageBoxA records its caption and its style bits under "flags"; the other kinds record no
  // caption and put the same value under "type".
  if (request.kind == BoxKind::MessageBoxA) {
    record["caption"] = Utf8(request.caption);
    record["flags"] = request.type;
  } else {
    record["type"] = request.type;
  }
  return record;
}

// The texts of the edit boxes, keyed by control id: what the operator read.
Record EditTexts(const DialogView& view) {
  Record items = Record::object();
  const DialogTemplate& dialog = *view.dialogTemplate;
  for (int i = 0; i < dialog.itemCount; ++i) {
    const DialogItemTemplate& item = dialog.items[i];
    if (item.controlClass != DialogControlClass::Edit) continue;
    // JSON object keys must be strings, so each control id is written in decimal; two edit boxes
    // with the same id keep only the later text.
    items[std::to_string(item.id)] = Utf8(view.itemTexts.at(static_cast<std::size_t>(i)));
  }
  return items;
}

Record DialogRecord(const DialogView& view, int result) {
  Record record;
  // Dereferences the template, so the view must carry one.
  record["dialog"] = view.dialogTemplate->id;
  record["title"] = Utf8(view.title);
  record["items"] = EditTexts(view);
  record["answer"] = DialogAnswerWord(result);
  return record;
}

Record PinEntryRecord(const std::string& prompt, int given) {
  Record record;
  record["pin"] = Utf8(prompt);
  // Only whether a PIN was given is recorded; the buffer never reaches this code.
  record["answer"] = given ? "given" : "refused";
  return record;
}

LineLog& TheUiLog() {
  // A function-local static, so it is built on first use and shared by all three loggers.
  static LineLog log;
  return log;
}

}  // namespace

void SetUiLog(const std::string& path) { TheUiLog().Redirect(path, "user-interface log"); }

void LogBox(const MessageBoxRequest& request) noexcept {
  TheUiLog().AppendRecord([&] { return BoxRecord(request); });
}

void LogDialog(const DialogView& view, int result) noexcept {
  TheUiLog().AppendRecord([&] { return DialogRecord(view, result); });
}

void LogPinEntry(const std::string& prompt, int given) noexcept {
  TheUiLog().AppendRecord([&] { return PinEntryRecord(prompt, given); });
}

const char* BoxKindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::AfxMessageBox:
      return "AfxMessageBox";
    case BoxKind::MessageBoxA:
      return "MessageBoxA";
    case BoxKind::ReportError:
      return "ReportError";
  }
  // Reached only by a value outside the enum, which is named by an empty string.
  return "";
}

const char* DialogAnswerWord(int result) {
  if (result == IDOK) return "ok";
  if (result == IDCANCEL) return "cancel";
  return "none";
}

}  // namespace telmar
