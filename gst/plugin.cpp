// The plugin library GStreamer loads: it holds the one element.
#include "gst/gststereoconv.h"

static gboolean plugin_init(GstPlugin* plugin) { return gst_stereoconv_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, stereoconv, "2-D to stereoscopic 3-D video conversion",
                  plugin_init, STEREOCONV_VERSION, GST_LICENSE_UNKNOWN, PACKAGE, "Unknown package origin")
