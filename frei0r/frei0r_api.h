// The frei0r interface as the editors' engines (MLT, GStreamer, ffmpeg) call
// it. The system's frei0r.h declares the entry points without C linkage, so
// it is included here, inside extern "C", and nowhere else.
#pragma once

extern "C" {
#include <frei0r.h>
}
