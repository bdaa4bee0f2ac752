// The NetCDF reader: open (classic or NetCDF-4), lookups, classic and
// NetCDF-4 reads.
#pragma once

#include "varlume/classic.hpp"
#include "varlume/error.hpp"
#include "varlume/file.hpp"
#include "varlume/model.hpp"
#include "varlume/nc4.hpp"
#include "varlume/slice.hpp"
#include "varlume/types.hpp"
