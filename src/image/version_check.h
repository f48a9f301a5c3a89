#pragma once
// A check of an image's version resource before a file is handed to the
// system's version service. That service walks the resource directories and
// the version block with pointers it does not check: a file whose data entry
// points outside the image, or whose block claims more than it holds, makes
// it read unmapped memory, and the process dies with no reply. Every
// structure it may walk is checked here with bounds-checked reads.
#include "image/version_resource.h"

namespace image {

// None when the image is PE and every version resource the service may pick
// (type 16, name ID 1, any language) is sound: the resource directories on
// the way and all their entries lie inside the resource section's file
// data, each language entry is a data entry inside it, the data it names is
// backed by one section of the file, and the version block's nodes nest
// inside each other and inside the data (keys terminated inside their
// node). Otherwise the first fault found, also for images without a version
// resource: the service would find nothing in them either.
base::Error CheckVersionResource(Source& src);

}  // namespace image
