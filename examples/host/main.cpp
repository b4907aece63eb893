// A minimal host: reads the card on the site's reader and pays AMOUNT with it.
//   example_host SITE AMOUNT        the operator confirms at the terminal
//   example_host SITE AMOUNT ok     unattended: the account dialog answered "ok"
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "ZORBASE.h"
#include "telmar/library.h"
#include "telmar/site.h"
#include "telmar/ui.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SITE AMOUNT [ok]\n", argv[0]);
    return 2;
  }
  telmar::SetSiteDirectory(argv[1]);
  telmar::SetUserInterface(argc > 3 ? telmar::MakeScriptUserInterface({argv[3]}) : telmar::MakeTtyUserInterface());

  const std::string path = telmar::ModuleDirectory() + "/zor_ykt.so";
  HMODULE plugin = AfxLoadLibrary(path.c_str());
  const auto factory = reinterpret_cast<GetZORObjectProc>(plugin ? GetProcAddress(plugin, "GetZORObject") : nullptr);
  if (!factory) {
    std::fprintf(stderr, "cannot use %s: %s\n", path.c_str(), telmar::LastLibraryError().c_str());
    return 1;
  }

  int paid = 0;
  {
    const std::unique_ptr<ZORBASE> object(factory());
    object->SetParam("STATION_ID", "1");
    if (object->ReadCard()) {
      char today[16];
      const std::time_t now = std::time(nullptr);
      std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
      object->SetParam("TRANS_AMOUNT", argv[2]);
      object->SetParam("DATE", today);
      object->SetParam("OPERATOR", "EX1");
      object->SetParam("POS_GUEST_ACCT", "0");
      paid = object->Post();
    }
    std::printf("%s %s\n", paid ? "paid" : "not paid", static_cast<const char*>(object->GetParam("TRANS_ID")));
  }  // the object goes before its library
  AfxFreeLibrary(plugin);
  return paid ? 0 : 1;
}
