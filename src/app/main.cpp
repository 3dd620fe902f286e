/*
 * Program entry point: passes the arguments to veltra::app::run and returns its exit code.
 */
#include "app/Startup.h"

int main(int argc, char** argv)
{
    return veltra::app::run(argc, argv);
}
