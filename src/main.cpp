// Trelmora: the desktop companion of the maker's host plug-ins.
#include "app/startup/run.hpp"

int main(int argc, char** argv) {
  return trelmora::app::run(argc, argv);
}
