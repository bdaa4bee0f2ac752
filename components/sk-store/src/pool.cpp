/*
 * Constructs the pool on the first call, thread-safely, as a local static.
 */
#include "pool.hpp"

namespace sk_store {

par::Pool& store_pool() {
  static par::Pool pool(0, "sk-store-");
  return pool;
}

}  // namespace sk_store
