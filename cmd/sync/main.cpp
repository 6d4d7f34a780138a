// Entry point of `sync`. The program is wired up as its modules land.
#include <cstdio>

int main() {
  std::fputs("sync: not available in this build yet\n", stderr);
  return 1;
}
