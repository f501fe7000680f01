/*
 * Hands the process arguments to toolMain and returns its exit status.
 */
#include "ToolMain.h"

int main(int argc, char** argv) {
    return orvanta::toolMain(argc, argv);
}
