// Entry point of `strandel`. The program is wired up as its modules land.
#include <cstdio>

int main() {
  std::fputs("strandel: not available in this build yet\n", stderr);
  return 1;
}
