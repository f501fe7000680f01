// Stands in for the platform's power-management command, which this system uses for one
// setting: whether system-wide sleep is switched off.
//
//   pmset -g                      prints the settings listing
//   pmset -a disablesleep 1|0     switches sleep off or on (root only)

#include "PmsetMain.h"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return orvanta::runPmset(arguments);
}
