// sk_zarr: extract Zarr archive fields into a regular-forcing NetCDF file,
// and dump records of such files.
#include "zarr_extract/commands.hpp"

int main(int argc, char** argv) { return zarr_extract::zarr_tool_entry(argc, argv); }
