// How the run reads its process environment.
#pragma once

#include "data/records.h"

// The first parameter of the command tail: the run of bytes above 32 after
// any leading bytes 0 to 32; empty when there is none. No quoting.
PString firstParameter();

// The parameter after the first, by the same rule.
PString secondParameter();

// The value of the first environment entry, in stored order, that begins
// with `name` upper-cased (a to z only, cut to 31) and "="; at most 255
// bytes, empty when none matches.
PString environmentValue(const PString& name);
