#include "app/run.hpp"

int main(int argc, char** argv) { return vexarin::app::run(argc, argv); }
