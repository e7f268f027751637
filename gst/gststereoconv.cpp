/*
 * Negotiates caps that announce a stereo layout, then converts BGR frames into that layout through
 * a StreamConverter. The format property shapes the source caps; once caps are agreed, set_info
 * stores the layout they carry, and transform_frame works from that stored value. Depth and field
 * skip negotiation: each frame reads them afresh under the object lock, which the property setter
 * also takes. A discontinuity, a flush or a stop ends the converter's current run, so the next
 * frame begins a new one.
 */
#include "gst/gststereoconv.h"

#include <ze2Zez3OZarozo.h>

#include "gst/stream_converter.h"

GST_DEBUG_CATEGORY_STATIC(gst_stereoconv_debug);
#define GST_CAT_DEFAULT gst_stereoconv_debug

namespace {

constexpr GstStereoconvFormat kDefaultFormat = GST_STEREOCONV_FORMAT_RED_CYAN;
constexpr guint kDefaultDepth = 100;
constexpr GstStereoconvField kDefaultField = GST_STEREOCONV_FIELD_AUTO;

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_FORMAT, PROP_DEPTH, PROP_FIELD };

bool isFullWidth(GstStereoconvFormat format) {
  return format == GST_STEREOCONV_FORMAT_SBS_FULL || format == GST_STEREOCONV_FORMAT_SBS_FULL_SWAPPED;
}

bool isSwapped(GstStereoconvFormat format) {
  return format == GST_STEREOCONV_FORMAT_SBS_SWAPPED || format == GST_STEREOCONV_FORMAT_SBS_FULL_SWAPPED;
}

// Half-width and full-width pairs share one mode, so sbs and sbs-full both give
// ROVI3D_OUTPUT_SIDE_BY_SIDE; the size of the output frame is what tells them apart.
int outputModeOf(GstStereoconvFormat format) {
  if (format == GST_STEREOCONV_FORMAT_RED_CYAN) return ROVI3D_OUTPUT_RED_CYAN;
  return isSwapped(format) ? ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED : ROVI3D_OUTPUT_SIDE_BY_SIDE;
}

// The converter's field 1 keeps the picture rows 1, 3, 5 ... (the bottom
// field) and field 2 the rows 0, 2, 4 ... (the top field).
int fieldModeOf(GstStereoconvField field) {
  switch (field) {
    case GST_STEREOCONV_FIELD_TOP: return ROVI3D_FIELD_2;
    case GST_STEREOCONV_FIELD_BOTTOM: return ROVI3D_FIELD_1;
    // Takes NONE. AUTO would land here too, but transform_frame resolves it from the caps before
    // calling.
    default: return ROVI3D_FIELD_NONE;
  }
}

// Interlaced input is converted from its first field in time.
int fieldModeFromCaps(const GstVideoInfo& info) {
  // Every mode other than progressive, mixed content included, is treated as interlaced.
  if (GST_VIDEO_INFO_INTERLACE_MODE(&info) == GST_VIDEO_INTERLACE_MODE_PROGRESSIVE) return ROVI3D_FIELD_NONE;
  // An unknown field order counts as top field first and so gives field 2.
  return GST_VIDEO_INFO_FIELD_ORDER(&info) == GST_VIDEO_FIELD_ORDER_BOTTOM_FIELD_FIRST ? ROVI3D_FIELD_1 : ROVI3D_FIELD_2;
}

