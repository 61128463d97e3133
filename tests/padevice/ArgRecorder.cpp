// Stands in for the speech program in tests: writes each argument after the first, one a line,
// to the file named by the first.
#include <fstream>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream out(argv[1], std::ios::binary);
  for (int i = 2; i < argc; ++i) out << argv[i] << '\n';
  return 0;
}
