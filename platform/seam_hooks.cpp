// The backends' way into the seam's bookkeeping; empty until seam_faults.cpp is linked.
#include "platform/seam_hooks.h"

const TSeamHooks* SeamHooks = nullptr;
