/*
 * Creates the two end filters, parses the chain's text between them, then configures the whole
 * graph. The first negative result ends the work and is returned; the graph stays the caller's to
 * free.
 */
#include "tools/stereoconv/filter_chain.h"

namespace stereoconv {

int buildFilterChain(AVFilterGraph& graph, const char* source, const std::string& sourceArguments, const std::string& chain,
                     const char* sink, FilterEnds& ends) {
  int result = avfilter_graph_create_filter(&ends.source, avfilter_get_by_name(source), "in", sourceArguments.c_str(),
                                            nullptr, &graph);
  if (result < 0) return result;
  result = avfilter_graph_create_filter(&ends.sink, avfilter_get_by_name(sink), "out", nullptr, nullptr, &graph);
  if (result < 0) return result;
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  result = AVERROR(ENOMEM);
  if (outputs && inputs) {
    // The names are seen from the chain: its open input "in" is fed by the source's output, and
    // its open output "out" leads to the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = ends.source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = ends.sink;
    result = outputs->name && inputs->name ? avfilter_graph_parse_ptr(&graph, chain.c_str(), &inputs, &outputs, nullptr)
                                           : AVERROR(ENOMEM);
  }
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  return result < 0 ? result : avfilter_graph_config(&graph, nullptr);
}

} // namespace stereoconv