// The width an output of `format` has for an input `width` wide, or back.
// False when there is none (an odd output width for a full-width pair).
bool mapWidth(const GValue* from, GValue* to, bool fullWidth, GstPadDirection direction) {
  // Doubling stops at G_MAXINT instead of overflowing, which matters for an open range: 1 to
  // G_MAXINT becomes 2 to G_MAXINT. Halving rounds down, as an upper bound needs.
  auto forward = [&](gint w) { return direction == GST_PAD_SINK ? (w > G_MAXINT / 2 ? G_MAXINT : w * 2) : w / 2; };
  if (!fullWidth) {
    g_value_init(to, G_VALUE_TYPE(from));
    g_value_copy(from, to);
    return true;
  }
  if (G_VALUE_HOLDS_INT(from)) {
    const gint w = g_value_get_int(from);
    // A fixed width must map exactly. Towards the source 1920 gives 3840; on the way back 3840
    // gives 1920, while 1921 is no double of anything and is refused.
    if (direction == GST_PAD_SINK ? w > G_MAXINT / 2 : w % 2 != 0) return false;
    g_value_init(to, G_TYPE_INT);
    g_value_set_int(to, forward(w));
    return true;
  }
  if (GST_VALUE_HOLDS_INT_RANGE(from)) {
    gint low = gst_value_get_int_range_min(from);
    const gint high = forward(gst_value_get_int_range_max(from));
    // On the way back the lower bound rounds up while the upper one rounds down, so that each
    // input width doubles into the given range: 101 to 201 gives 51 to 100, whose doubles run from
    // 102 to 200.
    low = direction == GST_PAD_SINK ? forward(low) : (low + 1) / 2;
    if (low > high) return false;
    // GStreamer's integer range needs a minimum below its maximum, so a range that shrinks to one
    // value, as 3 to 4 does to 2, becomes a plain integer.
    if (low == high) {
      g_value_init(to, G_TYPE_INT);
      g_value_set_int(to, low);
    } else {
      g_value_init(to, GST_TYPE_INT_RANGE);
      gst_value_set_int_range(to, low, high);
    }
    return true;
  }
  // Entries are mapped one by one and those without a counterpart are left out: going back, the
  // list 1921, 3840 becomes just 1920. The append takes over the item's contents, so they are not
  // unset here.
  if (GST_VALUE_HOLDS_LIST(from)) {
    g_value_init(to, GST_TYPE_LIST);
    for (guint i = 0; i < gst_value_list_get_size(from); ++i) {
      GValue item = G_VALUE_INIT;
      if (mapWidth(gst_value_list_get_value(from, i), &item, fullWidth, direction))
        gst_value_list_append_and_take_value(to, &item);
    }
    if (gst_value_list_get_size(to) > 0) return true;
    // On false `to` must be left uninitialised, as on the other failing paths, because the caller
    // drops it without unsetting it.
    g_value_unset(to);
  }
  return false;
}

} // namespace

struct _GstStereoconv {
  GstVideoFilter parent;

  // Properties, under the object lock.
  GstStereoconvFormat format;
  guint depth;
  GstStereoconvField field;

  // Streaming thread: what the negotiated caps say.
  GstStereoconvFormat negotiatedFormat;
  int fieldModeOfInput;
  // Owned by the element from init to finalize. Restarts replace the library converter inside it,
  // not this object.
  stereoconv_gst::StreamConverter* converter;
};

// Also generates gst_stereoconv_parent_class, through which finalize and sink_event chain up.
G_DEFINE_TYPE(GstStereoconv, gst_stereoconv, GST_TYPE_VIDEO_FILTER)

GType gst_stereoconv_format_get_type(void) {
  static GType type = 0;
  // Static because GLib keeps the pointer rather than a copy; the zeroed entry ends the table. The
  // last string of each row is the nick, the short name users can set the property by.
  static const GEnumValue values[] = {
      {GST_STEREOCONV_FORMAT_RED_CYAN, "Red/cyan anaglyph, the input size", "red-cyan"},
      {GST_STEREOCONV_FORMAT_SBS, "Side by side, left eye left, each view half width", "sbs"},
      {GST_STEREOCONV_FORMAT_SBS_SWAPPED, "Side by side, right eye left, each view half width", "sbs-swapped"},
      {GST_STEREOCONV_FORMAT_SBS_FULL, "Side by side, left eye left, twice the input width", "sbs-full"},
      {GST_STEREOCONV_FORMAT_SBS_FULL_SWAPPED, "Side by side, right eye left, twice the input width",
       "sbs-full-swapped"},
      {0, nullptr, nullptr},
  };
  // Lets one thread register the type while others asking at the same time wait for its result.
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstStereoconvFormat", values));
  return type;
}

GType gst_stereoconv_field_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {GST_STEREOCONV_FIELD_AUTO, "From the caps: the first field of interlaced video, every row otherwise", "auto"},
      {GST_STEREOCONV_FIELD_NONE, "Every row", "none"},
      {GST_STEREOCONV_FIELD_TOP, "The top field (rows 0, 2, 4 ...)", "top"},
      {GST_STEREOCONV_FIELD_BOTTOM, "The bottom field (rows 1, 3, 5 ...)", "bottom"},
      {0, nullptr, nullptr},
  };
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstStereoconvField", values));
  return type;
}

