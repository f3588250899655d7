/*
 * Passes the arguments on and returns the run's exit code.
 */
#include "App.h"
#include "Entry.h"

int main(int argc, char* argv[])
{
    return Tandrevel::Entry::Run<Tandrevel::App>(argc, argv);
}
