#include "exif/IptcData.h"
