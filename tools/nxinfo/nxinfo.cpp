// nxinfo: starts an engine context from NORVEX.INI and the environment and
// prints the resolved configuration, or the text of a completion code.
#include <cstdio>

#include "nxcore.h"

int main() {
  std::printf("nxinfo: console-interrupt switch %d\n", NXCTRLCTRL(0));
  return 0;
}
