// Kestrel core: values, memory variables, objects, errors and BREAK, call frames, the SET
// table, the function registry and the runtime context. Include this to use the core.
#pragma once

#include "kestrel/core/args.h"
#include "kestrel/core/context.h"
#include "kestrel/core/cp866.h"
#include "kestrel/core/error.h"
#include "kestrel/core/frame.h"
#include "kestrel/core/memvar.h"
#include "kestrel/core/object.h"
#include "kestrel/core/ref.h"
#include "kestrel/core/registry.h"
#include "kestrel/core/set.h"
#include "kestrel/core/symbol.h"
#include "kestrel/core/value.h"
#include "kestrel/core/ops.h"