static void gst_stereoconv_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstStereoconv* self = GST_STEREOCONV(object);
  // Stays false when the same format is set again, which spares a needless renegotiation.
  bool formatChanged = false;
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_FORMAT: {
      const auto format = static_cast<GstStereoconvFormat>(g_value_get_enum(value));
      formatChanged = format != self->format;
      self->format = format;
      break;
    }
    // Depth and field do not touch the caps. The next frame picks them up, and convert replaces
    // its converter if the resulting settings differ.
    case PROP_DEPTH: self->depth = g_value_get_uint(value); break;
    case PROP_FIELD: self->field = static_cast<GstStereoconvField>(g_value_get_enum(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
  // Another format has other source caps: they are negotiated before the next frame.
  if (formatChanged) gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

static void gst_stereoconv_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstStereoconv* self = GST_STEREOCONV(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_FORMAT: g_value_set_enum(value, self->format); break;
    case PROP_DEPTH: g_value_set_uint(value, self->depth); break;
    case PROP_FIELD: g_value_set_enum(value, self->field); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_stereoconv_finalize(GObject* object) {
  // StreamConverter's destructor ends the library converter. The parent's finalize comes last
  // because it frees the instance.
  delete GST_STEREOCONV(object)->converter;
  G_OBJECT_CLASS(gst_stereoconv_parent_class)->finalize(object);
}

// Source caps from sink caps: the width of the chosen format, progressive
// frames and the multiview layout; sink caps from source caps: the width back
// and whatever layout and interlacing.
static GstCaps* gst_stereoconv_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                              GstCaps* filter) {
  GstStereoconv* self = GST_STEREOCONV(trans);
  GST_OBJECT_LOCK(self);
  // One snapshot serves the whole call, so a property change midway cannot mix two formats in one
  // result.
  const GstStereoconvFormat format = self->format;
  GST_OBJECT_UNLOCK(self);

  GstCaps* result = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, i));
    // These describe the input and would be wrong for the output. Towards the source new values
    // are set below; towards the sink they stay absent and constrain nothing.
    gst_structure_remove_fields(structure, "interlace-mode", "field-order", "multiview-mode", "multiview-flags",
                                nullptr);
    if (const GValue* width = gst_structure_get_value(structure, "width")) {
      GValue mapped = G_VALUE_INIT;
      // Only this structure drops out when no width fits; the others may still match. A result
      // left empty makes negotiation fail.
      if (!mapWidth(width, &mapped, isFullWidth(format), direction)) {
        gst_structure_free(structure);
        continue;
      }
      gst_structure_take_value(structure, "width", &mapped);
    }
    if (direction == GST_PAD_SINK) {
      const bool pair = format != GST_STEREOCONV_FORMAT_RED_CYAN;
      guint flags = GST_VIDEO_MULTIVIEW_FLAGS_NONE;
      if (isSwapped(format)) flags |= GST_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST;
      // In a half-width pair each view is squeezed: 1920 columns hold two views of 960. The flag
      // tells a display to stretch them back.
      if (pair && !isFullWidth(format)) flags |= GST_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT;
      // The exact mask fixes the cleared flag bits as well as the set ones, so set_info can rely
      // on the right-view-first bit.
      gst_structure_set(structure, "interlace-mode", G_TYPE_STRING, "progressive", "multiview-mode", G_TYPE_STRING,
                        gst_video_multiview_mode_to_caps_string(pair ? GST_VIDEO_MULTIVIEW_MODE_SIDE_BY_SIDE
                                                                     : GST_VIDEO_MULTIVIEW_MODE_MONO),
                        "multiview-flags", GST_TYPE_VIDEO_MULTIVIEW_FLAGSET, flags, GST_FLAG_SET_MASK_EXACT, nullptr);
    }
    // The append takes ownership of both the structure and the copied features.
    gst_caps_append_structure_full(result, structure, gst_caps_features_copy(gst_caps_get_features(caps, i)));
  }
  if (filter) {
    // With the filter first, the result follows the caller's order of preference.
    GstCaps* filtered = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = filtered;
  }
  GST_DEBUG_OBJECT(self, "%s caps %" GST_PTR_FORMAT " give %" GST_PTR_FORMAT,
                   direction == GST_PAD_SINK ? "sink" : "source", caps, result);
  return result;
}

