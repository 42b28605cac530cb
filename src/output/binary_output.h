// OUTPUT as the payload's bytes, the default output form.
#pragma once

#include "output/job_outputs.h"

namespace pixport {

JobOutput binary_output();

}  // namespace pixport
