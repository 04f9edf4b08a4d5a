#pragma once
// The options tests give the programs: the headless driver always takes them, the window program
// in an automation build. `--tools DIR` runs the kill, ps, lsof, pkill and xdg-open found in DIR
// instead of the system's; `--pick-folder PATH` and `--pick-folder-cancel` answer the folder
// chooser without a dialog.
namespace brontal::shell {

// How many of the arguments from argv[i] on it took as one test option; 0 when argv[i] is none.
int take_test_option(int argc, char** argv, int i);

}  // namespace brontal::shell
