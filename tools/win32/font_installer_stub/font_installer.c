// The Arial installer stand-in: says the fonts are installed and asks for a restart, with exit code
// 194 as the real installer does.

#include <stdio.h>

int main(void) {
  printf("Arial fonts installed. Restart Windows to finish.\n");
  return 194;
}
