#include "app/run.hpp"
#include "app/test_holds.hpp"

int main(int argc, char** argv) {
    const int status = vexarin::app::run(argc, argv);
    vexarin::app::hold_for_test(vexarin::app::TestHold::exit);
    return status;
}
