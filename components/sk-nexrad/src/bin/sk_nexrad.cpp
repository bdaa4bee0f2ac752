// sk_nexrad <list|fetch|live-list|live-fetch|decode|verify|sites> [OPTIONS]
#include "sk_nexrad/cli/main.hpp"

// Hands the arguments to nexrad_main and returns its status unchanged.
int main(int argc, char** argv) { return sk_nexrad::nexrad_main(argc, argv); }
