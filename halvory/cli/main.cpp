/*
 * Runs the command with the arguments after the program name, standard output through FdOutput;
 * Run's result is the exit status.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "halvory/cli/commands.h"
#include "halvory/cli/fd_output.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  halvory::cli::FdOutput output(STDOUT_FILENO);
  std::ostream out(&output);
  return halvory::cli::Run(args, out, std::cerr, halvory::cli::TerminalAt(STDOUT_FILENO));
}
