#include <string>
#include <vector>

#include "shell/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  vorla::run(arguments);
}
