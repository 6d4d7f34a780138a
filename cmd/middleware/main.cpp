// Entry point of `middleware`. The program is wired up as its modules land.
#include <cstdio>

int main() {
  std::fputs("middleware: not available in this build yet\n", stderr);
  return 1;
}
