// stereoconv: a video filter that turns 2-D BGR video into stereoscopic 3-D
// (a red/cyan anaglyph or a side-by-side pair) through the library.
#pragma once

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

typedef enum {
  GST_STEREOCONV_FORMAT_RED_CYAN,
  GST_STEREOCONV_FORMAT_SBS,
  GST_STEREOCONV_FORMAT_SBS_SWAPPED,
  GST_STEREOCONV_FORMAT_SBS_FULL,
  GST_STEREOCONV_FORMAT_SBS_FULL_SWAPPED,
} GstStereoconvFormat;

typedef enum {
  GST_STEREOCONV_FIELD_AUTO,
  GST_STEREOCONV_FIELD_NONE,
  GST_STEREOCONV_FIELD_TOP,
  GST_STEREOCONV_FIELD_BOTTOM,
} GstStereoconvField;

#define GST_TYPE_STEREOCONV (gst_stereoconv_get_type())
G_DECLARE_FINAL_TYPE(GstStereoconv, gst_stereoconv, GST, STEREOCONV, GstVideoFilter)

#define GST_TYPE_STEREOCONV_FORMAT (gst_stereoconv_format_get_type())
GType gst_stereoconv_format_get_type(void);
#define GST_TYPE_STEREOCONV_FIELD (gst_stereoconv_field_get_type())
GType gst_stereoconv_field_get_type(void);

// Registers the element with `plugin`, or as a static element when null.
gboolean gst_stereoconv_register(GstPlugin* plugin);

G_END_DECLS
