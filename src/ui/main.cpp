/*
 * Passes the command line to ui::RunWindowProgram and returns its result as the exit status.
 */
#include "ui/CutterApp.h"

int main(int argc, char** argv)
{
    return ui::RunWindowProgram(argc, argv);
}
