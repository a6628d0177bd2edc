#include <iostream>
#include <string>
#include <vector>

#include "halvory/cli/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return halvory::cli::Run(args, std::cout, std::cerr);
}
