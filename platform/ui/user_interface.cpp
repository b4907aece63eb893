/*
 * Holds the process-wide user interface behind a mutex and routes boxes, dialogs and PIN requests
 * to it, logging each one. If nothing has been installed, the first lookup installs a script
 * interface built from an empty argument. Callers get a shared_ptr, so an interface replaced by
 * SetUserInterface stays alive until the calls using it return.
 */
#include <mutex>

#include "core/station_log.h"
#include "telmar/ui.h"
#include "ui/active_ui.h"
#include "ui/ui_log.h"

namespace telmar {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<UserInterface> ui;
};

// Built on first use: boxes may be shown from load-time constructors.
Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

}  // namespace

void SetUserInterface(std::unique_ptr<UserInterface> ui) {
  Installed& installed = TheInstalled();
  std::lock_guard<std::mutex> lock(installed.mutex);
  installed.ui = std::move(ui);
}

std::shared_ptr<UserInterface> ActiveUserInterface() {
  Installed& installed = TheInstalled();
  std::lock_guard<std::mutex> lock(installed.mutex);
  // The fallback is installed under the lock, so concurrent first calls share one instance.
  if (!installed.ui) installed.ui = MakeScriptUserInterface({});
  return installed.ui;
}

// The reference is only as long-lived as the installed interface; the shared_ptr is released at
// the end of this statement.
UserInterface& CurrentUserInterface() { return *ActiveUserInterface(); }

int ShowBox(const MessageBoxRequest& request) {
  // Logged and noted before it is shown, so the record exists even if the box never returns.
  LogBox(request);
  NoteBoxShown(request.text);
  return ActiveUserInterface()->ShowMessageBox(request);
}

int UserInterface::AskPin(const std::string& /*prompt*/, char* /*pin*/, std::size_t /*size*/) { return 0; }

int KeyInPin(const std::string& prompt, char* pin, std::size_t size) {
  if (!pin || size == 0) return 0;
  // The buffer starts empty in case the interface returns without writing to it.
  pin[0] = '\0';
  // Only a return of exactly 1 counts as given; any other value is reported and logged as 0.
  const int given = ActiveUserInterface()->AskPin(prompt, pin, size) == 1 ? 1 : 0;
  LogPinEntry(prompt, given);
  return given;
}

int RunDialog(const DialogView& view) {
  const int result = ActiveUserInterface()->RunModalDialog(view);
  LogDialog(view, result);
  return result;
}

}  // namespace telmar
