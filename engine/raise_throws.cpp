// The raise hook of the programs that catch raised failures (uz and the tests): the failure
// leaves as an exception, so that destructors on the way release what they hold.
#include "engine/engine_errors.h"

void RaiseFailure(const TRaisedFailure& failure) {
  if (failure.Kind == TFailureKind::OutOfMemory) throw EOutOfMemory{failure.Address};
  throw EInOutError{failure.Code, failure.Address};
}
