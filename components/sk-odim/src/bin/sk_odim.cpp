// sk_odim <pack|volumes|nyquist> [--name value ...]
#include "sk_odim/cli/main.hpp"

int main(int argc, char** argv) { return sk_odim::odim_tool_main(argc, argv); }
