/*
 * Creates each call state on its first use and keeps it.
 */
#include "app/state/call_states.h"

namespace bw {

CallState& CallState::instance() {
  static CallState state;
  return state;
}

GroupCallState& GroupCallState::instance() {
  static GroupCallState state;
  return state;
}

}  // namespace bw
