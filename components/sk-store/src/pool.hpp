// The process-wide work-stealing pool of the store's parallel encode and
// decode jobs.
#pragma once

#include "par/pool.hpp"

namespace sk_store {

par::Pool& store_pool();

}  // namespace sk_store
