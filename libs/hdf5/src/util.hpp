// Private helpers shared by the reader's sources.
#pragma once

#include <utility>

// Both macros evaluate their expression once and return its moved error from the enclosing
// function; LAYRA_TRY also declares var in the caller's scope, so it needs a braced block.
#define LAYRA_TRY(var, expr)                                            \
  auto var##_res = (expr);                                              \
  if (!var##_res) return std::unexpected(std::move(var##_res.error())); \
  auto var = std::move(*var##_res)

// Drops the value; do/while makes it one statement.
#define LAYRA_CHECK(expr)                                                               \
  do {                                                                                  \
    auto layra_check_res_ = (expr);                                                     \
    if (!layra_check_res_) return std::unexpected(std::move(layra_check_res_.error())); \
  } while (0)