// The format comes from the negotiated caps rather than the property, so a
// frame always has the size and layout its caps announced.
static gboolean gst_stereoconv_set_info(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*,
                                        GstVideoInfo* out) {
  GstStereoconv* self = GST_STEREOCONV(filter);
  const bool pair = GST_VIDEO_INFO_MULTIVIEW_MODE(out) == GST_VIDEO_MULTIVIEW_MODE_SIDE_BY_SIDE;
  const bool swapped = (GST_VIDEO_INFO_MULTIVIEW_FLAGS(out) & GST_VIDEO_MULTIVIEW_FLAGS_RIGHT_VIEW_FIRST) != 0;
  // The property may have changed since negotiation, so full width is inferred from the sizes:
  // 1920 to 3840 is a full-width pair, 1920 to 1920 a half-width pair or an anaglyph. Other
  // ratios, or a wider output without a pair, are refused below.
  const bool fullWidth = GST_VIDEO_INFO_WIDTH(out) != GST_VIDEO_INFO_WIDTH(in);
  if (GST_VIDEO_INFO_HEIGHT(out) != GST_VIDEO_INFO_HEIGHT(in) ||
      (fullWidth && (!pair || GST_VIDEO_INFO_WIDTH(out) != 2 * GST_VIDEO_INFO_WIDTH(in)))) {
    GST_ERROR_OBJECT(self, "no format converts %dx%d into %dx%d", GST_VIDEO_INFO_WIDTH(in),
                     GST_VIDEO_INFO_HEIGHT(in), GST_VIDEO_INFO_WIDTH(out), GST_VIDEO_INFO_HEIGHT(out));
    // Leaves before anything is stored, so the previously negotiated values stay in place.
    return FALSE;
  }
  if (!pair)
    self->negotiatedFormat = GST_STEREOCONV_FORMAT_RED_CYAN;
  else if (fullWidth)
    self->negotiatedFormat = swapped ? GST_STEREOCONV_FORMAT_SBS_FULL_SWAPPED : GST_STEREOCONV_FORMAT_SBS_FULL;
  else
    self->negotiatedFormat = swapped ? GST_STEREOCONV_FORMAT_SBS_SWAPPED : GST_STEREOCONV_FORMAT_SBS;
  self->fieldModeOfInput = fieldModeFromCaps(*in);
  // The peek finds the enum class because the format property's param spec holds a reference to
  // it.
  GST_INFO_OBJECT(self, "converting %dx%d into %dx%d %s", GST_VIDEO_INFO_WIDTH(in), GST_VIDEO_INFO_HEIGHT(in),
                  GST_VIDEO_INFO_WIDTH(out), GST_VIDEO_INFO_HEIGHT(out),
                  g_enum_get_value(static_cast<GEnumClass*>(g_type_class_peek(GST_TYPE_STEREOCONV_FORMAT)),
                                   self->negotiatedFormat)->value_nick);
  return TRUE;
}

static GstFlowReturn gst_stereoconv_transform_frame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  GstStereoconv* self = GST_STEREOCONV(filter);
  stereoconv_gst::ConverterSettings settings;
  settings.outputMode = outputModeOf(self->negotiatedFormat);
  // Field and depth are read under one lock, so both belong to the same moment; the conversion
  // itself runs unlocked.
  GST_OBJECT_LOCK(self);
  settings.fieldMode = self->field == GST_STEREOCONV_FIELD_AUTO ? self->fieldModeOfInput : fieldModeOf(self->field);
  settings.depthPercent = self->depth;
  GST_OBJECT_UNLOCK(self);

  // A frame that does not follow the one before must not be paired with it.
  if (GST_BUFFER_IS_DISCONT(in->buffer)) self->converter->restart();

  switch (self->converter->convert(settings, *in, *out)) {
    case stereoconv_gst::ConvertResult::converted: return GST_FLOW_OK;
    case stereoconv_gst::ConvertResult::beginFailed:
      // Posts an error message on the bus for the application; the flow error returned afterwards
      // stops the stream.
      GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Could not create the stereo converter."),
                        ("roVI3D_ApplyBegin failed for output mode %d, field mode %d, depth %u%%", settings.outputMode,
                         settings.fieldMode, settings.depthPercent));
      return GST_FLOW_ERROR;
    case stereoconv_gst::ConvertResult::applyFailed:
      GST_ELEMENT_ERROR(self, LIBRARY, FAILED,
                        ("Could not convert a %dx%d frame into a %dx%d stereo frame.", GST_VIDEO_FRAME_WIDTH(in),
                         GST_VIDEO_FRAME_HEIGHT(in), GST_VIDEO_FRAME_WIDTH(out), GST_VIDEO_FRAME_HEIGHT(out)),
                        ("roVI3D_Apply failed: the converter cannot hold frames of these sizes"));
      return GST_FLOW_ERROR;
  }
  // Reached only for a value outside the enum; it gives every path a return.
  return GST_FLOW_ERROR;
}

