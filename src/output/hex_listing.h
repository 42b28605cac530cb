// OUTPUT as a hex text listing of the payload (-t), its lines numbered from the load address.
#pragma once

#include "output/job_outputs.h"

namespace pixport {

JobOutput hex_listing_output();

}  // namespace pixport
