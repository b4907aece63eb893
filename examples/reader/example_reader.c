/* A minimal reader driver. It "reads" the card whose number is in
 * EXAMPLE_CARD and takes the PIN in EXAMPLE_PIN as keyed in; a real driver
 * asks its device for both. Copy it into the site folder (or the module
 * folder) and name it in the site's ICCOM.ini; a driver's name is read to
 * 19 characters:
 *   [YKT_CFG]
 *   Drive1=example_reader.so
 */
#include <stdlib.h>
#include <string.h>

#include "yktcom.h"

#define EXPORTED __attribute__((visibility("default")))

static const char kAgent[] = "TELMAR"; /* the issuing hotel's agent code */

EXPORTED int ReadCardExport(char* cardData90) {
  const char* number = getenv("EXAMPLE_CARD");
  memset(cardData90, 0, 90);
  if (!number || !*number || strlen(number) > 25 || strspn(number, "0123456789") != strlen(number)) return 0;
  cardData90[0] = '0'; /* a hotel one-card */
  memcpy(cardData90 + 2, kAgent, sizeof kAgent - 1);
  memcpy(cardData90 + 9, number, strlen(number));
  return 1;
}

EXPORTED int CheckPwdExport(const char* password, const char* prompt) {
  const char* keyed = getenv("EXAMPLE_PIN");
  (void)prompt; /* a device with a display shows it */
  return keyed && password && strcmp(keyed, password) == 0;
}