static gboolean gst_stereoconv_sink_event(GstBaseTransform* trans, GstEvent* event) {
  // After a flush (a seek) the next frame starts a new run.
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) GST_STEREOCONV(trans)->converter->restart();
  // The parent must still get the event, since it does the base class's own flush handling and
  // forwards it downstream.
  return GST_BASE_TRANSFORM_CLASS(gst_stereoconv_parent_class)->sink_event(trans, event);
}

static gboolean gst_stereoconv_stop(GstBaseTransform* trans) {
  // Releases the library converter while the element is idle; the first frame after a new start
  // creates another.
  GST_STEREOCONV(trans)->converter->restart();
  return TRUE;
}

static void gst_stereoconv_class_init(GstStereoconvClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filterClass = GST_VIDEO_FILTER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(gst_stereoconv_debug, "stereoconv", 0, "2-D to stereoscopic 3-D conversion");

  objectClass->set_property = gst_stereoconv_set_property;
  objectClass->get_property = gst_stereoconv_get_property;
  objectClass->finalize = gst_stereoconv_finalize;

  // The flags let the properties be set during playback, hence the locking, and tell GObject not
  // to copy the literal strings.
  constexpr auto flags =
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      objectClass, PROP_FORMAT,
      g_param_spec_enum("format", "Format", "Stereo output: an anaglyph or a side-by-side pair of eye views",
                        GST_TYPE_STEREOCONV_FORMAT, kDefaultFormat, flags));
  g_object_class_install_property(
      objectClass, PROP_DEPTH,
      g_param_spec_uint("depth", "Depth", "Depth strength in percent; from 6 on the previous frame may feed the right eye",
                        0, 100, kDefaultDepth, flags));
  g_object_class_install_property(
      objectClass, PROP_FIELD,
      g_param_spec_enum("field", "Field", "Rows of the input that are converted, for interlaced video",
                        GST_TYPE_STEREOCONV_FIELD, kDefaultField, flags));

  gst_element_class_set_static_metadata(
      elementClass, "2-D to stereoscopic 3-D converter", "Filter/Effect/Converter/Video",
      "Turns 2-D video into stereoscopic 3-D: a red/cyan anaglyph, or a side-by-side pair of eye views at half or "
      "twice the width, tagged with the multiview layout",
      "ze2Zez3OZarozo developers");

  GstCaps* sinkCaps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("BGR"));
  GstCaps* srcCaps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("BGR"));
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sinkCaps));
  gst_element_class_add_pad_template(elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, srcCaps));
  // Each template holds its own reference to the caps, so the local ones are dropped.
  gst_caps_unref(sinkCaps);
  gst_caps_unref(srcCaps);

  transformClass->transform_caps = gst_stereoconv_transform_caps;
  transformClass->sink_event = gst_stereoconv_sink_event;
  transformClass->stop = gst_stereoconv_stop;
  // GstVideoFilter calls these two with parsed video infos and already mapped frames, so no
  // mapping is done here.
  filterClass->set_info = gst_stereoconv_set_info;
  filterClass->transform_frame = gst_stereoconv_transform_frame;

  gst_type_mark_as_plugin_api(GST_TYPE_STEREOCONV_FORMAT, static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(GST_TYPE_STEREOCONV_FIELD, static_cast<GstPluginAPIFlags>(0));
}

static void gst_stereoconv_init(GstStereoconv* self) {
  self->format = kDefaultFormat;
  self->depth = kDefaultDepth;
  self->field = kDefaultField;
  // Holds until set_info stores what the caps say.
  self->negotiatedFormat = kDefaultFormat;
  self->fieldModeOfInput = ROVI3D_FIELD_NONE;
  // GObject allocates the instance without running C++ constructors, so the converter is a pointer
  // created here.
  self->converter = new stereoconv_gst::StreamConverter();
}

gboolean gst_stereoconv_register(GstPlugin* plugin) {
  // With no rank, autoplugging passes the element over; pipelines must name it.
  return gst_element_register(plugin, "stereoconv", GST_RANK_NONE, GST_TYPE_STEREOCONV);
}
