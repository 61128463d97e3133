// Stands in for the speech program in tests: writes each argument after the first, one a line,
// to the file named by the first, as the UTF-8 the program was given.
#include <fstream>

#include "support/TestPlatform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = pa::testing::programArguments(argc, argv);
  if (arguments.size() < 2) return 2;
  std::ofstream out(arguments[1], std::ios::binary);
  for (std::size_t i = 2; i < arguments.size(); ++i) out << arguments[i] << '\n';
  return 0;
}
