// The HDF5 reader: everything other libraries use.
#pragma once

#include "layra/attribute.hpp"
#include "layra/dataset.hpp"
#include "layra/error.hpp"
#include "layra/file.hpp"
#include "layra/group.hpp"
#include "layra/types.hpp"
