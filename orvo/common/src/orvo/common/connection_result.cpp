/*
 * Out-of-line factories for ConnectionError, each pairing an Error with its kind: the rvalue
 * overloads move the error in, the const-reference ones copy it.
 */
#include "orvo/common/connection_result.hpp"

namespace orvo {

ConnectionError ConnectionError::TryAgain(Error&& error) {
  return {Kind::TryAgain, std::move(error)};
}

ConnectionError ConnectionError::Other(Error&& error) {
  return {Kind::Other, std::move(error)};
}

ConnectionError ConnectionError::TryAgain(const Error& error) {
  return {Kind::TryAgain, error};
}

ConnectionError ConnectionError::Other(const Error& error) {
  return {Kind::Other, error};
}

}  // namespace orvo
