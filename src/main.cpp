// Trelmora: the desktop companion of the maker's host plug-ins.
#include "lib/app/run.hpp"

int main(int argc, char** argv) {
  return trelmora::app::run(argc, argv);
}
