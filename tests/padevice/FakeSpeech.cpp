// Stands in for the speech program in tests. Its first argument says how it behaves:
//   record FILE  writes each later argument to FILE, one a line, then a line with the number of
//                files it was handed open beyond standard input, output and error
//   fail         complains on standard error and ends with status 1, as a speech program does on a
//                machine without a sound device
//   hang FILE    creates FILE, then takes a minute, as a long text does
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPlatform.h"

int main(int argc, char** argv) {
  // The arguments as the UTF-8 the program was given (on Windows, from the wide command line).
  const std::vector<std::string> args = pa::testing::programArguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "fail") {
    std::cerr << "cannot open audio: no sound card here\nsecond line\n";
    return 1;
  }
  if (args.size() < 3) return 2;
  if (mode == "hang") {
    std::ofstream(args[2], std::ios::binary) << "speaking\n";
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  const int inherited = pa::testing::openFilesBeyondStandard();  // before it opens FILE
  std::ofstream out(args[2], std::ios::binary);
  for (std::size_t i = 3; i < args.size(); ++i) out << args[i] << '\n';
  out << "open files: " << inherited << '\n';
  return 0;
}
