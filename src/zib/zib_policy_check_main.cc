/*
 * Prints a one-line usage text and returns 0, ignoring its arguments.
 */
#include <iostream>

int main(int, char**) {
  std::cout << "usage: zib-policy-check [options...] ACTION POLICY\n";
  return 0;
}
