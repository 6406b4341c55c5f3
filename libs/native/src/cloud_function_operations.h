#pragma once
// The cloud client's operations behind the host's "function" namespace.
#include "function_handlers.h"
#include "ostrel/cloud/api_error.h"

namespace ostrel::native {

// A cloud failure as the handler reports it: its class by the error's code
// (a delegate refusal of the service apart) and the service's code.
FunctionFailure function_failure_of(const ostrel::cloud::ApiError& error);

FunctionOperations cloud_function_operations();

}  // namespace ostrel::native
