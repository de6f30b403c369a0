// A model-definition list copied into one block that its C caller owns and
// releases with kinlume_free_data_descriptions.
#pragma once

#include <kinlume/KinlumeTypes.h>
#include <kinlume/kinlume.h>

namespace kinlume::capi {

// The whole list (records, marker-name arrays and names) in one allocation;
// null when it cannot be allocated. Entries of unknown type keep their type
// and a null description.
kinlume_data_descriptions* CopyDescriptions(const sDataDescriptions& list);

}  // namespace kinlume::capi
