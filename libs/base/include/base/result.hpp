// Error propagation for functions that return std::expected.
//
//   TESSOR_TRY(expr);                         // return expr's error, if any
//   TESSOR_ASSIGN_OR_RETURN(auto v, expr);    // declare v from expr's value,
//                                             // or return expr's error
//
// The error is moved into the enclosing function's std::unexpected, so it
// converts wherever the enclosing error type is constructible from it (a
// library error that wraps the one below, for example).
#pragma once

#include <expected>
#include <utility>

#define TESSOR_RESULT_CAT_INNER_(a, b) a##b
#define TESSOR_RESULT_CAT_(a, b) TESSOR_RESULT_CAT_INNER_(a, b)

#define TESSOR_TRY(expr)                                                                    \
  do {                                                                                      \
    auto&& tessor_try_result_ = (expr);                                                     \
    if (!tessor_try_result_) return std::unexpected(std::move(tessor_try_result_.error())); \
  } while (0)

#define TESSOR_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)      \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  decl = std::move(*tmp)

#define TESSOR_ASSIGN_OR_RETURN(decl, expr) \
  TESSOR_ASSIGN_OR_RETURN_IMPL_(TESSOR_RESULT_CAT_(tessor_assign_result_, __LINE__), decl, expr)
