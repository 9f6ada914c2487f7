// A program whose function and text the linker puts into the resource
// section, after the resources (the section becomes executable, and the
// code reaches the text by a RIP-relative address, which no relocation
// names). Built without a relocation section, so that the resource section
// is the last one: what a resource editor must not write over. Prints one
// line that depends on both.
#include <cstdio>

__attribute__((section(".rsrc$code"), noinline, used)) int answer(int x) { return x * 6 + 1; }
__attribute__((section(".rsrc$text"), used)) const char message[] = "code and text in the resource section";

int main() {
  std::printf("%s: %d\n", message, answer(7));
  return 0;
}
