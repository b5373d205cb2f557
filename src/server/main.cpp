#include <cstdlib>
#include <string>

#include "utils/log/log.h"

#ifndef TARNHOLD_VERSION
#define TARNHOLD_VERSION ""
#endif

int main() {
  std::string version = TARNHOLD_VERSION;
  if (version.empty()) version = "Unknown Build";
  TLOG("Starting Tarnhold server...");
  TLOG("Tarnhold version: %s", version);
  TLOG("Tarnhold server ending");
  tarnhold::log::Flush();
  std::_Exit(0);
}
