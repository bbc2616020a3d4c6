// Until the allowed source folders are configurable, no local file is read
// on a tool's behalf.
#include "norbrel/utils/source_folders.h"

namespace norbrel {

bool isAllowedSourceFile(const QString&) { return false; }

} // namespace norbrel
